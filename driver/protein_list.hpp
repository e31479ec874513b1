#pragma once
// A protein list: identifiers separated by white space, read as a stream in
// blocks through a buffer of its own, so that a list of any length costs no
// more memory, and a failed read is told from the end of the list.
#include <cstddef>
#include <string>

#include "input/input_file.hpp"

namespace quorin {

class ProteinList {
 public:
  // Opens the list at path; false, with problem() naming it and the
  // system's reason, when it cannot be opened.
  bool open(const std::string& path);
  // The next identifier into id; false at the end of the list or after a
  // failed read, which failed() then tells.
  bool next(std::string& id);
  // Back to the first identifier; false when the file cannot be rewound.
  bool rewind();
  // Closes the list now; false when closing reported an error.
  bool close() { return file_.close(); }
  bool failed() const { return !problem_.empty(); }
  // "PATH:LINE: cannot read: REASON" after a failed read.
  const std::string& problem() const { return problem_; }

 private:
  // The next byte, or -1 at the end of the list or after a failed read.
  int get();

  static constexpr std::size_t kBlock = 16384;
  InputFile file_;
  std::string path_;
  std::string problem_;
  char block_[kBlock];
  std::size_t at_ = 0, end_ = 0;  // the bytes of the block not yet taken
  long line_ = 1;                 // the line of the next byte
  bool ended_ = false;
};

}  // namespace quorin
