#include "driver/command_line.hpp"

#include <cstring>

namespace quorin {

bool tag_is_file_name(const std::string& tag) {
  return !tag.empty() && tag.find('/') == std::string::npos;
}

Command parse_command_line(int argc, const char* const* argv) {
  using Kind = Command::Kind;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return {Kind::help, "", ""};
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return {Kind::version, "", ""};
  if (argc < 3) return {Kind::usage, "", ""};
  // Only the exact word selects training; "Train" or "train " name a weight file.
  if (std::strcmp(argv[1], "train") == 0)
    return {tag_is_file_name(argv[2]) ? Kind::train : Kind::bad_tag, argv[2], ""};
  return {Kind::predict, argv[1], argv[2]};
}

}  // namespace quorin
