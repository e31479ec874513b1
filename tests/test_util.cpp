/*
 * Gives the tests scratch directories, whole-file reads and writes, child processes and shell
 * commands. The command runner builds on the rest: it sends both output streams into files of a
 * scratch directory and reads them back before that directory is removed. The data directory gets
 * its two lists written and the proteins they name linked in.
 */
#include "tests/test_util.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorin::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw on a file it cannot delete; a throw out of a
  // destructor would end the program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int in_child(const std::function<int()>& body) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = body();
    // _exit skips the usual flushing of streams, so what body printed must go out here.
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do it: signal 11 gives 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Command run(const std::string& command, const fs::path& dir) {
  TempDir capture;
  const std::string out = (capture.path() / "out").string(), err = (capture.path() / "err").string();
  const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + out + "' 2>'" + err + "'";
  int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

void make_out_dirs(const fs::path& out) {
  fs::create_directories(out / "test_rst$O$");
  fs::create_directories(out / "WGT$O$");
}

void make_data_dir(const fs::path& root, const std::vector<std::string>& train,
                   const std::vector<std::string>& test) {
  auto list = [](const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) text += id + "\n";
    return text;
  };
  write_file(root / "bin/list_train5527", list(train));
  write_file(root / "bin/list_test625", list(test));
  // An id in both lists is linked once, since the second pass finds it in root.
  for (const auto* ids : {&train, &test})
    for (const std::string& id : *ids)
      if (!fs::exists(root / id) && fs::exists(fs::path(QUORIN_REAL_DATA) / id))
        fs::create_directory_symlink(fs::path(QUORIN_REAL_DATA) / id, root / id);
}

}  // namespace quorin::testing
