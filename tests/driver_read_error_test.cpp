// Reads that fail part-way through a list, a protein file or the weight file,
// met for real through the read seam: a training run stops with status 1 and
// keeps the epochs before complete, a prediction writes no table; every
// message names the file, the line reached and the system's reason. An
// interrupted read is tried again and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/workers.hpp"
#include "tests/read_faults.hpp"
#include "tests/run_util.hpp"
#include "tests/test_util.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::make_data_dir;
using testing::make_out_dirs;
using testing::read_file;
using testing::ReadFaults;
using testing::TempDir;

// The line that the byte at offset stands on, counted from 1.
long line_at(const fs::path& file, long offset) {
  const std::string text = read_file(file);
  long line = 1;
  for (long i = 0; i < offset; ++i) line += text[static_cast<size_t>(i)] == '\n';
  return line;
}

std::string reason(const fs::path& file, long offset) {
  return file.string() + ":" + std::to_string(line_at(file, offset)) + ": cannot read: Input/output error";
}

bool holds_files(const fs::path& dir) { return fs::exists(dir) && !fs::is_empty(dir); }

struct TrainingFault {
  const char* what;
  std::vector<std::string> train, test;
  const char* file;  // under the data directory
  long offset;
  int spared;         // readings of the file before the one that fails
  int epoch;          // the epoch it stops in
  const char* printed;  // standard output after the epochs written, up to the stop
};

void PrintTo(const TrainingFault& c, std::ostream* os) { *os << c.what; }

class TrainingReadError : public ::testing::TestWithParam<TrainingFault> {};

TEST_P(TrainingReadError, StopsTheRunAndKeepsTheEpochsBefore) {
  const TrainingFault& c = GetParam();
  TempDir root;
  make_data_dir(root.path() / "data", c.train, c.test);
  make_out_dirs(root.path() / "out");
  const fs::path file = root.path() / "data" / c.file;
  const ReadFaults faults = ReadFaults::failing(c.file, c.offset, c.spared);

  const testing::TrainOutput run = testing::train(root.path(), 3);

  EXPECT_EQ(run.status, 1);
  const std::string where = c.epoch > 0 ? "epoch " + std::to_string(c.epoch) + ": " : "";
  const std::string kept = c.epoch > 1 ? " (the outputs of epochs 1 to 1 are complete)" : "";
  EXPECT_EQ(run.err, std::string(variant::kProgramName) + ": " + where + reason(file, c.offset) +
                         "; training stopped" + kept + "\n");
  // Epoch 1 in full when it was written: its report line is its result file.
  const std::string written =
      c.epoch > 1 ? "1===\nRepeat1: 1 proteins\n" + read_file(root.path() / "out/test_rst$O$/t1") : "";
  EXPECT_EQ(run.out, written + c.printed);
  EXPECT_EQ(holds_files(root.path() / "out/test_rst$O$"), c.epoch > 1);
  EXPECT_EQ(fs::exists(root.path() / "out/WGT$O$/t1"), c.epoch > 1);
  EXPECT_FALSE(fs::exists(root.path() / "out/WGT$O$/t2"));
}

