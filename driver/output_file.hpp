#pragma once
// An output that appears under its final name only when it is complete: it is
// written to a temporary file in the same directory and renamed into place
// after a checked write and close. "-" means standard output, and a path that
// names something other than a regular file (a device, a pipe) is written
// directly, since renaming over it would replace it; a symbolic link is
// followed, so the file it names is replaced and the link stays.
#include <cstdio>
#include <string>

namespace quorin {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an output never committed leaves no temporary file behind

  bool open(const std::string& path, std::string& error);
  std::FILE* stream() const { return stream_; }
  // Flushes, checks for write errors, closes and renames; false with a message
  // naming the path and the system's reason on any failure.
  bool commit(std::string& error);

 private:
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string temporary_;  // empty when writing directly
  bool is_stdout_ = false;
};

}  // namespace quorin
