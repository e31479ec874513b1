#include "input/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// One read; 0 at the end of the file, -1 on an error.
long read_some(int fd, char* into, std::size_t room) {
  ssize_t n;
  do {
    n = ::read(fd, into, room);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

LineReader::LineReader(int fd, std::vector<char>& buffer) : fd_(fd), buffer_(buffer) {}

bool LineReader::next() {
  for (;;) {
    char* data = buffer_.data();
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
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  make_room(buffer_, end_);
  const long n = read_some(fd_, buffer_.data() + end_, capacity(buffer_) - end_);
  if (n <= 0) {
    at_end_ = true;
    return begin_ < end_;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

bool read_whole_file(int fd, std::vector<char>& buffer, std::size_t& size) {
  size = 0;
  long n;
  do {
    make_room(buffer, size);
    n = read_some(fd, buffer.data() + size, capacity(buffer) - size);
    if (n > 0) size += static_cast<std::size_t>(n);
  } while (n > 0);
  buffer[size] = '\0';
  return n == 0;
}

}  // namespace quorin
