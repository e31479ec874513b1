#pragma once
// An output that appears under its final name only when it is complete: it is
// written to a temporary file in the same directory and renamed into place
// after a checked write and close. "-" means standard output, and a path that
// names something other than a regular file (a device, a pipe) is written
// directly, since renaming over it would replace it; a symbolic link is
// followed, so the file it names is replaced and the link stays.
//
// One OutputFile can write many outputs in turn (open, write, commit, open
// again): its names and its buffer live in fixed storage, and it writes with
// plain system calls, so that once made it never allocates.
#include <limits.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorin {

class OutputFile {
 public:
  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output never committed leaves no temporary file behind

  bool open(const char* path, std::string& error);
  void write(const char* text, std::size_t size);
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes what is buffered, checks for write errors, closes and renames;
  // false with a message naming the path and the system's reason on any failure.
  bool commit(std::string& error);

 private:
  void flush();
  void discard();

  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
  int fd_ = -1;
  bool is_stdout_ = false;
  bool open_ = false;
  int write_error_ = 0;  // errno of the first failed write
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  char path_[PATH_MAX] = "";       // the final name (a link's target)
  char temporary_[PATH_MAX] = "";  // empty when writing directly
};

// Whether the temporary file that writing path goes through has a name this
// system can hold: the whole path below PATH_MAX, its last part below NAME_MAX.
bool temporary_name_fits(const char* path);

// Whether writing to path would write to this process's standard output: "-",
// or a path naming the same file as descriptor 1 (/dev/stdout, a terminal).
bool names_standard_output(const std::string& path);

}  // namespace quorin
