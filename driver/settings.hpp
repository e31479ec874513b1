#pragma once
// The training settings a run uses: the values built into the program, each
// overridden by its environment variable when that is set, so that an
// installed program can train on any data without being rebuilt.
#include <functional>
#include <string>

#include "driver/train_run.hpp"

namespace quorin {

// The values built in: they apply when no variable is set.
struct TrainDefaults {
  std::string data_root;
  std::string out_root;
  int epochs;
};

// One overridable setting: its variable and what it is, for messages and --help.
struct TrainVariable {
  const char* name;
  const char* meaning;
};
inline constexpr TrainVariable kDataRootVariable = {"QUORIN_DATA_ROOT", "data directory"};
inline constexpr TrainVariable kOutRootVariable = {"QUORIN_TRAIN_OUT_ROOT", "output directory"};
inline constexpr TrainVariable kEpochsVariable = {"QUORIN_NEPOCH", "epochs"};

// Looks up a variable as std::getenv does: nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Sets data_root, out_root and epochs of s from the defaults and the
// environment. A directory value gets its trailing '/' when it lacks one.
// Returns 0 when every value is usable; otherwise writes one line naming the
// variable and its value to s.errors and returns the exit status: 2 for a
// value that is malformed (an empty path, an epoch count that is not a
// positive integer of int range), 1 for a path that is not a directory.
int apply_environment(TrainSettings& s, const TrainDefaults& defaults, const Environment& env);

}  // namespace quorin
