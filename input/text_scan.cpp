#include "input/text_scan.hpp"

#include <sys/stat.h>

namespace quorin {

bool read_all(std::FILE* f, std::string& text) {
  text.clear();
  // A regular file's size tells how much room the text needs: one allocation,
  // no copying as it grows.
  struct stat st;
  if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return !std::ferror(f);
}

}  // namespace quorin