const std::vector<std::string> kTenTimes(10, "1ii7A");

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainingReadError,
    ::testing::Values(
        // "1ii7A\n" ten times: the read fails four bytes into line 7.
        TrainingFault{"training_list", kTenTimes, {"1a8oA"}, "bin/list_train5527", 40, 0, 0, ""},
        TrainingFault{"training_protein_in_epoch_2", {"1ii7A"}, {"1a8oA"}, "1ii7A/profw", 100, 2, 2, "2===\n"},
        TrainingFault{"test_protein", {"1ii7A"}, {"1a8oA"}, "1a8oA/sec.dat", 60, 0, 1,
                      "1===\nRepeat1: 1 proteins\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A read that fails in the middle of a pass, on any thread count: the
// threads may have read proteins after it already, but the run stops right
// there with the outputs of reading in order, and nothing of the proteins
// after it is printed (a protein with a missing file after it would print).
struct MidListFault {
  const char* what;
  const char* file;  // under the data directory
  long offset;
  int spared;       // readings of the file before the one that fails
  int before;       // messages of "nomtx" printed before the stop
  bool repeat_line;  // the first epoch's "Repeat" line is printed
};

void PrintTo(const MidListFault& c, std::ostream* os) { *os << c.what; }

class MidListReadError : public ::testing::TestWithParam<MidListFault> {};

TEST_P(MidListReadError, StopsWhereReadingInOrderStopsOnEveryThreadCount) {
  const MidListFault& c = GetParam();
  TempDir root;
  const fs::path data = root.path() / "data";
  make_data_dir(data, {"1ii7A", "nomtx", "1ejgA", "1lcdA", "nomtx"}, {"1a8oA", "nomtx", "1adzA", "nomtx"});
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1adzA", data / "nomtx");
  fs::remove(data / "nomtx/mtx");
  const std::string d = data.string() + "/";
  const std::string nomtx = "cannot open file " + d + "nomtx/mtx\nskipping nomtx: cannot open " + d + "nomtx/mtx\n";
  std::string printed = "1===\n";
  for (int k = 0; k < c.before; ++k) {
    if (c.repeat_line && k == 4) printed += "Repeat1: 5 proteins\n";
    printed += nomtx;
  }
  const int saved = workers::thread_count();
  for (int threads : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    fs::remove_all(root.path() / "out");
    make_out_dirs(root.path() / "out");
    workers::set_thread_count(threads);
    const ReadFaults faults = ReadFaults::failing(c.file, c.offset, c.spared);
    const testing::TrainOutput run = testing::train(root.path(), 2);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(variant::kProgramName) + ": epoch 1: " + reason(data / c.file, c.offset) +
                           "; training stopped\n");
    EXPECT_EQ(run.out, printed);
    EXPECT_FALSE(holds_files(root.path() / "out/test_rst$O$"));
  }
  workers::set_thread_count(saved);
}

// Training list: "1ii7A\nnomtx\n1ejgA\n..."; offset 14 stands inside "1ejgA".
// It is read once to count it, then once per pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidListReadError,
    ::testing::Values(MidListFault{"first_stage_protein", "1ejgA/profw", 3000, 0, 1, false},
                      MidListFault{"second_stage_protein", "1ejgA/profw", 3000, 1, 3, false},
                      MidListFault{"test_protein", "1adzA/sec.dat", 60, 0, 5, true},
                      MidListFault{"first_stage_list", "bin/list_train5527", 14, 1, 1, false},
                      MidListFault{"second_stage_list", "bin/list_train5527", 14, 2, 3, false},
                      MidListFault{"test_list", "bin/list_test625", 14, 1, 5, true}),
    [](const auto& info) { return std::string(info.param.what); });

struct PredictionFault {
  const char* what;
  const char* file;  // in the protein's directory, or "weights"
  long offset;
  const char* before;  // what the message says before the reason
};

void PrintTo(const PredictionFault& c, std::ostream* os) { *os << c.what; }

class PredictionReadError : public ::testing::TestWithParam<PredictionFault> {};

TEST_P(PredictionReadError, WritesNoTable) {
  const PredictionFault& c = GetParam();
  TempDir dir;
  const fs::path protein = dir.path() / "p";
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1a8oA", protein);
  fs::copy_file(QUORIN_EXAMPLE_WEIGHTS, dir.path() / "weights");
  const bool weights = std::string(c.file) == "weights";
  const fs::path file = weights ? dir.path() / "weights" : protein / c.file;
  const ReadFaults faults = ReadFaults::failing(weights ? "weights" : std::string("p/") + c.file, c.offset);

  const testing::PredictOutput run =
      testing::predict(dir.path() / "weights", (dir.path() / "table").string(), protein.string() + "/");

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string(variant::kProgramName) + ": " + c.before + reason(file, c.offset) + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "table"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PredictionReadError,
    ::testing::Values(PredictionFault{"mtx", "mtx", 2000, "cannot predict: "},
                      // A file that feeds no network stops the prediction all the same.
                      PredictionFault{"pssm", "pssm.txt", 1000, "cannot predict: "},
                      PredictionFault{"weights", "weights", 100000, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PredictionReadError, InterruptedReadsChangeNothing) {
  TempDir dir;
  const std::string protein = std::string(QUORIN_REAL_DATA) + "1a8oA/";
  const testing::PredictOutput whole =
      testing::predict(QUORIN_EXAMPLE_WEIGHTS, (dir.path() / "whole").string(), protein);
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const std::string& name : {"weights/" + std::string(variant::kProgramName) + ".wgt", std::string("freqccwG")}) {
    const ReadFaults faults = ReadFaults::interrupting(name);
    const testing::PredictOutput run =
        testing::predict(QUORIN_EXAMPLE_WEIGHTS, (dir.path() / "table").string(), protein);
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_GT(faults.faults(), 0) << name;
    EXPECT_TRUE(read_file(dir.path() / "table") == read_file(dir.path() / "whole")) << name;
  }
}

}  // namespace
}  // namespace quorin
