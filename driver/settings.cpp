#include "driver/settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "variant.hpp"

namespace quorin {
namespace {

struct DirectorySetting {
  const TrainVariable& variable;
  std::string TrainSettings::*root;
};
constexpr DirectorySetting kDirectories[] = {{kDataRootVariable, &TrainSettings::data_root},
                                             {kOutRootVariable, &TrainSettings::out_root}};

int refuse(const TrainSettings& s, int status, const TrainVariable& variable, const char* value,
           const std::string& why) {
  std::fprintf(s.errors, "%s: %s=\"%s\" (%s) %s\n", variant::kProgramName, variable.name, value,
               variable.meaning, why.c_str());
  return status;
}

// The same rule as the build setting: decimal digits without a leading zero,
// within the range of int.
bool parse_epochs(const char* value, int& epochs) {
  const char* end = value + std::strlen(value);
  if (value == end || *value == '0' || !std::all_of(value, end, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [stop, error] = std::from_chars(value, end, epochs);
  return error == std::errc() && stop == end;
}

}  // namespace

int apply_environment(TrainSettings& s, const TrainDefaults& defaults, const Environment& env) {
  s.data_root = defaults.data_root;
  s.out_root = defaults.out_root;
  s.epochs = defaults.epochs;

  // Malformed values are refused before any file is looked at.
  if (const char* epochs = env(kEpochsVariable.name); epochs != nullptr && !parse_epochs(epochs, s.epochs))
    return refuse(s, 2, kEpochsVariable, epochs, "must be a positive integer up to 2147483647");
  for (const DirectorySetting& d : kDirectories) {
    const char* value = env(d.variable.name);
    // Empty would become "/" once the separator is added.
    if (value != nullptr && *value == '\0') return refuse(s, 2, d.variable, value, "must not be empty");
  }

  for (const DirectorySetting& d : kDirectories) {
    const char* value = env(d.variable.name);
    if (value == nullptr) continue;
    struct stat st;
    if (::stat(value, &st) != 0)
      return refuse(s, 1, d.variable, value, std::string("cannot be used: ") + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return refuse(s, 1, d.variable, value, "is not a directory");
    std::string& root = s.*d.root;
    root = value;
    if (root.back() != '/') root += '/';
  }
  return 0;
}

}  // namespace quorin
