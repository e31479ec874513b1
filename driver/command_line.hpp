#pragma once
// The command line: "train TAG" starts a training run, any other first word
// is the weight file of a prediction run writing the table to the second.
#include <string>

namespace quorin {

inline constexpr const char* kUsage = "USAGE: train/test(or not), weight file > output file\n";

struct Command {
  enum class Kind { usage, help, version, bad_tag, train, predict } kind;
  std::string first;   // run tag, or weight-file path
  std::string second;  // prediction table path
};

Command parse_command_line(int argc, const char* const* argv);

// A run tag becomes part of a file name: it must be non-empty and hold no '/'.
bool tag_is_file_name(const std::string& tag);

}  // namespace quorin
