// Writing and reading the weight file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "net/weight_file.hpp"
#include "tests/read_faults.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

constexpr bool kQuorin3 = variant::kProgram == Program::quorin3;

using testing::TempDir;
using testing::write_file;

// The first block of the file: w1 without its stored padding.
WeightMatrix<float> w1_of(Params& p) { return weight_matrices(p)[0]; }

// Writes all weights as the training run writes its snapshots; the caller
// checks the stream for errors and closes it.
void saveWgt(std::FILE* stream, const Params& p) {
  format_weights(p, [stream](const char* line, std::size_t length) { std::fwrite(line, 1, length, stream); });
}

std::string saved(const Params& p) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  saveWgt(f, p);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

// Loads text as a weight file named "weights" (the name its messages give).
WeightLoad load_text(const std::string& text, Params& p) {
  TempDir dir;
  write_file(dir.path() / "weights", text);
  InputFile file((dir.path() / "weights").c_str());
  return loadWgt(file, "weights", p);
}

std::string lines(long n, const char* value = "0.5") {
  std::string text;
  for (long k = 0; k < n; ++k) text.append(value).append("\n");
  return text;
}

TEST(SaveWgt, FormatsEveryWeightWithSixDecimals) {
  auto p = std::make_unique<Params>();
  p->w1[0][0] = -0.0123456f;
  p->w1[0][1] = 0.1f;
  p->w1[0][2] = -0.0000004f;
  p->w1[0][3] = 1234567.0f;
  p->w2[0][0] = 2.5f;   // first w2 line follows the whole w1 block
  p->v2[39][2] = -1.0f;  // the very last line
  const std::string text = saved(*p);
  const std::string head = "-0.012346\n0.100000\n-0.000000\n1234567.000000\n0.000000\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  long count = 0;
  for (char c : text) count += c == '\n';
  EXPECT_EQ(count, kQuorin3 ? 161970 : 181770);
  EXPECT_EQ(count, kWeightCount);
  size_t w2_line = static_cast<size_t>(NIN) * NHID;
  size_t at = 0;
  for (size_t k = 0; k < w2_line; ++k) at = text.find('\n', at) + 1;
  EXPECT_EQ(text.substr(at, 9), "2.500000\n");
  EXPECT_EQ(text.substr(text.size() - 10), "-1.000000\n");
}

// The lines are printf's "%f" to the character: for values where six
// decimals round a tie or a carry, for the extremes of single precision and
// for random bit patterns of every finite magnitude.
TEST(SaveWgt, LinesAreThoseOfPrintf) {
  auto p = std::make_unique<Params>();
  const float chosen[] = {0.0f,       -0.0f,         0.0000005f,      -0.0000005f,      0.0000015f,  0.9999995f,
                          9.9999995f, 0.1234565f,    1.0e-45f,        -1.17549435e-38f, 3.4028235e38f, -3.4028235e38f,
                          0.5f,       -2.5000005f,   999999.9375f,    16777216.0f,      0.125f,      -0.0625f};
  std::mt19937 rng(11);
  WeightMatrix<float> w1 = w1_of(*p);
  for (int k = 0; k < w1.count(); ++k) {
    if (k < static_cast<int>(std::size(chosen))) {
      w1[k] = chosen[k];
      continue;
    }
    std::uint32_t bits;
    do bits = static_cast<std::uint32_t>(rng());
    while ((bits & 0x7f800000u) == 0x7f800000u);  // no infinities or NaNs: a run stops before writing them
    std::memcpy(&w1[k], &bits, sizeof bits);
  }
  std::string want;
  char line[64];
  for (const auto& matrix : weight_matrices(*p))
    for (int k = 0; k < matrix.count(); ++k)
      want.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%f\n", double{matrix[k]})));
  EXPECT_EQ(saved(*p), want);
}

TEST(LoadWgt, RoundTripWithinHalfAMillionthAndMomentaCleared) {
  auto p = std::make_unique<Params>();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.1f, 0.1f);
  for (int k = 0; k < NIN * NHID; ++k) w1_of(*p)[k] = u(rng);
  p->v1[74][39] = 0.0000004f;  // smaller than the printed precision
  auto back = std::make_unique<Params>();
  back->Dw1[1][1] = back->Dv2[2][2] = 9.0f;
  back->dw1[1][1] = 9.0f;
  ASSERT_TRUE(load_text(saved(*p), *back).ok);
  for (int k = 0; k < NIN * NHID; ++k)
    ASSERT_NEAR(w1_of(*back)[k], w1_of(*p)[k], 0.5e-6 + 1e-8) << k;
  EXPECT_EQ(back->v1[74][39], 0.0f);
  EXPECT_EQ(back->Dw1[1][1], 0.0f);
  EXPECT_EQ(back->Dv2[2][2], 0.0f);
  EXPECT_EQ(back->dw1[1][1], 9.0f) << "accumulators are not the loader's";
}

