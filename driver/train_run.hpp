#pragma once
#include <cstdio>
#include <string>

namespace quorin {

struct TrainSettings {
  std::string data_root;  // holds bin/list_train5527, bin/list_test625 and ID/ per protein
  std::string out_root;   // holds test_rst$O$/ and WGT$O$/
  std::string tag;        // prefix of every output name, followed by the epoch
  int epochs = 200;
  std::FILE* out = stdout;       // epoch lines, reader messages, report lines
  std::FILE* errors = stderr;    // why a run failed
  std::FILE* terminal = nullptr; // live progress line, when a terminal
};

// Trains both stages from fresh weights, evaluates after every epoch and writes
// that epoch's result file and weight snapshot. Returns the exit status.
int train_run(const TrainSettings& settings);

}  // namespace quorin
