// The readers against the plain reference readers, on the example chains and
// on thousands of damaged variants of them: the same protein record byte for
// byte, the same result, the same messages and count, and the same problem
// unless damage that only the readers look for (a test-side plain check
// finds it) comes first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/input/feature_files.hpp"
#include "input/line_reader.hpp"
#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"
#include "input/reference_readers.hpp"
#include "input/text_scan.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

using namespace input_files;

#ifdef QUORIN_SHORT_TESTS
constexpr int kDamagedFiles = 300;
#else
constexpr int kDamagedFiles = 2000;
#endif

struct ReaderPair {
  const char* name;  // the file it reads
  Reader fast;
  Reader plain;
};

// In the fixed read order, "sec.dat" last.
constexpr ReaderPair kReaders[] = {
    {"pssm.txt", Read_pssm, reference::Read_pssm}, {"mtx", Read_mtx, reference::Read_mtx},
    {"freqccw", Read_freq, reference::Read_freq},  {"profw", Read_prof, reference::Read_prof},
    {"freqccwG", Read_freqG, reference::Read_freqG}, {"sec.dat", Read_sec, reference::Read_sec}};

// One reader's view of the world: the record it fills and its context,
// printing into a file of its own.
struct Side {
  Side() : protein(std::make_unique<Protein>()), messages(std::tmpfile(), std::fclose) {
    ctx.messages = messages.get();
  }
  std::string printed() {
    std::fflush(messages.get());
    std::rewind(messages.get());
    std::string text;
    for (int c; (c = std::fgetc(messages.get())) != EOF;) text.push_back(static_cast<char>(c));
    std::rewind(messages.get());
    return text;
  }
  std::unique_ptr<Protein> protein;
  ReadContext ctx;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages;
};

// ---------------------------------------------------- damage the plain readers do not look for

// The file's lines as the readers split them: line feeds end lines, a
// carriage return before a line feed belongs to the line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> tokens_of(const std::string& line) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < line.size();) {
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// A token strtof converts whole into a finite single-precision number.
bool finite_number(const std::string& token, float& value) {
  char* end = nullptr;
  value = std::strtof(token.c_str(), &end);
  return end == token.c_str() + token.size() && std::isfinite(value);
}

// The first line of a file of the given kind on which damage stands that the
// plain readers let pass: a zero byte, a number that is not wholly a finite
// number, a field count unlike the first row's, a residue number that does
// not follow the row before, data past the count. Line 0 when there is none.
// Where the plain readers find damage on an earlier line, or on the same one,
// theirs is the first problem (the rows after it are never judged), except
// for a zero byte in a row, which is named instead of the fields it cut off.
struct NewDamage {
  long line = 0;
  bool zero_byte = false;
};

NewDamage first_new_damage(const std::string& name, const std::string& text, int len_before) {
  if (name == "pssm.txt") return {};
  if (name == "sec.dat") {
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    auto line_at = [&](const char* at) { return 1 + std::count(begin, at, '\n'); };
    const char* p = begin;
    long expected = 0;
    bool expected_none = false;  // after the largest number nothing can follow
    for (int r = 1, records = 0; r <= len_before; ++r) {
      const char* q = p;
      long number;
      if (!reference::scan_int(q, number)) return {};
      const char* after_number = q;
      if (!scan_word(q) || *(q = skip_blanks(q)) == '\0') return {};  // the plain reader's damage
      if (!is_blank(*after_number) && *after_number != '\0') return {line_at(skip_blanks(p))};
      if (records++ > 0 && (expected_none || number != expected)) return {line_at(skip_blanks(p))};
      expected_none = number == LONG_MAX;
      expected = expected_none ? number : number + 1;
      p = q + 1;
    }
    const char* rest = skip_blanks(p);
    return {rest != end ? line_at(rest) : 0};
  }
  const bool mtx = name == "mtx";
  const int ncol = name == "freqccwG" ? 21 : 20;
  const int first_row = mtx ? 15 : 2;  // line numbers from 1
  const std::vector<std::string> lines = lines_of(text);
  if (lines.empty()) return {};
  const char* p = lines[0].c_str();
  long count;
  if (!reference::scan_int(p, count) || count < 0 || count > MAX_RESIDUES) return {};
  int fields_before = -1;
  float number_before = 0.0f;
  for (int r = 1; r <= count; ++r) {
    const size_t at = static_cast<size_t>(first_row - 1 + r - 1);
    if (at >= lines.size()) return {};  // the file ends early: the plain reader's damage
    const std::string& line = lines[at];
    const long line_number = static_cast<long>(at) + 1;
    if (line.find('\0') != std::string::npos) return {line_number, true};
    const std::vector<std::string> tokens = tokens_of(line);
    float residue_number = 0.0f;
    for (size_t f = 1; f <= tokens.size(); ++f) {
      const bool numeric = mtx ? f <= 23 : (f == 1 || (f >= 3 && f <= static_cast<size_t>(3 + ncol)));
      float value;
      if (numeric && !finite_number(tokens[f - 1], value)) return {line_number};
      if (f == 1) residue_number = value;
    }
    if (r > 1 && static_cast<int>(tokens.size()) != fields_before) return {line_number};
    if (!mtx && r > 1 && residue_number != number_before + 1.0f) return {line_number};
    fields_before = static_cast<int>(tokens.size());
    number_before = residue_number;
  }
  const size_t after = static_cast<size_t>(mtx ? std::max(14L, 14 + count) : 1 + count);
  for (size_t at = after; at < lines.size(); ++at)
    if (!std::all_of(lines[at].begin(), lines[at].end(), is_blank)) return {static_cast<long>(at) + 1};
  return {};
}

