/*
 * Wraps one POSIX file descriptor, where -1 means that no file is held.
 */
#include "input/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin {

ReadCall read_call = ::read;

InputFile::InputFile(const char* path) { open(path); }

InputFile::~InputFile() { close(); }

bool InputFile::close() {
  const int closed = fd_ >= 0 ? ::close(fd_) : 0;
  // Cleared even when ::close fails, so the destructor cannot close a number that may by then
  // belong to another file.
  fd_ = -1;
  return closed == 0;
}

bool InputFile::open(const char* path) {
  // A failed open therefore leaves no file held, not the earlier one.
  close();
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

long InputFile::read_some(char* into, std::size_t size) {
  ssize_t n;
  do {
    n = read_call(fd_, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool InputFile::rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }

std::string read_error_message(const char* path, long line, int error) {
  return std::string(path) + ":" + std::to_string(line) + ": cannot read: " + std::strerror(error);
}

}  // namespace quorin
