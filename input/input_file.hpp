#pragma once
// A file opened for reading and closed when it goes out of scope, read through
// one call that tells the end of the file from a read error. Every input of
// the programs (the protein files, the lists, the weight file) is read so: a
// failed read is never taken for the end of a file.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace quorin {

// The system call every input is read through, ::read unless a test puts a
// failing one in its place to meet read errors for real.
using ReadCall = ssize_t (*)(int fd, void* into, std::size_t size);
extern ReadCall read_call;

class InputFile {
 public:
  InputFile() = default;
  // Opens path for reading; is_open() tells whether that worked (errno says why not).
  explicit InputFile(const char* path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens path, closing the file held before; false with errno set when it cannot.
  bool open(const char* path);
  bool is_open() const { return fd_ >= 0; }
  // Reads up to size bytes into into: the number read, 0 at the end of the
  // file, -1 on a read error (errno says which). An interrupted read is retried.
  long read_some(char* into, std::size_t size);
  // Back to the first byte; false with errno set when the file cannot seek.
  bool rewind();
  // Closes the file now; false when closing reported an error.
  bool close();

 private:
  int fd_ = -1;
};

// "PATH:LINE: cannot read: REASON", the message of every failed read: the file,
// the line the reading had reached (counted from 1) and the system's reason.
std::string read_error_message(const char* path, long line, int error);

}  // namespace quorin
