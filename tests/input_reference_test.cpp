// The readers against the plain reference readers, on the example chains and
// on thousands of damaged variants of them: the same protein record byte for
// byte, the same result, the same messages and count, and the same problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures/input/feature_files.hpp"
#include "input/input_file.hpp"
#include "input/line_reader.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"
#include "input/text_scan.hpp"
#include "tests/reader_comparison.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

using namespace input_files;

#ifdef QUORIN_SHORT_TESTS
constexpr int kDamagedFiles = 300;
#else
constexpr int kDamagedFiles = 2000;
#endif

using testing::compare_readers;
using testing::kReaderPairs;
using testing::ReaderPair;
using testing::ReaderSide;

// Reads path with both readers of the pair and tells what differs.
::testing::AssertionResult read_the_same(const ReaderPair& pair, const std::string& path, ReaderSide& fast,
                                         ReaderSide& plain) {
  const std::string differs = compare_readers(pair, path, fast, plain);
  if (differs.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << pair.name << " " << path << ": " << differs << " (problem \""
                                       << fast.ctx.problem << "\", Len " << fast.protein().Len << ", plain "
                                       << plain.protein().Len << ")";
}

// The chains of the examples, shortest first.
std::vector<std::filesystem::path> example_chains() {
  std::vector<std::pair<std::uintmax_t, std::filesystem::path>> sized;
  for (const auto& entry : std::filesystem::directory_iterator(QUORIN_REAL_DATA))
    if (std::filesystem::exists(entry.path() / "mtx"))
      sized.emplace_back(std::filesystem::file_size(entry.path() / "mtx"), entry.path());
  std::sort(sized.begin(), sized.end());
  std::vector<std::filesystem::path> chains;
  for (const auto& [size, path] : sized) chains.push_back(path);
  return chains;
}

// Chain after chain into the same records, as a run reads them: rows that a
// shorter chain does not reach keep what a longer one left.
TEST(ReferenceReaders, ExampleChainsReadTheSame) {
  const auto chains = example_chains();
  ASSERT_GE(chains.size(), 51u);
  ReaderSide fast, plain;
  for (const auto& chain : chains)
    for (const ReaderPair& reader : kReaderPairs)
      ASSERT_TRUE(read_the_same(reader, (chain / reader.name).string(), fast, plain));
}

// Ways to damage a file, each as a formatted scan would meet it in the wild.
class Damage {
 public:
  explicit Damage(std::mt19937_64& random) : random_(random) {}

  std::string apply(std::string text) {
    const int steps = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < steps; ++i) text = once(std::move(text));
    return text;
  }

 private:
  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }
  size_t place(const std::string& text) { return pick(text.size() + 1); }
  // Start of the line that holds byte at, and the end of that line.
  static size_t line_begin(const std::string& text, size_t at) {
    const size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }
  static size_t line_end(const std::string& text, size_t at) {
    const size_t nl = text.find('\n', at);
    return nl == std::string::npos ? text.size() : nl + 1;
  }

  std::string once(std::string text) {
    static const char kBytes[] = {'\0', '\r', '\n', ' ', '\t', '\v', 'x', '-', '+', '.', 'e', 'E',
                                  '0',  '1',  '5',  '9', 'i',  'n',  'A', '#', '\x80'};
    static const char* const kNumbers[] = {
        "1e5", "0x1p3", "inf", "-inf", "nan", "-nan", "nan(12)", "1e39", "-1e39", "1e-50", "1e-40", "+5", ".5",
        "5.", "-", ".", "12345678901234567890", "0.12345678901", "16777217", "3.4028236e38", "0.1e", "1.5abc",
        "-0", "007", "99999999999999999999", "-1", "4000", "3999", "0", "2"};
    const size_t at = place(text);
    switch (pick(9)) {
      case 0:  // cut short
        text.resize(at);
        break;
      case 1:  // one byte changed
        if (at < text.size()) text[at] = kBytes[pick(sizeof kBytes)];
        break;
      case 2:  // one byte inserted
        text.insert(at, 1, kBytes[pick(sizeof kBytes)]);
        break;
      case 3:  // a line dropped
        text.erase(line_begin(text, at), line_end(text, at) - line_begin(text, at));
        break;
      case 4: {  // a line doubled
        const size_t begin = line_begin(text, at);
        text.insert(begin, text.substr(begin, line_end(text, at) - begin));
        break;
      }
      case 5: {  // a field replaced by another number or by no number
        size_t begin = at;
        while (begin > 0 && !is_blank(text[begin - 1])) --begin;
        size_t end = at;
        while (end < text.size() && !is_blank(text[end])) ++end;
        text.replace(begin, end - begin, kNumbers[pick(std::size(kNumbers))]);
        break;
      }
      case 6: {  // CRLF line ends from here on
        for (size_t i = text.find('\n', at); i != std::string::npos; i = text.find('\n', i + 2)) text.insert(i, "\r");
        break;
      }
      case 7:  // trailing blanks, or a last line without its line feed
        if (!text.empty() && text.back() == '\n')
          text.pop_back();
        else
          text += " \t\n";
        break;
      default:  // the first line replaced
        text.replace(0, line_end(text, 0), std::string(kNumbers[pick(std::size(kNumbers))]) + "\n");
        break;
    }
    return text;
  }

  std::mt19937_64& random_;
};

