#pragma once
// Training and prediction runs for the tests, their standard output and
// errors caught in files.
#include <filesystem>
#include <string>

namespace quorin::testing {

struct TrainOutput {
  int status;
  std::string out, err;
};
using PredictOutput = TrainOutput;

// A training run on root/data into root/out in this process, its standard
// output and errors into files of capture; returns its status.
int train_into(const std::filesystem::path& root, int epochs, const std::string& tag,
               const std::filesystem::path& capture, const std::filesystem::path& terminal = {});

// Runs a training run in a child process, as a fresh program would start.
TrainOutput train(const std::filesystem::path& root, int epochs, const std::string& tag = "t",
                  const std::filesystem::path& terminal = {});

// A prediction run in this process: the protein in dir, the table to table.
PredictOutput predict(const std::filesystem::path& weights, const std::string& table, const std::string& dir);

}  // namespace quorin::testing