TEST(LoadWgt, AnyWhiteSpaceAndAnyDecimalNotation) {
  auto one = std::make_unique<Params>(), other = std::make_unique<Params>();
  std::string spaced, line_per_value;
  for (long k = 0; k < kWeightCount; ++k) {
    spaced += (k % 3 == 0 ? "1.5e-2" : k % 3 == 1 ? "-.25" : "3");
    spaced += (k % 5 == 0 ? "\t" : " ");
    line_per_value += (k % 3 == 0 ? "0.015000" : k % 3 == 1 ? "-0.250000" : "3.000000");
    line_per_value += k % 7 == 0 ? "\r\n\n" : "\n";
  }
  ASSERT_TRUE(load_text(spaced, *one).ok);
  ASSERT_TRUE(load_text(line_per_value, *other).ok);
  EXPECT_EQ(std::memcmp(one->w1, other->w1, sizeof one->w1), 0);
  EXPECT_EQ(std::memcmp(one->v2, other->v2, sizeof one->v2), 0);
  EXPECT_EQ(one->w1[0][0], 0.015f);
  EXPECT_EQ(one->w1[0][1], -0.25f);
}

TEST(LoadWgt, RefusesFilesThatCannotHoldThisProgramsWeights) {
  const long other = kQuorin3 ? 181770 : 161970;
  const char* other_name = kQuorin3 ? "quorin6" : "quorin3";
  const struct {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "expected " + std::to_string(kWeightCount) + " weights for " + variant::kProgramName + ", found 0"},
      {"one short", lines(kWeightCount - 1), "found " + std::to_string(kWeightCount - 1)},
      {"one extra", lines(kWeightCount + 1), "found " + std::to_string(kWeightCount + 1)},
      {"other program", lines(other), std::string("this looks like a ") + other_name + " weight file"},
      {"text", lines(10) + "0.1\nweights\n" + lines(kWeightCount), "weights:12: expected a number, found \"weights\""},
      {"trailing junk", lines(3) + "0.5x\n", "weights:4: expected a number, found \"0.5x\""},
      // 16383 lines of 4 bytes: the word starts 4 bytes before the end of the
      // first 64 KiB block that the file is read in.
      {"cut by a block", lines(16383) + "abcdefgh\n", "weights:16384: expected a number, found \"abcdefgh\""},
      {"nan", lines(5) + "nan\n" + lines(kWeightCount - 6), "weights:6: weight 6 is not a finite number"},
      {"inf", lines(kWeightCount - 1) + "-inf\n", "is not a finite number (\"-inf\")"},
      {"overflow", "1e39\n" + lines(kWeightCount - 1), "weights:1: weight 1 is not a finite number"},
  };
  for (const auto& c : cases) {
    auto p = std::make_unique<Params>();
    const WeightLoad result = load_text(c.text, *p);
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_NE(result.problem.find(c.message), std::string::npos) << c.what << ": " << result.problem;
    EXPECT_EQ(result.problem.rfind("weights", 0), 0u) << "message names the file: " << result.problem;
  }
}

// A read that fails part-way, and one interrupted now and then: the first
// refuses the file with the line it reached, the second reads it whole.
TEST(LoadWgt, ReadErrorsRefuseTheFileAndInterruptedReadsAreTriedAgain) {
  TempDir dir;
  const std::string text = lines(kWeightCount, "0.250000");
  write_file(dir.path() / "weights", text);
  const std::string path = (dir.path() / "weights").string();
  auto p = std::make_unique<Params>();
  {
    // 9 bytes a line: the read fails three bytes into line 1001.
    const testing::ReadFaults faults = testing::ReadFaults::failing("weights", 9000 + 3);
    InputFile file(path.c_str());
    const WeightLoad result = loadWgt(file, path.c_str(), *p);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.problem, path + ":1001: cannot read: Input/output error");
  }
  const testing::ReadFaults faults = testing::ReadFaults::interrupting("weights");
  InputFile file(path.c_str());
  const WeightLoad result = loadWgt(file, path.c_str(), *p);
  EXPECT_TRUE(result.ok) << result.problem;
  EXPECT_GT(faults.faults(), 0);
  EXPECT_EQ(p->v2[NHID2 - 1][2], 0.25f);
}

}  // namespace
}  // namespace quorin
