#pragma once
#include <cstdio>
#include <string>

namespace quorin {

struct PredictSettings {
  std::string weights;  // weight file to load
  std::string table;    // prediction table to write; "-" for standard output
  std::string dir;      // where the profile files are; empty for the working directory
  std::FILE* out = stdout;     // reader messages
  std::FILE* errors = stderr;  // why a run failed
};

// Predicts the protein in dir and writes its table. Returns the exit status.
int predict_run(const PredictSettings& settings);

}  // namespace quorin
