/*
 * Counts the words between p and end and notes whether a zero byte occurs, sixteen characters at a
 * step. The 0 to 15 characters left over go to portable_after with the blank state of the byte
 * before them, so a word across the seam counts once.
 */
#include <emmintrin.h>

#include "simd/words.hpp"

namespace quorin::word_kernels {

int sse2(const char* p, const char* end, bool& zero_byte) {
  int words = 0;
  unsigned previous_blank = 1;
  bool zero = false;
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i from_tab = _mm_sub_epi8(v, tab);  // '\t'..'\r' become 0..4
    // SSE2 has no unsigned byte comparison: min(x, 4) == x holds exactly for x of 0 to 4.
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_min_epu8(from_tab, four), from_tab));
    const unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(blank));
    zero |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0;
    words += __builtin_popcount(~blanks & ((blanks << 1) | previous_blank) & 0xFFFFu);
    previous_blank = blanks >> 15;
  }
  bool rest_zero;
  words += portable_after(p, end, previous_blank, rest_zero);
  zero_byte = zero || rest_zero;
  return words;
}

}  // namespace quorin::word_kernels
