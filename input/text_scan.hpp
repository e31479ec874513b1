#pragma once
// Blanks and words with the semantics of a formatted scan: white space is the
// C locale's (blank, tab, line feed, vertical tab, form feed, carriage return),
// and a zero byte ends the text. Numbers: number_scan.hpp.
namespace quorin {

inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// An ASCII letter, whatever its case.
inline bool is_letter(char c) {
  const unsigned lower = static_cast<unsigned char>(c) | 0x20u;
  return lower - 'a' < 26u;
}

// Skips blanks and one word (a run of characters that are neither blank nor
// zero) at p; false, with p left alone, when no word stands there.
inline bool scan_word(const char*& p) {
  const char* q = skip_blanks(p);
  if (*q == '\0') return false;
  while (*q != '\0' && !is_blank(*q)) ++q;
  p = q;
  return true;
}

}  // namespace quorin
