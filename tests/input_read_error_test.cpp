// Reads that fail part-way through a file: every reader tells them from the
// end of the file, naming the file, the line it had reached and the system's
// reason, and an interrupted read is tried again.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "fixtures/input/feature_files.hpp"
#include "input/readers.hpp"
#include "tests/read_faults.hpp"
#include "tests/reader_comparison.hpp"

namespace quorin {
namespace {

using namespace input_files;
using testing::kReaderPairs;
using testing::ReaderPair;
using testing::ReadFaults;

constexpr int kResidues = 40;
constexpr int kFailingLine = 10;

// A well-formed file of the pair's kind, "sec.dat" too.
std::string well_formed(const ReaderPair& pair) {
  if (pair.fast != Read_sec) return feature_text(pair.kind, kResidues, Style::seeded(1));
  std::string labels;
  for (int r = 1; r <= kResidues; ++r) labels += std::to_string(r) + " A " + "241"[r % 3] + "\n";
  return labels;
}

// Where line n (from 1) of text begins.
long offset_of_line(const std::string& text, int n) {
  size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  return static_cast<long>(at);
}

class ReadError : public ::testing::TestWithParam<ReaderPair> {};

TEST_P(ReadError, NamesTheFileTheLineReachedAndTheReason) {
  const ReaderPair& pair = GetParam();
  Scratch scratch;
  const std::string text = well_formed(pair);
  const std::string path = scratch.file(pair.name, text);
  auto protein = std::make_unique<Protein>();
  protein->Len = kResidues;  // the record count of "sec.dat"
  ReadContext ctx;
  // Three bytes into the line: what comes before it arrives, then the read fails.
  const ReadFaults faults = ReadFaults::failing(pair.name, offset_of_line(text, kFailingLine) + 3);

  EXPECT_EQ(pair.fast(path.c_str(), *protein, ctx), 0);

  EXPECT_EQ(faults.faults(), 1);
  EXPECT_EQ(ctx.read_error, EIO);
  EXPECT_TRUE(ctx.damaged);
  EXPECT_EQ(ctx.problem, path + ":" + std::to_string(kFailingLine) + ": cannot read: Input/output error");
}

TEST_P(ReadError, InterruptedReadsAreTriedAgain) {
  const ReaderPair& pair = GetParam();
  Scratch scratch;
  const std::string path = scratch.file(pair.name, well_formed(pair));
  auto whole = std::make_unique<Protein>(), interrupted = std::make_unique<Protein>();
  whole->Len = interrupted->Len = kResidues;
  ReadContext ctx;
  ASSERT_EQ(pair.fast(path.c_str(), *whole, ctx), 0);
  ASSERT_FALSE(ctx.damaged) << ctx.problem;

  const ReadFaults faults = ReadFaults::interrupting(pair.name);
  EXPECT_EQ(pair.fast(path.c_str(), *interrupted, ctx), 0);

  EXPECT_GT(faults.faults(), 0);
  EXPECT_FALSE(ctx.damaged) << ctx.problem;
  EXPECT_TRUE(same_bytes(whole.get(), interrupted.get(), sizeof(Protein)));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadError, ::testing::ValuesIn(kReaderPairs),
                         [](const auto& info) { return std::string(info.param.fast == Read_pssm ? "pssm"
                                                                   : info.param.fast == Read_sec  ? "secdat"
                                                                                                  : info.param.name); });

}  // namespace
}  // namespace quorin
