#include "input/read_context.hpp"

namespace quorin {

void ReadContext::damage(const char* path, long line_number, const std::string& what) {
  if (damaged) return;
  damaged = true;
  problem = path;
  if (line_number > 0) problem.append(":").append(std::to_string(line_number));
  problem.append(": ").append(what);
}

}  // namespace quorin
