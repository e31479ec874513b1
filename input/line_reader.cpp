#include "input/line_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorin {
namespace {

// Large enough that a typical protein file arrives in one read.
constexpr std::size_t kBlock = std::size_t{1} << 18;
// Room after the bytes read for the zero byte that ends the last line.
constexpr std::size_t kSpare = 1;

std::size_t capacity(const std::vector<char>& buffer) {
  return buffer.size() < kSpare ? 0 : buffer.size() - kSpare;
}

// Makes room for at least one more byte after the first used ones.
void make_room(std::vector<char>& buffer, std::size_t used) {
  if (used < capacity(buffer)) return;
  const std::size_t wanted = capacity(buffer) < kBlock ? kBlock : 2 * capacity(buffer);
  buffer.resize(wanted + kSpare);
}

}  // namespace

LineReader::LineReader(InputFile& file, const char* path, ReadContext& ctx)
    : file_(file), path_(path), ctx_(ctx) {}

bool LineReader::next() {
  for (;;) {
    char* data = ctx_.buffer.data();
    const void* found = end_ > scanned_ ? std::memchr(data + scanned_, '\n', end_ - scanned_) : nullptr;
    if (found != nullptr || (at_end_ && begin_ < end_)) {
      std::size_t stop = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end_;
      newline_ = found != nullptr;
      std::size_t line_end = stop;
      if (newline_ && line_end > begin_ && data[line_end - 1] == '\r') --line_end;
      data[line_end] = '\0';
      text_ = data + begin_;
      size_ = line_end - begin_;
      begin_ = scanned_ = newline_ ? stop + 1 : stop;
      ++line_number_;
      return true;
    }
    scanned_ = end_;
    if (at_end_ || !fill()) return false;
  }
}

// Reads more bytes after the unread ones. The current line is overwritten only
// when bytes arrive, and then next() hands out a new line.
bool LineReader::fill() {
  std::vector<char>& buffer = ctx_.buffer;
  if (begin_ > 0) {
    std::memmove(buffer.data(), buffer.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  make_room(buffer, end_);
  const long n = file_.read_some(buffer.data() + end_, capacity(buffer) - end_);
  if (n <= 0) {
    // The line being read when the read failed is the one after the last handed out.
    if (n < 0) ctx_.unreadable(path_, line_number_ + 1, errno);
    at_end_ = true;
    return begin_ < end_;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

void read_whole_file(InputFile& file, const char* path, ReadContext& ctx, std::size_t& size) {
  std::vector<char>& buffer = ctx.buffer;
  size = 0;
  long n;
  do {
    make_room(buffer, size);
    n = file.read_some(buffer.data() + size, capacity(buffer) - size);
    if (n > 0) size += static_cast<std::size_t>(n);
  } while (n > 0);
  if (n < 0) {
    const int error = errno;
    ctx.unreadable(path, 1 + std::count(buffer.data(), buffer.data() + size, '\n'), error);
  }
  buffer[size] = '\0';
}

}  // namespace quorin
