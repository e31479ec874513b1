#include "input/number_scan.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace quorin::number_scan {
namespace {

bool scan_with_strtof(const char*& p, float& value) {
  char* end = nullptr;
  const float v = std::strtof(p, &end);
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

const char* skip_digits(const char* s) {
  while (is_digit(*s)) ++s;
  return s;
}

}  // namespace

// Decimals, with or without an exponent, go through std::from_chars, which
// rounds correctly like strtof; its extent is worked out here as strtof would
// (an 'e' without digits after it is not part of the number). What is left,
// hexadecimal numbers, infinities, NaNs (strtof keeps their payloads), results
// out of range and text that is no number, is rare enough for strtof itself.
bool scan_float_general(const char*& p, float& value) {
  const char* const start = skip_blanks(p);
  const char* s = start + (*start == '-' || *start == '+');
  const bool decimal = is_digit(*s) || (*s == '.' && is_digit(s[1]));
  if (is_hexadecimal(start) || !decimal) return scan_with_strtof(p, value);

  const char* end = skip_digits(s);
  if (*end == '.') end = skip_digits(end + 1);
  if (*end == 'e' || *end == 'E') {
    const char* exponent = end + 1;
    exponent += *exponent == '-' || *exponent == '+';
    if (is_digit(*exponent)) end = skip_digits(exponent);
  }
  float v;
  const char* const first = *start == '-' ? start : s;  // from_chars takes no '+'
  const auto [stop, error] = std::from_chars(first, end, v);
  if (error != std::errc() || stop != end) return scan_with_strtof(p, value);
  value = v;
  p = end;
  return true;
}

}  // namespace quorin::number_scan
