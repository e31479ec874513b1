#pragma once
// What a reader tells its caller besides 0 or -1, and the buffers it reuses
// from file to file so that reading a protein allocates nothing once warm.
#include <cstdio>
#include <string>
#include <vector>

namespace quorin {

struct ReadContext {
  std::FILE* messages = stdout;  // where "cannot open file" lines go
  std::vector<char> buffer;      // the file's text, read in blocks
  std::string problem;           // first thing found wrong, "path:line: ..."
  bool damaged = false;
  int count = -1;  // residue count the file declared, -1 when it declared none

  // A new file: nothing is known about it yet.
  void begin() {
    damaged = false;
    problem.clear();
    count = -1;
  }
  // Keeps only the first problem: later ones are usually its consequences.
  // The description is formatted straight into problem, whose capacity stays
  // from file to file: no temporary strings.
  void damage(const char* path, long line_number, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void damage(const char* path, long line_number, const std::string& what) {
    damage(path, line_number, "%s", what.c_str());
  }
};

}  // namespace quorin
