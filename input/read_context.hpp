#pragma once
// What a reader tells its caller besides 0 or -1, and the buffers it reuses
// from file to file so that reading a protein allocates nothing once warm.
#include <cstdio>
#include <string>
#include <vector>

namespace quorin {

struct ReadContext {
  std::FILE* messages = stdout;  // where "cannot open file" lines go
  // Where notices about readable but questionable content go: apart from
  // standard output, which carries a training run's fixed progress lines.
  std::FILE* notices = stderr;
  std::vector<char> buffer;      // the file's text, read in blocks
  std::string problem;           // first thing found wrong, "path:line: ..."
  bool damaged = false;
  int read_error = 0;  // errno of a read that failed; the file then counts as unreadable
  int count = -1;      // residue count the file declared, -1 when it declared none
  // Where Read_sec puts the first character of each record's residue word,
  // record r at [r], when not null: the record keeps no letters of "sec.dat",
  // and they must name the residues the profiles name.
  char* label_letters = nullptr;

  // A new file: nothing is known about it yet.
  void begin() {
    damaged = false;
    read_error = 0;
    problem.clear();
    count = -1;
  }
  // Keeps only the first problem: later ones are usually its consequences.
  // The description is formatted straight into problem, whose capacity stays
  // from file to file: no temporary strings.
  void damage(const char* path, long line_number, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // A read that failed at the given line: the reader goes on as at the end of
  // the file, and this problem replaces any found before, since what looked
  // like damage may be the failing read's doing.
  void unreadable(const char* path, long line_number, int error);
  // Prints to notices (when not null) the one notice of a label file whose
  // codes include others than 1, 2 and 4: the first of them, its line and
  // residue, and how many residues of the file have one.
  void tell_unknown_codes(const char* path, long line_number, char code, int residue, int count) const;
};

// A character of a file as messages show it: itself when it is printable,
// else \xNN.
struct ShownCharacter {
  explicit ShownCharacter(char c);
  char text[8];
};

}  // namespace quorin
