#include "input/residue_letters.hpp"

namespace quorin {
namespace {

constexpr char kUnknownResidue = 'X';

}  // namespace

bool same_residue(char a, char b) { return a == b || a == kUnknownResidue || b == kUnknownResidue; }

LetterDisagreement first_letter_disagreement(const char* const* letters, int files, int count) {
  for (int r = 1; r <= count; ++r) {
    int known = -1;  // the first file whose letter of residue r is not X
    for (int f = 0; f < files; ++f) {
      if (known < 0) {
        if (letters[f][r] != kUnknownResidue) known = f;
      } else if (!same_residue(letters[known][r], letters[f][r])) {
        return {r, known, f};
      }
    }
  }
  return {};
}

}  // namespace quorin
