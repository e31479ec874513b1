#include "input/text_scan.hpp"

#include <cstdlib>

namespace quorin {

bool LineFile::next(std::string& line) {
  newline_ = false;
  int c = getc_unlocked(f_);
  if (c == EOF) return false;  // line keeps the last line read, as a formatted scan's buffer would
  line.clear();
  do {
    if (c == '\n') {
      newline_ = true;
      break;
    }
    line.push_back(static_cast<char>(c));
  } while ((c = getc_unlocked(f_)) != EOF);
  if (newline_ && !line.empty() && line.back() == '\r') line.pop_back();
  ++line_number_;
  return true;
}

bool read_all(std::FILE* f, std::string& text) {
  text.clear();
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  return !std::ferror(f);
}

bool scan_float(const char*& p, float& value) {
  char* end = nullptr;
  float v = std::strtof(p, &end);
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

bool scan_int(const char*& p, long& value) {
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);  // saturates when out of range
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

bool scan_word(const char*& p) {
  const char* q = skip_blanks(p);
  if (*q == '\0') return false;
  while (*q != '\0' && !is_blank(*q)) ++q;
  p = q;
  return true;
}

}  // namespace quorin
