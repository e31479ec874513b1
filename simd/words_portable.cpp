#include <bit>
#include <cstdint>
#include <cstring>

#include "simd/words.hpp"

namespace quorin::word_kernels {
namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t bytes_of(unsigned char c) { return 0x0101010101010101ULL * c; }

// The high bit of every byte of x that is zero, and of no other: adding 0x7F
// to the low seven bits of a byte carries into its high bit unless they are
// all zero, and never into the next byte.
std::uint64_t zero_bytes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// The high bit of every blank byte. A byte below 0x80 is at least c when its
// low seven bits plus 0x80 - c reach the high bit; no sum leaves its byte.
std::uint64_t blank_bytes(std::uint64_t x) {
  const std::uint64_t low = x & kLow7;
  const std::uint64_t from_tab = (low + bytes_of(0x80 - '\t')) & ~(low + bytes_of(0x80 - '\r' - 1)) & ~x & kHigh;
  return zero_bytes(x ^ bytes_of(' ')) | from_tab;
}

unsigned is_blank(char c) {
  const unsigned u = static_cast<unsigned char>(c);
  return (u == ' ') | (u - '\t' < 5u);
}

}  // namespace

int portable_after(const char* p, const char* end, unsigned previous_blank, bool& zero_byte) {
  int words = 0;
  std::uint64_t zero = 0;
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);  // first character lowest
    const std::uint64_t blanks = blank_bytes(x);
    zero |= zero_bytes(x);
    // A word begins at a byte that is not blank after one that is; the byte
    // before the first is the last of the previous step.
    const std::uint64_t before = (blanks << 8) | (static_cast<std::uint64_t>(previous_blank) << 7);
    words += std::popcount(~blanks & before & kHigh);
    previous_blank = static_cast<unsigned>(blanks >> 63);
  }
  bool zero_in_tail = false;
  for (; p < end; ++p) {
    const unsigned blank = is_blank(*p);
    zero_in_tail |= *p == '\0';
    words += static_cast<int>((blank ^ 1u) & previous_blank);
    previous_blank = blank;
  }
  zero_byte = zero != 0 || zero_in_tail;
  return words;
}

int portable(const char* p, const char* end, bool& zero_byte) { return portable_after(p, end, 1, zero_byte); }

}  // namespace quorin::word_kernels
