#pragma once
// Counting the words of a row's tail, for the row checks. Rows end with their
// last number (profiles) or a few more ("mtx"), so several characters are
// looked at in one step: a word begins at a character that is not blank after
// one that is. Blanks are ' ' and '\t' to '\r'.
#include "simd/kernel_path.hpp"

namespace quorin {

namespace word_kernels {
// Eight characters a step in a 64-bit word: any 64-bit processor.
int portable(const char* p, const char* end, bool& zero_byte);
// The same, going on after a character that was blank (previous_blank 1) or not (0).
int portable_after(const char* p, const char* end, unsigned previous_blank, bool& zero_byte);
// Sixteen a step with SSE2, which every x86-64 processor has.
int sse2(const char* p, const char* end, bool& zero_byte);
}  // namespace word_kernels

// Counts the words between p and end, and tells whether a zero byte stands
// among them.
inline int count_words(const char* p, const char* end, bool& zero_byte) {
  return current_kernel_set().count_words(p, end, zero_byte);
}

}  // namespace quorin
