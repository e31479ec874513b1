// The number scanners against strtof and strtol: the same value bit for bit,
// the same characters consumed, the same success, on every number of the
// example chains, on millions of random decimals and on hand-picked cases.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/number_scan.hpp"
#include "input/reference_readers.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

// The sanitizer build runs a sample of the random cases.
#ifdef QUORIN_SHORT_TESTS
constexpr long kRandomDecimals = 200'000;
#else
constexpr long kRandomDecimals = 4'000'000;
#endif

struct Outcome {
  bool found;
  long consumed;
  std::uint32_t bits;  // of the value stored, or of the sentinel when none
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.found) return os << "no number";
  return os << "value " << std::bit_cast<float>(o.bits) << " (bits 0x" << std::hex << o.bits << std::dec
            << "), " << o.consumed << " characters";
}

// A sentinel stays in value when nothing is stored.
constexpr float kUntouched = -1234.5f;

template <bool (*scan)(const char*&, float&)>
Outcome scan_with(const char* text) {
  const char* p = text;
  float value = kUntouched;
  const bool found = scan(p, value);
  return {found, p - text, std::bit_cast<std::uint32_t>(value)};
}

// Compares both scanners at text; returns whether they agree and reports where not.
::testing::AssertionResult same_as_strtof(const char* text) {
  const Outcome fast = scan_with<scan_float>(text);
  const Outcome reference = scan_with<reference::scan_float>(text);
  if (fast == reference) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\": " << fast << ", strtof: " << reference;
}

::testing::AssertionResult same_as_strtol(const char* text) {
  const char* p = text;
  const char* q = text;
  long fast = -7, reference = -7;
  const bool found = scan_int(p, fast);
  const bool reference_found = reference::scan_int(q, reference);
  if (found == reference_found && p == q && fast == reference) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\": " << found << " " << fast << " after "
                                       << (p - text) << ", strtol: " << reference_found << " " << reference
                                       << " after " << (q - text);
}

TEST(NumberScan, HandPickedCasesMatchStrtof) {
  const char* const cases[] = {
      // no number
      "", " ", "\t\n\v\f\r", "-", "+", ".", "-.", "+.", "e5", "x", "--1", "+-1", "-+1", ". 5", "- 5",
      // plain decimals, signs and blanks
      "0", "-0", "+0", "0.0", "-0.00", "1.", "-1.", ".5", "-.5", "+.5", "  \t 7", "\n-3", "\r\n0.25", "007",
      "0.28 0.02", "-0.463", "-32768", "100", "99", "0.000", "-0.0000000000", "3.", "1.5.5", "1..5",
      // glued to text
      "1.5abc", "12-3", "4+", "5x", "0.5-", "2,5", "7\xa0", "9\x01",
      // the shortcut's limits: 2^24, ten decimals, many digits
      "16777215", "16777216", "16777217", "-16777217", "1677721.7", "0.16777215", "0.16777216",
      "1.0000000001", "1.00000000001", "0.1234567891", "0.12345678912", "123456789", "1234567890",
      "12345678901234567890", "0000000000000000000001", "0.00000000000000000000000000000000000000001",
      "3.14159265358979323846264338327950288419716939937510",
      // exponents
      "1e5", "1E5", "1e+5", "1e-5", "-2.5e3", "1e", "1e+", "1e-", "1ex", "1.e3", ".5e1", "5e0", "1e0005",
      "1e99999999999999999999", "1e-99999999999999999999",
      // overflow, underflow, subnormals, rounding at the edges
      "3.4028235e38", "3.40282356e38", "3.4028236e38", "1e39", "-1e39", "1e-38", "1.17549435e-38",
      "1e-39", "1e-45", "1.4e-45", "7e-46", "1e-46", "1e-50", "-1e-50", "2.5e-45",
      // hexadecimal numbers
      "0x1p3", "0X1P-2", "0x1.8p1", "-0x10", "0x", "0xg", "0x.", "0x.8", "00x1", "0x1p", "0x1pz", "1x2",
      // infinities and NaNs
      "inf", "-inf", "+INF", "Inf", "infinity", "-Infinity", "infinit", "in", "nan", "-nan", "NaN",
      "nan(123)", "nan(0x7)", "nan(", "nan()", "nan(abc", "nano",
  };
  for (const char* text : cases) EXPECT_TRUE(same_as_strtof(text));
}

