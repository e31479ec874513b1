#pragma once
// Reading a file's lines through a buffer that is filled in large blocks and
// reused from file to file: no character-by-character reads, and no allocation
// once the buffer has grown to the longest line met.
#include <cstddef>

#include "input/input_file.hpp"
#include "input/read_context.hpp"

namespace quorin {

class LineReader {
 public:
  // Reads from file (not closed here) into ctx.buffer. A read that fails is
  // recorded in ctx, with path and the line it reached, and ends the lines.
  LineReader(InputFile& file, const char* path, ReadContext& ctx);

  // Moves to the next line; false at the end of the file (or after a failed
  // read), leaving the current line as it was.
  bool next();
  // The current line without its line feed, and without a carriage return
  // before the line feed, so that CRLF files read like LF files; terminated by
  // a zero byte, so that scanning stops at its end (or at a zero byte inside
  // it, as in any zero-terminated string). Empty before the first line.
  const char* text() const { return text_; }
  std::size_t size() const { return size_; }
  // Whether a line feed closed the current line.
  bool ended_with_newline() const { return newline_; }
  long line_number() const { return line_number_; }

 private:
  bool fill();

  InputFile& file_;
  const char* path_;
  ReadContext& ctx_;
  std::size_t begin_ = 0;   // first byte not yet handed out
  std::size_t end_ = 0;     // end of the bytes read
  std::size_t scanned_ = 0; // bytes before it hold no line feed
  bool at_end_ = false;
  const char* text_ = "";
  std::size_t size_ = 0;
  bool newline_ = false;
  long line_number_ = 0;
};

// Reads the whole rest of the file into ctx.buffer, followed by a zero byte;
// size is the number of bytes read. A read that fails is recorded in ctx with
// the line it reached; the buffer then holds what was read before it.
void read_whole_file(InputFile& file, const char* path, ReadContext& ctx, std::size_t& size);

}  // namespace quorin
