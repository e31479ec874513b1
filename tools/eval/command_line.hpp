#pragma once
// The whole quorin-eval run behind main: arguments, reading, measuring, output.

#include <cstdio>
#include <string>
#include <vector>

namespace quorin::eval {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // an input could not be read or did not fit
inline constexpr int kExitUsage = 2;

// arguments without the program name. Results go to out, messages to err;
// out is flushed and checked before returning, but not closed.
int run_command_line(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace quorin::eval
