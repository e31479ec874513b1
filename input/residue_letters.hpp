#pragma once
// The residue letters of one protein's files must name the same residues.
// Files of two proteins of equal length mixed up in one folder agree on the
// count, and only their letters tell that they describe different chains.

namespace quorin {

// Whether two files' letters of one residue can name the same residue. The
// tools that write these files give every file the letters of one sequence,
// in capitals; psiblast's printed matrix writes pyrrolysine O as X, and X is
// the unknown residue in any case: X stands for every letter. A letter names
// the same residue in either case (ASCII only). Nothing else is the same residue.
bool same_residue(char a, char b);

// The first residue at which files disagree, 0 when none does; file and other
// are the two files' indices.
struct LetterDisagreement {
  int residue = 0;
  int file = -1;
  int other = -1;
};

// Compares residues 1..count of the files' letters (letters[f][r]: file f's
// letter of residue r). A residue's letter is that of the first file which
// does not write X there; a later file disagrees when its letter cannot name
// the same residue.
LetterDisagreement first_letter_disagreement(const char* const* letters, int files, int count);

}  // namespace quorin
