#pragma once
// The settings a run takes from the environment. A training run: the values
// built into the program, each overridden by its environment variable when
// that is set, so that an installed program can train on any data without
// being rebuilt. A prediction run: what a segment of a longer chain takes
// from the whole chain.
#include <cstdio>
#include <functional>
#include <string>

#include "driver/train_run.hpp"
#include "input/protein.hpp"

namespace quorin {

// The values built in: they apply when no variable is set.
struct TrainDefaults {
  std::string data_root;
  std::string out_root;
  int epochs;
};

// One setting: its variable and what it is, for messages and --help.
struct SettingVariable {
  const char* name;
  const char* meaning;
};
inline constexpr SettingVariable kDataRootVariable = {"QUORIN_DATA_ROOT", "data directory"};
inline constexpr SettingVariable kOutRootVariable = {"QUORIN_TRAIN_OUT_ROOT", "output directory"};
inline constexpr SettingVariable kEpochsVariable = {"QUORIN_NEPOCH", "epochs"};
inline constexpr SettingVariable kChainLengthVariable = {"QUORIN_CHAIN_LENGTH", "length of the whole chain"};
inline constexpr SettingVariable kChainFreqMeanVariable = {"QUORIN_CHAIN_FREQCCW_MEAN",
                                                           "mean of the whole chain's freqccw values"};
inline constexpr SettingVariable kChainFreqGMeanVariable = {"QUORIN_CHAIN_FREQCCWG_MEAN",
                                                            "mean of the whole chain's freqccwG values"};

// Looks up a variable as std::getenv does: nullptr when it is not set.
using Environment = std::function<const char*(const char*)>;

// Sets data_root, out_root and epochs of s from the defaults and the
// environment. A directory value gets its trailing '/' when it lacks one.
// Returns 0 when every value is usable; otherwise writes one line naming the
// variable and its value to s.errors and returns the exit status: 2 for a
// value that is malformed (an empty path, an epoch count that is not a
// positive integer of int range), 1 for a path that is not a directory.
int apply_environment(TrainSettings& s, const TrainDefaults& defaults, const Environment& env);

// Sets chain from QUORIN_CHAIN_LENGTH (a positive integer up to 2147483647),
// QUORIN_CHAIN_FREQCCW_MEAN and QUORIN_CHAIN_FREQCCWG_MEAN (finite decimal
// numbers, read exactly as a double); a variable that is not set leaves its
// part unset. Returns 0, or 2 after one line on errors naming the variable and
// its value when one is malformed or empty.
int apply_chain_environment(WholeChain& chain, std::FILE* errors, const Environment& env);

}  // namespace quorin