// The line a problem names ("path:LINE: ..."), 0 for one that names none.
long line_of_problem(const std::string& path, const std::string& problem) {
  if (problem.compare(0, path.size(), path) != 0 || problem.size() <= path.size() + 1 || problem[path.size()] != ':')
    return 0;
  return std::strtol(problem.c_str() + path.size() + 1, nullptr, 10);
}

// Reads path with both readers of the pair, each into its own record (which
// must hold the same before), and compares everything they leave. What they
// store must be the same; the verdict is the plain reader's, unless damage
// that only the readers look for stands on an earlier line.
::testing::AssertionResult read_the_same(const ReaderPair& reader, const std::string& path, Side& fast,
                                         Side& plain, int* new_verdicts = nullptr) {
  const int len_before = fast.protein->Len;
  const int fast_result = reader.fast(path.c_str(), *fast.protein, fast.ctx);
  const int plain_result = reader.plain(path.c_str(), *plain.protein, plain.ctx);
  auto failure = [&]() { return ::testing::AssertionFailure() << reader.name << " " << path << ": "; };
  if (fast_result != plain_result) return failure() << "result " << fast_result << ", plain " << plain_result;
  if (fast.printed() != plain.printed()) return failure() << "messages differ";
  const NewDamage found = fast_result == 0 ? first_new_damage(reader.name, testing::read_file(path), len_before) : NewDamage{};
  const long plain_line = plain.ctx.damaged ? line_of_problem(path, plain.ctx.problem) : LONG_MAX;
  if (found.line > 0 && (found.line < plain_line || (found.line == plain_line && found.zero_byte))) {
    if (new_verdicts != nullptr) ++*new_verdicts;
    const std::string at = path + ":" + std::to_string(found.line) + ": " + (found.zero_byte ? "a zero byte" : "");
    if (!fast.ctx.damaged || fast.ctx.problem.compare(0, at.size(), at) != 0)
      return failure() << "problem \"" << fast.ctx.problem << "\", expected \"" << at << "...\"";
  } else if (fast.ctx.damaged != plain.ctx.damaged || fast.ctx.problem != plain.ctx.problem) {
    return failure() << "problem \"" << fast.ctx.problem << "\", plain \"" << plain.ctx.problem << "\"";
  }
  if (fast.ctx.count != plain.ctx.count) return failure() << "count " << fast.ctx.count << ", plain " << plain.ctx.count;
  if (!same_bytes(fast.protein.get(), plain.protein.get(), sizeof(Protein))) {
    const auto* a = reinterpret_cast<const unsigned char*>(fast.protein.get());
    const auto* b = reinterpret_cast<const unsigned char*>(plain.protein.get());
    size_t at = 0;
    while (a[at] == b[at]) ++at;
    return failure() << "records differ from byte " << at << " on (Len " << fast.protein->Len << ", plain "
                     << plain.protein->Len << ")";
  }
  return ::testing::AssertionSuccess();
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
  Side fast, plain;
  for (const auto& chain : chains)
    for (const ReaderPair& reader : kReaders)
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
  Side fast, plain;
  int failures = 0;
  int new_verdicts = 0;
  for (int n = 0; n < kDamagedFiles && failures < 5; ++n) {
    const ReaderPair& reader = kReaders[n % std::size(kReaders)];
    const auto& earlier = chains[random() % chains.size()];
    const auto& source = chains[random() % 20];
    ASSERT_TRUE(read_the_same(reader, (earlier / reader.name).string(), fast, plain));
    // "sec.dat" takes its record count from Len, which damage may not reach.
    if (reader.fast == Read_sec) fast.protein->Len = plain.protein->Len = static_cast<int>(random() % 200);
    Damage damage(random);
    const std::string path = scratch.file("damaged", damage.apply(testing::read_file(source / reader.name)));
    const ::testing::AssertionResult same = read_the_same(reader, path, fast, plain, &new_verdicts);
    if (!same) {
      ++failures;
      ADD_FAILURE() << "case " << n << " (" << source.filename() << "): " << same.message();
      std::filesystem::copy_file(path, ::testing::TempDir() + "quorin_damaged_" + std::to_string(n),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // Many damaged files hold damage that only the readers look for, first.
  EXPECT_GT(new_verdicts, kDamagedFiles / 20) << "the checks of the readers' own damage kinds ran too rarely";
  std::printf("%d of %d damaged files judged by the readers' own damage kinds\n", new_verdicts, kDamagedFiles);
}

// Files and lines far larger than a typical protein's, so that lines cross
// the reads of the file in blocks, and a line longer than the buffer.
TEST(ReferenceReaders, LargeFilesAndVeryLongLinesReadTheSame) {
  Scratch scratch;
  Side fast, plain;
  for (int k = 0; k < 5; ++k) {
    const ReaderPair& reader = kReaders[k];
    const FeatureKind kind = static_cast<FeatureKind>(k);
    for (const Style& style : {Style::seeded(3), Style::seeded(4).long_row(1 << 20),
                               Style::seeded(5).crlf_with_trailing(" ").long_row(300001)}) {
      const std::string path = scratch.file(reader.name, feature_text(kind, MAX_RESIDUES, style));
      ASSERT_TRUE(read_the_same(reader, path, fast, plain));
      ASSERT_EQ(fast.protein->Len, MAX_RESIDUES) << reader.name;
    }
  }
  std::string labels;
  for (int r = 1; r <= MAX_RESIDUES; ++r) labels += std::to_string(r) + " A " + "241"[r % 3] + "\n";
  fast.protein->Len = plain.protein->Len = MAX_RESIDUES;
  ASSERT_TRUE(read_the_same(kReaders[5], scratch.file("sec.dat", labels), fast, plain));
}

// "pssm.txt" scores of every shape, each three characters from the ones that
// make up numbers and their neighbours, with the next score as what follows.
TEST(ReferenceReaders, PssmScoresOfEveryShapeReadTheSame) {
  static const char kCharacters[] = {' ', ' ', ' ', '\t', '-', '+', '0', '1', '7', '9', '.', 'e', 'E', 'x', 'a', '\r', '\0'};
  Scratch scratch;
  Side fast, plain;
  std::mt19937_64 random(3);
  for (int file = 0; file < 4; ++file) {
    std::string text = "\nmatrix\n   A  R\n";
    for (int r = 1; r <= 2000; ++r) {
      text += "   12 W   ";
      for (int k = 0; k < 60; ++k) text += kCharacters[random() % sizeof kCharacters];
      text += "   5 0.41\n";
    }
    ASSERT_TRUE(read_the_same(kReaders[0], scratch.file("pssm.txt", text), fast, plain));
  }
}

// A directory opens but cannot be read: every reader meets a read error.
TEST(ReferenceReaders, UnreadableFileReadsTheSame) {
  Scratch scratch;
  Side fast, plain;
  for (const ReaderPair& reader : kReaders) {
    const std::string path = scratch.missing(reader.name);
    std::filesystem::create_directory(path);
    ASSERT_TRUE(read_the_same(reader, path, fast, plain));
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
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> buffer;
    LineReader lines(fd, buffer);
    ASSERT_TRUE(lines.next());
    int read = 0;
    while (lines.next()) {
      ASSERT_EQ(std::string(lines.text(), lines.size()), "a") << "line " << lines.line_number();
      ASSERT_TRUE(lines.ended_with_newline());
      ++read;
    }
    ::close(fd);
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
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<char> buffer;
  LineReader lines(fd, buffer);
  std::vector<std::string> read;
  while (lines.next()) read.push_back(std::string(lines.text(), lines.size()) + (lines.ended_with_newline() ? "+" : ""));
  ::close(fd);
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
