/*
 * Runs training and prediction for tests and returns their status with the text they wrote to
 * output and errors. Both send that text to files in a temporary directory and read it back once
 * the streams are closed. Training runs in a child process, prediction in the caller's own.
 */
#include "tests/run_util.hpp"

#include <cstdio>

#include "driver/predict_run.hpp"
#include "driver/train_run.hpp"
#include "tests/test_util.hpp"

namespace quorin::testing {
namespace fs = std::filesystem;

int train_into(const fs::path& root, int epochs, const std::string& tag, const fs::path& capture,
               const fs::path& terminal) {
  TrainSettings s;
  s.data_root = (root / "data").string() + "/";
  s.out_root = (root / "out").string() + "/";
  s.tag = tag;
  s.epochs = epochs;
  s.out = std::fopen((capture / "out").c_str(), "w");
  s.errors = std::fopen((capture / "err").c_str(), "w");
  // With an empty path, s.terminal keeps its default, hence the null test before closing.
  if (!terminal.empty()) s.terminal = std::fopen(terminal.c_str(), "w");
  const int status = train_run(s);
  std::fclose(s.out);
  std::fclose(s.errors);
  if (s.terminal != nullptr) std::fclose(s.terminal);
  return status;
}

TrainOutput train(const fs::path& root, int epochs, const std::string& tag, const fs::path& terminal) {
  TempDir capture;
  // Only the status and the files come back from the child; changes it makes in memory are lost.
  const int status = in_child([&] { return train_into(root, epochs, tag, capture.path(), terminal); });
  return {status, read_file(capture.path() / "out"), read_file(capture.path() / "err")};
}

PredictOutput predict(const fs::path& weights, const std::string& table, const std::string& dir) {
  TempDir capture;
  PredictSettings s;
  s.weights = weights.string();
  s.table = table;
  s.dir = dir;
  s.out = std::fopen((capture.path() / "out").c_str(), "w");
  s.errors = std::fopen((capture.path() / "err").c_str(), "w");
  const int status = predict_run(s);
  // Closing writes out buffered text, which read_file would otherwise miss.
  std::fclose(s.out);
  std::fclose(s.errors);
  return {status, read_file(capture.path() / "out"), read_file(capture.path() / "err")};
}

}  // namespace quorin::testing
