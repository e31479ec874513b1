#pragma once
// The weight file: every weight of w1, w2, v1, v2, row by row, one "%f" per line.
#include <cstdio>
#include <string>

#include "net/params.hpp"

namespace quorin {

// Writes all weights; the caller checks the stream for errors and closes it.
void saveWgt(std::FILE* stream, const Params& p);

// Reads all weights and zeroes the momenta. Values may be separated by any
// white space and written in any notation a decimal scan accepts. The file
// must hold exactly kWeightCount finite numbers: otherwise the result names
// the file and what was wrong, and the weights must not be used.
struct WeightLoad {
  bool ok = true;
  std::string problem;
};
WeightLoad loadWgt(std::FILE* stream, const char* path, Params& p);

}  // namespace quorin
