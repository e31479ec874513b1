#pragma once
// Small helpers shared by the network and run tests.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorin::testing {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Runs body in a child process so that it starts from a fresh random-number
// state, as a new program would; returns the child's exit status.
int in_child(const std::function<int()>& body);

struct Command {
  int status;
  std::string out;
  std::string err;
};
// Runs a shell command in dir, capturing standard output and standard error.
Command run(const std::string& command, const std::filesystem::path& dir);

// A data directory of real proteins from the bundled examples: ids listed in
// the training list and the test list, files linked from the examples.
void make_data_dir(const std::filesystem::path& root, const std::vector<std::string>& train,
                   const std::vector<std::string>& test);

// An output directory a training run can write into: out/test_rst$O$ and out/WGT$O$.
void make_out_dirs(const std::filesystem::path& out);

}  // namespace quorin::testing
