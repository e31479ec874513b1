// Outputs under faults, with the program itself: a full disk, a file-size
// limit, output directories that turn read-only or disappear during a training
// run, and a run killed between and during epochs. A failed run says why and
// ends with a non-zero status; whatever stands under a final name is complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/params.hpp"
#include "net/weight_file.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

const std::string kProgram = QUORIN_PROGRAM;
const std::string kWeights = QUORIN_EXAMPLE_WEIGHTS;

struct Limits {
  long file_size = -1;          // bytes a file may grow to; -1 for no limit
  bool obey_permissions = false;  // also as root: without the capability that overrides them
};

// The program started in dir with its standard output and error in files.
class Started {
 public:
  Started(const std::vector<std::string>& args, const fs::path& dir, const Limits& limits = {})
      : out_(capture_.path() / "out"), err_(capture_.path() / "err") {
    pid_ = ::fork();
    if (pid_ != 0) return;
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (limits.file_size >= 0) {
      const rlimit limit{static_cast<rlim_t>(limits.file_size), static_cast<rlim_t>(limits.file_size)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Gone from the bounding set, the capability does not come back with exec.
    if (limits.obey_permissions && ::geteuid() == 0) ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Polls until done() holds or the program ends; whether done() held.
  bool until(const std::function<bool()>& done) {
    for (;;) {
      if (done()) return true;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return done();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  int kill_and_wait() {
    if (ended_ >= 0) return ended_;
    ::kill(pid_, SIGKILL);
    return wait();
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  TempDir capture_;
  fs::path out_, err_;
  pid_t pid_;
  int ended_ = -1;
};

// A training set on the example chains, QUORIN_NEPOCH epochs.
struct TrainingSetup {
  TempDir root;
  fs::path results() const { return root.path() / "out/test_rst$O$"; }
  fs::path snapshots() const { return root.path() / "out/WGT$O$"; }
  TrainingSetup() {
    testing::make_data_dir(root.path() / "data", {"1ii7A", "1ejgA", "1lcdA"}, {"1a8oA", "1adzA"});
    fs::create_directories(results());
    fs::create_directories(snapshots());
  }
  Started start(int epochs, const Limits& limits = {}) const {
    return Started({"/usr/bin/env", "QUORIN_DATA_ROOT=data", "QUORIN_TRAIN_OUT_ROOT=out",
                    "QUORIN_NEPOCH=" + std::to_string(epochs), kProgram, "train", "t"},
                   root.path(), limits);
  }
};

// A fraction as the report prints it: "%7.5f" of a number in [0, 1], or a NaN.
bool is_fraction(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  if (text == "nan" || text == "-nan") return true;
  return text.size() == 7 && std::isdigit(static_cast<unsigned char>(text[0])) && text[1] == '.' &&
         std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "net1=N(F) net2=N(F) N(N)" and a newline, nothing before or after.
bool is_report_line(const std::string& text) {
  int counts[4], used = -1;
  char first[16], second[16];
  const int fields = std::sscanf(text.c_str(), "net1=%d(%15[^)]) net2=%d(%15[^)]) %d(%d)%n", &counts[0], first,
                                 &counts[1], second, &counts[2], &counts[3], &used);
  return fields == 6 && used >= 0 && text.size() == static_cast<std::size_t>(used) + 1 && text.back() == '\n' &&
         is_fraction(first) && is_fraction(second);
}

// Every file under its final name (no leading dot) holds a whole output:
// result files one report line, snapshots every weight.
void expect_complete_outputs(const TrainingSetup& setup, const std::string& where) {
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(setup.results(), missing)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') continue;
    EXPECT_TRUE(is_report_line(read_file(entry.path()))) << where << ": result " << name;
  }
  for (const auto& entry : fs::directory_iterator(setup.snapshots(), missing)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') continue;
    auto params = std::make_unique<Params>();
    InputFile snapshot(entry.path().c_str());
    ASSERT_TRUE(snapshot.is_open());
    const WeightLoad load = loadWgt(snapshot, name.c_str(), *params);
    EXPECT_TRUE(load.ok) << where << ": snapshot " << load.problem;
  }
}

bool holds_temporary(const fs::path& dir) {
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(dir, missing))
    if (entry.path().filename().string()[0] == '.') return true;
  return false;
}

TEST(Faults, PredictionTableOnAFullDiskOrPastAFileSizeLimit) {
  TempDir dir;
  const std::string protein = std::string(QUORIN_REAL_DATA) + "1a8oA";
  Started full({kProgram, kWeights, "/dev/full"}, protein);
  EXPECT_EQ(full.wait(), 255);
  EXPECT_NE(full.err().find("cannot write /dev/full"), std::string::npos) << full.err();

  Started piped({"/bin/sh", "-c", "exec \"$0\" \"$1\" - >/dev/full", kProgram, kWeights}, protein);
  EXPECT_EQ(piped.wait(), 255);
  EXPECT_NE(piped.err().find("cannot write standard output"), std::string::npos) << piped.err();

  // The table of 70 residues takes about 2.6 kB.
  Started limited({kProgram, kWeights, (dir.path() / "table").string()}, protein, {1000});
  EXPECT_EQ(limited.wait(), 255);
  EXPECT_NE(limited.err().find("cannot write " + (dir.path() / "table").string()), std::string::npos)
      << limited.err();
  EXPECT_TRUE(fs::is_empty(dir.path())) << "neither the table nor a temporary file is left";
}

TEST(Faults, TrainingPastAFileSizeLimitStopsAtTheFirstSnapshot) {
  TrainingSetup setup;
  // Result files fit, a snapshot (about 1.8 MB) does not.
  Started run = setup.start(3, {100000});
  EXPECT_EQ(run.wait(), 1);
  EXPECT_NE(run.err().find("cannot write out/WGT$O$/t1: File too large"), std::string::npos) << run.err();
  EXPECT_TRUE(fs::exists(setup.results() / "t1"));
  EXPECT_FALSE(fs::exists(setup.snapshots() / "t1"));
  EXPECT_FALSE(holds_temporary(setup.snapshots()));
  expect_complete_outputs(setup, "file-size limit");
}

TEST(Faults, ReadOnlyOutputDirectories) {
  // Read-only from the start: refused before any epoch.
  {
    TrainingSetup setup;
    fs::permissions(setup.snapshots(), fs::perms::owner_read | fs::perms::owner_exec);
    Started probe({"/bin/sh", "-c", "touch 'out/WGT$O$/probe'"}, setup.root.path(), {-1, true});
    if (probe.wait() == 0) GTEST_SKIP() << "this system lets the test write into a read-only directory";
    Started run = setup.start(2, {-1, true});
    EXPECT_EQ(run.wait(), 1);
    EXPECT_NE(run.err().find("WGT$O$/ is not writable"), std::string::npos) << run.err();
    EXPECT_TRUE(fs::is_empty(setup.results()));
  }
  // Read-only once the first epoch is written.
  TrainingSetup setup;
  Started run = setup.start(30, {-1, true});
  ASSERT_TRUE(run.until([&] { return fs::exists(setup.snapshots() / "t1"); }));
  fs::permissions(setup.results(), fs::perms::owner_read | fs::perms::owner_exec);
  run.until([] { return false; });
  EXPECT_EQ(run.kill_and_wait(), 1);
  fs::permissions(setup.results(), fs::perms::owner_all);
  EXPECT_NE(run.err().find("cannot create a file beside out/test_rst$O$/t"), std::string::npos) << run.err();
  EXPECT_FALSE(fs::exists(setup.results() / "t30"));
  expect_complete_outputs(setup, "read-only");
}

TEST(Faults, OutputDirectoryRemovedDuringTraining) {
  TrainingSetup setup;
  Started run = setup.start(30);
  ASSERT_TRUE(run.until([&] { return fs::exists(setup.snapshots() / "t1"); }));
  // Moved away in one step: removing it file by file could race with the
  // run creating its next temporary file there.
  fs::rename(setup.snapshots(), setup.snapshots().string() + ".gone");
  run.until([] { return false; });
  EXPECT_EQ(run.kill_and_wait(), 1);
  // The directory may vanish before a snapshot's temporary file is made, or
  // while it is being written, before its rename.
  const std::string& err = run.err();
  EXPECT_TRUE(err.find("cannot create a file beside out/WGT$O$/t") != std::string::npos ||
              err.find("cannot rename out/WGT$O$/") != std::string::npos)
      << err;
  expect_complete_outputs(setup, "directory removed");
}

TEST(Faults, KilledBetweenAndDuringEpochs) {
  {
    TrainingSetup setup;
    Started run = setup.start(30);
    ASSERT_TRUE(run.until([&] { return fs::exists(setup.snapshots() / "t2"); }));
    EXPECT_EQ(run.kill_and_wait(), 128 + SIGKILL);
    EXPECT_TRUE(fs::exists(setup.results() / "t2"));
    expect_complete_outputs(setup, "killed between epochs");
  }
  // Killed while a snapshot is being written: its temporary file stays behind,
  // the final name does not appear.
  TrainingSetup setup;
  Started run = setup.start(30);
  const bool caught = run.until([&] { return holds_temporary(setup.snapshots()); });
  const int status = run.kill_and_wait();
  if (!caught) GTEST_SKIP() << "no snapshot was caught while being written";
  EXPECT_EQ(status, 128 + SIGKILL);
  expect_complete_outputs(setup, "killed while writing");
}

}  // namespace
}  // namespace quorin
