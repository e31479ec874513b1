/*
 * Collects output in a fixed buffer and sends it to a file descriptor, putting a regular file in
 * place only by a final rename. Each output goes through open, then write or print, then commit. A
 * failed write is remembered in write_error_ and reported by commit, so callers need not check
 * each print. Between calls temporary_ is non-empty only while a temporary file awaits its rename;
 * discard relies on this to clean up after a failure, before a new open and on destruction.
 */
#include "driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorin {
namespace {

std::string system_error(const char* what, const char* path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// An output goes through a temporary file in the same directory, named "." +
// name + ".tmp" + process id + "_" + attempt: hidden from ls, never shared by
// two runs. kTemporaryExtra bounds what that adds to the name: the dot,
// ".tmp", the widest process id, "_" and the attempt's two digits.
constexpr int kAttempts = 100;
constexpr std::size_t kTemporaryExtra = 1 + 4 + 20 + 1 + 2;
static_assert(kAttempts <= 100, "the attempt takes at most two digits");

// A new file beside path, created exclusively so that nothing else is clobbered.
int create_temporary(const char* path, char (&temporary)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  // For "a/b.txt" dir_length is 2 and base is "b.txt", so process 123 first tries
  // "a/.b.txt.tmp123_0". Staying in the same directory matters because rename cannot move a file
  // to another file system.
  const int dir_length = slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
  const char* base = path + dir_length;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int length = std::snprintf(temporary, sizeof temporary, "%.*s.%s.tmp%ld_%d", dir_length, path, base,
                                     static_cast<long>(::getpid()), attempt);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporary) {
      errno = ENAMETOOLONG;
      return -1;
    }
    const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

OutputFile::OutputFile() : buffer_(new char[kBufferSize]) {}

OutputFile::~OutputFile() { discard(); }

// Standard output's descriptor is left open, as it belongs to the whole process. After a
// successful commit fd_ and temporary_ are already reset, so nothing is closed or unlinked twice.
void OutputFile::discard() {
  if (fd_ >= 0 && !is_stdout_) ::close(fd_);
  if (temporary_[0] != '\0') ::unlink(temporary_);
  fd_ = -1;
  temporary_[0] = '\0';
  open_ = false;
}

bool OutputFile::open(const char* path, std::string& error) {
  discard();
  used_ = 0;
  write_error_ = 0;
  is_stdout_ = std::strcmp(path, "-") == 0;
  if (is_stdout_) {
    std::fflush(stdout);  // whatever stdio holds comes first
    fd_ = STDOUT_FILENO;
    open_ = true;
    return true;
  }
  if (std::strlen(path) >= sizeof path_) {
    error = system_error("cannot open", path, ENAMETOOLONG);
    return false;
  }
  std::strcpy(path_, path);
  struct stat st;
  // Replace the file a link points to, not the link itself.
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && ::realpath(path, path_) == nullptr) std::strcpy(path_, path);
  if (::stat(path_, &st) == 0 && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error = system_error("cannot open", path, errno);
      return false;
    }
    open_ = true;
    return true;
  }
  fd_ = create_temporary(path_, temporary_);
  if (fd_ < 0) {
    error = system_error("cannot create a file beside", path, errno);
    // The array still holds the last name tried, perhaps a file of someone else's; left there,
    // discard would unlink it.
    temporary_[0] = '\0';
    return false;
  }
  open_ = true;
  return true;
}

void OutputFile::flush() {
  // After a first failure later text is dropped, but used_ still returns to zero so that the
  // buffer has room again.
  if (used_ > 0 && write_error_ == 0 && !write_all(fd_, buffer_.get(), used_)) write_error_ = errno;
  used_ = 0;
}

void OutputFile::write(const char* text, std::size_t size) {
  // Flushing first keeps the order: text of kBufferSize or more goes straight to the descriptor,
  // after everything buffered before it.
  if (used_ + size > kBufferSize) flush();
  if (size >= kBufferSize) {
    if (write_error_ == 0 && !write_all(fd_, text, size)) write_error_ = errno;
    return;
  }
  std::memcpy(buffer_.get() + used_, text, size);
  used_ += size;
}

// Formats straight into the free part of the buffer and starts over when the text and its
// terminating null do not fit. With 65000 of the 65536 bytes used, a 600-character line exceeds
// the 536 left, so the buffer is flushed and the line formatted again at its start. The second
// pass needs the copied list, because the first uses up args.
void OutputFile::print(const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  std::size_t room = kBufferSize - used_;
  int length = std::vsnprintf(buffer_.get() + used_, room, format, args);
  va_end(args);
  if (length >= 0 && static_cast<std::size_t>(length) >= room) {
    flush();
    room = kBufferSize;
    if (static_cast<std::size_t>(length) < room) {
      std::vsnprintf(buffer_.get(), room, format, again);
    } else {  // longer than the whole buffer: formatted on its own
      std::string text(static_cast<std::size_t>(length), '\0');
      std::vsnprintf(text.data(), text.size() + 1, format, again);
      write(text.data(), text.size());
      // The text has already gone through write, so used_ must not advance for it below.
      length = 0;
    }
  }
  va_end(again);
  if (length > 0) used_ += static_cast<std::size_t>(length);
}

bool OutputFile::commit(std::string& error) {
  const char* shown = is_stdout_ ? "standard output" : path_;
  if (!open_) {
    error = std::string("no output open for ") + shown;
    return false;
  }
  flush();
  open_ = false;
  if (is_stdout_) {
    fd_ = -1;
    if (write_error_ != 0) error = system_error("cannot write", shown, write_error_);
    return write_error_ == 0;
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  // close can report a write error the system had put off, so it is checked before the rename.
  if (write_error_ == 0 && closed != 0) write_error_ = errno;
  if (write_error_ != 0) {
    error = system_error("cannot write", shown, write_error_);
    discard();
    return false;
  }
  if (temporary_[0] != '\0' && ::rename(temporary_, path_) != 0) {
    const int failed = errno;
    error = system_error((std::string("cannot rename ") + temporary_ + " to").c_str(), path_, failed);
    discard();
    return false;
  }
  temporary_[0] = '\0';
  return true;
}

// With a NAME_MAX of 255, a last part of up to 227 bytes passes, as kTemporaryExtra is 28.
bool temporary_name_fits(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::size_t name = std::strlen(slash == nullptr ? path : slash + 1);
  return name + kTemporaryExtra <= NAME_MAX && std::strlen(path) + kTemporaryExtra < PATH_MAX;
}

// Device and inode number together identify a file, so different spellings of its path match. A
// path that does not exist gives false.
bool names_standard_output(const std::string& path) {
  if (path == "-") return true;
  struct stat out, named;
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
         out.st_ino == named.st_ino;
}

}  // namespace quorin
