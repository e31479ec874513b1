#pragma once
// The weight file: every weight of w1, w2, v1, v2, row by row, one "%f" per line.
#include <charconv>
#include <cstddef>
#include <string>

#include "input/input_file.hpp"
#include "net/params.hpp"

namespace quorin {

// Hands every weight's line ("%f\n") in file order to write(text, length),
// formatted in a buffer of its own: nothing is allocated. std::to_chars with
// six fixed decimals gives printf's "%f" characters (it is defined so) at a
// fraction of printf's cost, which a snapshot per epoch makes felt.
template <typename Write>
void format_weights(const Params& p, Write&& write) {
  char line[64];  // the widest float with six decimals takes 47 characters
  for (const auto& matrix : weight_matrices(p))
    for (int k = 0; k < matrix.count(); ++k) {
      char* end = std::to_chars(line, line + sizeof line - 1, static_cast<double>(matrix[k]),
                                std::chars_format::fixed, 6)
                      .ptr;
      *end++ = '\n';
      write(line, static_cast<std::size_t>(end - line));
    }
}

// Reads all weights from file, opened at path, and zeroes the momenta. Values
// may be separated by any white space and written in any notation a decimal
// scan accepts. The file must hold exactly kWeightCount finite numbers and be
// read to its end: otherwise the result names the file and what was wrong (a
// failed read with the line it reached), and the weights must not be used.
struct WeightLoad {
  bool ok = true;
  std::string problem;
};
WeightLoad loadWgt(InputFile& file, const char* path, Params& p);

}  // namespace quorin
