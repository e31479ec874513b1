#include "driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorin {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A new file beside path, created exclusively so that nothing else is clobbered.
int create_temporary(const std::string& path, std::string& temporary) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = dir + "." + base + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool OutputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (path == "-") {
    stream_ = stdout;
    is_stdout_ = true;
    return true;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link itself.
    if (char* target = ::realpath(path.c_str(), nullptr)) {
      path_ = target;
      std::free(target);
    }
  }
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    stream_ = std::fopen(path_.c_str(), "w");
    if (stream_ == nullptr) error = system_error("cannot open", path);
    return stream_ != nullptr;
  }
  int fd = create_temporary(path_, temporary_);
  if (fd < 0) {
    error = system_error("cannot create a file beside", path);
    temporary_.clear();
    return false;
  }
  stream_ = ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    error = system_error("cannot open", temporary_);
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  std::FILE* f = stream_;
  stream_ = nullptr;
  if (f == nullptr) {
    error = "no output open for " + path_;
    return false;
  }
  if (is_stdout_) {
    if (std::fflush(f) != 0 || std::ferror(f)) {
      error = system_error("cannot write", "standard output");
      return false;
    }
    return true;
  }
  const bool written = std::fflush(f) == 0 && !std::ferror(f);
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    if (!written) errno = saved;
    error = system_error("cannot write", path_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  if (!temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = system_error("cannot rename " + temporary_ + " to", path_);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  return true;
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr && !is_stdout_) std::fclose(stream_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace quorin
