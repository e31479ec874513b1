#pragma once
// What a reader tells its caller besides 0 or -1, and the buffers it reuses
// from file to file so that reading a protein allocates nothing once warm.
#include <cstdio>
#include <string>

namespace quorin {

struct ReadContext {
  std::FILE* messages = stdout;  // where "cannot open file" lines go
  std::string line;              // current line (or whole file for "sec.dat")
  std::string problem;           // first thing found wrong, "path:line: ..."
  bool damaged = false;
  int count = -1;  // residue count the file declared, -1 when it declared none

  // A new file: nothing of the previous file's text may be scanned again.
  void begin() {
    line.clear();
    damaged = false;
    problem.clear();
    count = -1;
  }
  // Keeps only the first problem: later ones are usually its consequences.
  void damage(const char* path, long line_number, const std::string& what);
};

}  // namespace quorin
