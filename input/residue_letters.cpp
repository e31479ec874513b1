#include "input/residue_letters.hpp"

namespace quorin {
namespace {

constexpr char kUnknownResidue = 'X';

// ASCII only: the files are read byte by byte, and a byte that is no ASCII
// letter names itself.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool unknown(char c) { return upper(c) == kUnknownResidue; }

}  // namespace

bool same_residue(char a, char b) { return upper(a) == upper(b) || unknown(a) || unknown(b); }

LetterDisagreement first_letter_disagreement(const char* const* letters, int files, int count) {
  for (int r = 1; r <= count; ++r) {
    int known = -1;  // the first file whose letter of residue r is not X
    for (int f = 0; f < files; ++f) {
      if (known < 0) {
        if (!unknown(letters[f][r])) known = f;
      } else if (!same_residue(letters[known][r], letters[f][r])) {
        return {r, known, f};
      }
    }
  }
  return {};
}

}  // namespace quorin
