#include "input/text_scan.hpp"

namespace quorin {

bool read_all(std::FILE* f, std::string& text) {
  text.clear();
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return !std::ferror(f);
}

}  // namespace quorin
