#pragma once
// Number conversion with the semantics of strtof and strtol (base 10): skip
// white space, convert the longest number standing there, and leave value and
// p alone when there is none. The results and the characters consumed are
// those of strtof and strtol bit for bit, for any text.
//
// A decimal with few digits is converted by one single-precision division of
// its digits, read as an integer, by a power of ten. Both operands are exact
// (the digits below 2^24, the power at most 10^10 = 2^10 * 5^10 with
// 5^10 < 2^24), so the correctly rounded quotient is the correctly rounded
// value of the decimal, which is what strtof returns. Other numbers take the
// general path (number_scan.cpp).
#include <bit>
#include <climits>
#include <cstdint>

#include "input/text_scan.hpp"

namespace quorin {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether the number that a scan at p would read is written in hexadecimal
// ("0x" or "0X" after the blanks and an optional sign).
inline bool is_hexadecimal(const char* p) {
  const char* s = skip_blanks(p);
  s += *s == '-' || *s == '+';
  return s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

namespace number_scan {

inline constexpr int kMaxFastDecimals = 10;
inline constexpr std::uint64_t kMaxFastDigits = std::uint64_t{1} << 24;  // exclusive
inline constexpr float kPowersOfTen[kMaxFastDecimals + 1] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Exponents, many digits, hexadecimal numbers, infinities, NaNs, no number.
bool scan_float_general(const char*& p, float& value);

}  // namespace number_scan

// The exact shortcut alone: converts a decimal without exponent whose digits,
// read as an integer, stay below 2^24, with at most ten after its point, and
// that a space or the end of the text follows; returns false, changing
// nothing, for anything else (including no number).
inline bool scan_float_fast(const char*& p, float& value) {
  using namespace number_scan;
  const char* s = skip_blanks(p);
  const bool negative = *s == '-';
  s += negative || *s == '+';
  const char* const integer = s;
  std::uint64_t digits = 0;  // wraps only past 19 digits, which are refused below
  while (is_digit(*s)) digits = digits * 10 + static_cast<unsigned>(*s++ - '0');
  long count = s - integer;
  long decimals = 0;
  if (*s == '.') {
    const char* const fraction = ++s;
    while (is_digit(*s)) digits = digits * 10 + static_cast<unsigned>(*s++ - '0');
    decimals = s - fraction;
    count += decimals;
  }
  // Only a number that ends its field takes the shortcut: a space or the end
  // of the text must follow. Anything else (an exponent, a hexadecimal
  // prefix, a tab, a stray letter) is left to the general path.
  const bool ends_field = (*s | 0x20) == ' ';  // ' ' or '\0'
  if (count == 0 || count > 19 || digits >= kMaxFastDigits || decimals > kMaxFastDecimals || !ends_field)
    return false;
  float magnitude = static_cast<float>(static_cast<std::uint32_t>(digits));
  if (decimals > 0) magnitude /= kPowersOfTen[decimals];
  // The sign goes onto the bits: signs follow no order a branch could predict.
  value = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | std::uint32_t{negative} << 31);
  p = s;
  return true;
}

// Scans at p, a zero-terminated string; on success stores the value, advances
// p past the number and returns true; on failure leaves value and p alone.
inline bool scan_float(const char*& p, float& value) {
  return scan_float_fast(p, value) || number_scan::scan_float_general(p, value);
}

// As strtol in base 10: out-of-range values saturate at LONG_MIN and LONG_MAX,
// and every digit is consumed.
inline bool scan_int(const char*& p, long& value) {
  const char* s = skip_blanks(p);
  const bool negative = *s == '-';
  s += negative || *s == '+';
  if (!is_digit(*s)) return false;
  const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
  unsigned long magnitude = 0;
  bool overflow = false;
  for (; is_digit(*s); ++s) {
    const unsigned d = static_cast<unsigned>(*s - '0');
    overflow = overflow || magnitude > (limit - d) / 10;
    if (!overflow) magnitude = magnitude * 10 + d;
  }
  if (overflow)
    value = negative ? LONG_MIN : LONG_MAX;
  else
    value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
  p = s;
  return true;
}

}  // namespace quorin
