/*
 * Runs the command on the real standard streams and makes a failed close of standard output a
 * failed run.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int status = quorin::eval::run_command_line(arguments, stdout, stderr);
  // fclose may fail without setting errno; a stale reason must not be printed.
  errno = 0;
  if (std::fclose(stdout) != 0 && status == quorin::eval::kExitSuccess) {
    std::fprintf(stderr, "quorin-eval: cannot write standard output: %s\n",
                 errno != 0 ? std::strerror(errno) : "close failed");
    status = quorin::eval::kExitFailed;
  }
  return status;
}
