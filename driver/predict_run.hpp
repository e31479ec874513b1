#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/settings.hpp"

namespace quorin {

struct PredictSettings {
  std::string weights;  // weight file to load
  std::string table;    // prediction table to write; "-" for standard output
  std::string dir;      // where the profile files are; empty for the working directory
  std::FILE* out = stdout;     // reader messages
  std::FILE* errors = stderr;  // why a run failed
  // Where QUORIN_CHAIN_LENGTH and the chain's means are looked up: the
  // figures of the whole chain when the profile files are one segment of it.
  Environment environment = std::getenv;
};

// The predicted letter from the three second-stage scores. Ties go to H
// before E and C, and to E before C; with a NaN score none of the tests holds
// and the residue keeps its previous letter.
char decide_class(float h, float e, float c, char previous);

// Predicts the protein in dir and writes its table. Returns the exit status.
int predict_run(const PredictSettings& settings);

}  // namespace quorin