// Both records first read a well-formed file of another chain, so that
// whatever a damaged file leaves alone holds values of an earlier protein.
// The damaged files come from the shorter chains, to keep the cases quick.
TEST(ReferenceReaders, DamagedFilesReadTheSame) {
  const auto chains = example_chains();
  ASSERT_GE(chains.size(), 51u);
  Scratch scratch;
  std::mt19937_64 random(8);
  ReaderSide fast, plain;
  int failures = 0;
  int refused = 0;
  for (int n = 0; n < kDamagedFiles && failures < 5; ++n) {
    const ReaderPair& reader = kReaderPairs[n % std::size(kReaderPairs)];
    const auto& earlier = chains[random() % chains.size()];
    const auto& source = chains[random() % 20];
    ASSERT_TRUE(read_the_same(reader, (earlier / reader.name).string(), fast, plain));
    // "sec.dat" takes its record count from Len, which damage may not reach.
    if (reader.fast == Read_sec) fast.protein().Len = plain.protein().Len = static_cast<int>(random() % 200);
    Damage damage(random);
    const std::string path = scratch.file("damaged", damage.apply(testing::read_file(source / reader.name)));
    const ::testing::AssertionResult same = read_the_same(reader, path, fast, plain);
    refused += fast.ctx.damaged;
    if (!same) {
      ++failures;
      ADD_FAILURE() << "case " << n << " (" << source.filename() << "): " << same.message();
      std::filesystem::copy_file(path, ::testing::TempDir() + "quorin_damaged_" + std::to_string(n),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // The damage must reach the readers' checks, not only their values.
  EXPECT_GT(refused, kDamagedFiles / 2) << "too few damaged files were refused";
  std::printf("%d of %d damaged files refused\n", refused, kDamagedFiles);
}

// Files and lines far larger than a typical protein's, so that lines cross
// the reads of the file in blocks, and a line longer than the buffer.
TEST(ReferenceReaders, LargeFilesAndVeryLongLinesReadTheSame) {
  Scratch scratch;
  ReaderSide fast, plain;
  for (int k = 0; k < 5; ++k) {
    const ReaderPair& reader = kReaderPairs[k];
    const FeatureKind kind = static_cast<FeatureKind>(k);
    for (const Style& style : {Style::seeded(3), Style::seeded(4).long_row(1 << 20),
                               Style::seeded(5).crlf_with_trailing(" ").long_row(300001)}) {
      const std::string path = scratch.file(reader.name, feature_text(kind, MAX_RESIDUES, style));
      ASSERT_TRUE(read_the_same(reader, path, fast, plain));
      ASSERT_EQ(fast.protein().Len, MAX_RESIDUES) << reader.name;
    }
  }
  std::string labels;
  for (int r = 1; r <= MAX_RESIDUES; ++r) labels += std::to_string(r) + " A " + "241"[r % 3] + "\n";
  fast.protein().Len = plain.protein().Len = MAX_RESIDUES;
  ASSERT_TRUE(read_the_same(testing::kLabelPair, scratch.file("sec.dat", labels), fast, plain));
}

// "pssm.txt" scores of every shape, each three characters from the ones that
// make up numbers and their neighbours, with the next score as what follows.
TEST(ReferenceReaders, PssmScoresOfEveryShapeReadTheSame) {
  static const char kCharacters[] = {' ', ' ', ' ', '\t', '-', '+', '0', '1', '7', '9', '.', 'e', 'E', 'x', 'a', '\r', '\0'};
  Scratch scratch;
  ReaderSide fast, plain;
  std::mt19937_64 random(3);
  for (int file = 0; file < 4; ++file) {
    std::string text = "\nmatrix\n   A  R\n";
    for (int r = 1; r <= 2000; ++r) {
      text += "   12 W   ";
      for (int k = 0; k < 60; ++k) text += kCharacters[random() % sizeof kCharacters];
      text += "   5 0.41\n";
    }
    ASSERT_TRUE(read_the_same(kReaderPairs[0], scratch.file("pssm.txt", text), fast, plain));
  }
}

// A directory opens but cannot be read: every reader meets a read error.
TEST(ReferenceReaders, UnreadableFileReadsTheSame) {
  Scratch scratch;
  ReaderSide fast, plain;
  for (const ReaderPair& reader : kReaderPairs) {
    const std::string path = scratch.missing(reader.name);
    std::filesystem::create_directory(path);
    fast.protein().Len = plain.protein().Len = 3;
    ASSERT_TRUE(read_the_same(reader, path, fast, plain));
    EXPECT_EQ(fast.ctx.problem, path + ":1: cannot read: Is a directory");
  }
}

// Line ends straddling the end of a block, at every alignment: lines of
// three bytes, "a\r\n", after a first line of one to three bytes.
TEST(LineReader, CrlfAcrossBlocksIsOneLineEnd) {
  Scratch scratch;
  for (const char* first : {"\n", "x\n", "xy\n"}) {
    std::string text = first;
    for (int i = 0; i < 400000; ++i) text += "a\r\n";
    const std::string path = scratch.file("crlf", text);
    InputFile file(path.c_str());
    ASSERT_TRUE(file.is_open());
    ReadContext ctx;
    LineReader lines(file, path.c_str(), ctx);
    ASSERT_TRUE(lines.next());
    int read = 0;
    while (lines.next()) {
      ASSERT_EQ(std::string(lines.text(), lines.size()), "a") << "line " << lines.line_number();
      ASSERT_TRUE(lines.ended_with_newline());
      ++read;
    }
    EXPECT_EQ(read, 400000);
    EXPECT_EQ(std::string(lines.text()), "a");  // the last line stays after the end
  }
}

struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;  // as read, with "+" after a line closed by a line feed
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineEnds : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineEnds, SplitLikeTheFormattedReads) {
  Scratch scratch;
  const LineCase& c = GetParam();
  const std::string path = scratch.file("lines", c.text);
  InputFile file(path.c_str());
  ASSERT_TRUE(file.is_open());
  ReadContext ctx;
  LineReader lines(file, path.c_str(), ctx);
  std::vector<std::string> read;
  while (lines.next()) read.push_back(std::string(lines.text(), lines.size()) + (lines.ended_with_newline() ? "+" : ""));
  EXPECT_EQ(read, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEnds,
    ::testing::Values(LineCase{"empty", "", {}}, LineCase{"one_lf", "\n", {"+"}},
                      LineCase{"last_without_lf", "a\nb", {"a+", "b"}},
                      // Only a carriage return before a line feed is a line end.
                      LineCase{"crlf", "a\r\nb\r\n", {"a+", "b+"}}, LineCase{"cr_last", "a\r", {"a\r"}},
                      LineCase{"cr_inside", "a\rb\n", {"a\rb+"}}, LineCase{"crcrlf", "a\r\r\n", {"a\r+"}},
                      LineCase{"lone_cr_line", "\r\n\r\n", {"+", "+"}},
                      // A zero byte stays in the line.
                      LineCase{"zero_byte", std::string("a\nb\0c\n", 6), {"a+", std::string("b\0c+", 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorin
