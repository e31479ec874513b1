/*
 * Turns environment text into settings, for a training run and for a segment of a longer chain.
 * Both entry points first set the defaults, then look each variable up through env and stop at the
 * first bad value, returning the status that refuse() passes through. Numbers must parse to their
 * last character. A refusal can come after some fields are already overridden, so the settings
 * hold only when 0 is returned.
 */
#include "driver/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "variant.hpp"

namespace quorin {
namespace {

struct DirectorySetting {
  const SettingVariable& variable;
  std::string TrainSettings::*root;
};
constexpr DirectorySetting kDirectories[] = {{kDataRootVariable, &TrainSettings::data_root},
                                             {kOutRootVariable, &TrainSettings::out_root}};

int refuse(std::FILE* errors, int status, const SettingVariable& variable, const char* value, const std::string& why) {
  std::fprintf(errors, "%s: %s=\"%s\" (%s) %s\n", variant::kProgramName, variable.name, value, variable.meaning,
               why.c_str());
  return status;
}

constexpr const char* kPositiveIntegerRule = "must be a positive integer up to 2147483647";

// The same rule as the epochs' build setting: decimal digits without a
// leading zero, within the range of int.
bool parse_positive(const char* value, int& number) {
  const char* end = value + std::strlen(value);
  // from_chars alone would take "-5" and "007"; this test refuses both, and the empty string.
  if (value == end || *value == '0' || !std::all_of(value, end, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [stop, error] = std::from_chars(value, end, number);
  // "2147483648" is all digits but ends here, out of range for int; number then keeps its old
  // value.
  return error == std::errc() && stop == end;
}

// A finite decimal number, all of the value, rounded correctly to double, so
// that the shortest text that prints a double gives that double back.
bool parse_mean(const char* value, double& mean) {
  const char* end = value + std::strlen(value);
  const auto [stop, error] = std::from_chars(value, end, mean, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which isfinite refuses; "1.5x" fails because parsing
  // stops at the x.
  return value != end && error == std::errc() && stop == end && std::isfinite(mean);
}

}  // namespace

int apply_environment(TrainSettings& s, const TrainDefaults& defaults, const Environment& env) {
  s.data_root = defaults.data_root;
  s.out_root = defaults.out_root;
  s.epochs = defaults.epochs;

  // Malformed values are refused before any file is looked at.
  if (const char* epochs = env(kEpochsVariable.name); epochs != nullptr && !parse_positive(epochs, s.epochs))
    return refuse(s.errors, 2, kEpochsVariable, epochs, kPositiveIntegerRule);
  // Both directories pass this loop before either is looked up on disk: an empty output root gives
  // 2 even when the data root does not exist.
  for (const DirectorySetting& d : kDirectories) {
    const char* value = env(d.variable.name);
    // Empty would become "/" once the separator is added.
    if (value != nullptr && *value == '\0') return refuse(s.errors, 2, d.variable, value, "must not be empty");
  }

  for (const DirectorySetting& d : kDirectories) {
    const char* value = env(d.variable.name);
    if (value == nullptr) continue;
    struct stat st;
    if (::stat(value, &st) != 0)
      return refuse(s.errors, 1, d.variable, value, std::string("cannot be used: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(s.errors, 1, d.variable, value, "is not a directory");
    std::string& root = s.*d.root;
    root = value;
    // back() needs a non-empty string, which the loop above ensures. "/data" becomes "/data/",
    // since callers append relative names directly.
    if (root.back() != '/') root += '/';
  }
  return 0;
}

int apply_chain_environment(WholeChain& chain, std::FILE* errors, const Environment& env) {
  // Starts from an unset chain, so nothing from an earlier call remains.
  chain = WholeChain{};
  if (const char* length = env(kChainLengthVariable.name); length != nullptr && !parse_positive(length, chain.length))
    return refuse(errors, 2, kChainLengthVariable, length, kPositiveIntegerRule);
  const struct {
    const SettingVariable& variable;
    std::optional<double> WholeChain::*mean;
  } means[] = {{kChainFreqMeanVariable, &WholeChain::freq_mean}, {kChainFreqGMeanVariable, &WholeChain::freqG_mean}};
  for (const auto& m : means) {
    const char* value = env(m.variable.name);
    if (value == nullptr) continue;
    double mean;
    if (!parse_mean(value, mean)) return refuse(errors, 2, m.variable, value, "must be a finite decimal number");
    // Assigned only after a successful parse, so a refused mean stays unset.
    chain.*m.mean = mean;
  }
  return 0;
}

}  // namespace quorin