TEST(NumberScan, HandPickedCasesMatchStrtol) {
  const char* const cases[] = {
      "", " ", "-", "+", "x", "0", "-0", "+5", " \t42", "42abc", "0x10", "007", "-32768", "1.5", "1e5",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "99999999999999999999", "-99999999999999999999", "184467440737095516160", "3999", "4000", "- 1",
  };
  for (const char* text : cases) EXPECT_TRUE(same_as_strtol(text));
}

// Every place a number can start in the files of the example chains: each
// field, and each character position (where "pssm.txt" scores are read from).
TEST(NumberScan, EveryNumberOfTheExampleChainsMatchesStrtof) {
  long fields = 0;
  int files = 0;
  for (const auto& chain : std::filesystem::directory_iterator(QUORIN_REAL_DATA)) {
    if (!chain.is_directory()) continue;
    for (const auto& file : std::filesystem::directory_iterator(chain.path())) {
      const std::string text = testing::read_file(file.path());
      ++files;
      int failures = 0;
      for (size_t at = 0; at < text.size() && failures < 5; ++at) {
        const bool field_start = at == 0 || is_blank(text[at - 1]);
        if (field_start && !is_blank(text[at])) ++fields;
#ifdef QUORIN_SHORT_TESTS
        if (!field_start) continue;
#endif
        const ::testing::AssertionResult same = same_as_strtof(text.c_str() + at);
        if (!same) {
          ++failures;
          ADD_FAILURE() << file.path() << " at byte " << at << ": " << same.message();
        }
      }
    }
  }
  EXPECT_GE(files, 51 * 6);
  EXPECT_GT(fields, 1'000'000);
}

// A random decimal of the shapes the files hold: a sign or none, up to nine
// integer digits, a point with up to ten decimals or none, sometimes an
// exponent, followed by a blank, the end, or a character that could extend it.
std::string random_decimal(std::mt19937_64& random) {
  auto pick = [&](int n) { return static_cast<size_t>(random() % static_cast<unsigned>(n)); };
  auto append_digits = [&](std::string& text, size_t n) {
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('0' + pick(10));
  };
  static const char* const before[] = {"", "", "", " ", "-", "-", "+", " -"};
  static const char* const exponent[] = {"e", "E", "e-", "e+", "E-"};
  static const char* const after[] = {"", " ", "\n", "x", "e", "E", ".", "-", "5", "e5", "a"};
  std::string text = before[pick(std::size(before))];
  append_digits(text, pick(10));
  if (pick(5) != 0) {
    text += '.';
    append_digits(text, pick(11));
  }
  if (pick(10) == 0) {
    text += exponent[pick(std::size(exponent))];
    append_digits(text, pick(4));
  }
  text += after[pick(std::size(after))];
  return text;
}

TEST(NumberScan, RandomDecimalsMatchStrtof) {
  std::mt19937_64 random(20240611);
  int failures = 0;
  for (long i = 0; i < kRandomDecimals && failures < 10; ++i) {
    const std::string text = random_decimal(random);
    const ::testing::AssertionResult same = same_as_strtof(text.c_str());
    if (!same) {
      ++failures;
      ADD_FAILURE() << same.message();
    }
  }
}

// Decimals whose digits lie just below and above 2^24, where the shortcut
// hands over, with every number of decimals it takes and one more.
TEST(NumberScan, DigitsAroundTheShortcutsLimitMatchStrtof) {
  for (long digits = (1L << 24) - 300; digits <= (1L << 24) + 300; ++digits)
    for (int decimals = 0; decimals <= 11; ++decimals) {
      const std::string all = std::to_string(digits);
      const size_t point = all.size() - static_cast<size_t>(std::min(decimals, 8));
      std::string text = all.substr(0, point);
      text += '.';
      text += all.substr(point);
      text.append(static_cast<size_t>(std::max(0, decimals - 8)), '0');
      ASSERT_TRUE(same_as_strtof(text.c_str()));
      ASSERT_TRUE(same_as_strtof(("-" + text).c_str()));
    }
}

}  // namespace
}  // namespace quorin
