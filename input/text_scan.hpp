#pragma once
// Line reading and number scanning with the semantics of a formatted scan:
// skip white space, convert the longest number there, leave the target alone
// when there is none. Conversion is correctly rounded (strtof/strtol).
#include <cstdio>
#include <string>

namespace quorin {

// Reads whole lines of any length; strips the line feed and a carriage return
// before it, so CRLF files read like LF files.
class LineFile {
 public:
  explicit LineFile(std::FILE* f) : f_(f) {}
  // False at end of file, leaving line as it was. ended_with_newline tells
  // whether a line feed closed the line.
  bool next(std::string& line);
  long line_number() const { return line_number_; }
  bool ended_with_newline() const { return newline_; }

 private:
  std::FILE* f_;
  long line_number_ = 0;
  bool newline_ = false;
};

// Reads the rest of the stream into text (reusing its capacity). False on a read error.
bool read_all(std::FILE* f, std::string& text);

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Each scans at p (a zero-terminated string); on success stores the value,
// advances p past it and returns true; on failure leaves value and p as they were.
bool scan_float(const char*& p, float& value);
bool scan_int(const char*& p, long& value);
bool scan_word(const char*& p);

}  // namespace quorin
