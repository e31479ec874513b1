/*
 * Tests the generator on three levels: the arithmetic helpers called directly, proteins built in
 * memory with make_protein, and whole data sets that run() writes to temporary directories.
 * run_gen calls run() inside the test process with string streams, so exit status and messages can
 * be checked without starting a program. The files written are read back as lines, fields or a map
 * of the whole tree, and the assertions work on those. Tests that vary the arguments get a fresh
 * directory each; the layout tests share one data set written once, and the realism tests share
 * one corpus built on first use.
 */
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gendata.hpp"

namespace fs = std::filesystem;
using gendata::Protein;
using gendata::Sec;

namespace {

struct RunResult {
  int status;
  std::string out, err;
};

RunResult run_gen(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = gendata::run(args, out, err);
  return {status, out.str(), err.str()};
}

// Binary mode keeps the bytes as written, which the digest and newline checks depend on. A file
// that cannot be opened gives an empty string, which lines_of then reports as a missing final
// newline.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lines without their "\n"; fails the test if the text does not end in "\n".
std::vector<std::string> lines_of(const std::string& text) {
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << "text must end with a newline";
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Text after the last newline is dropped, so "a\nb" gives only "a" besides the failure
    // recorded above. An empty line counts: "\n\n" gives two empty strings.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Splits on runs of white space, so it cannot notice shifted columns; tests of fixed-position
// layouts cut the line with substr instead.
std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// Whole-string match of a POSIX extended regular expression.
bool matches(const std::string& s, const std::string& pattern) {
  regex_t re;
  // The parentheses make both anchors apply to the whole pattern even if it contains alternatives.
  // A pattern that does not compile counts as no match, so a mistake in one shows up as a failing
  // expectation.
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// Leading blanks are accepted because cells cut from a fixed-width table are padded on the left.
// The expectation does not stop the test, so for a cell without a number std::stoll throws next.
long long to_int(const std::string& s) {
  EXPECT_TRUE(matches(s, " *-?[0-9]+")) << "not an integer: '" << s << "'";
  return std::stoll(s);
}

// Decimal with exactly `decimals` digits after the point (as %.Nf prints).
double to_decimal(const std::string& s, int decimals) {
  // With decimals 2 this accepts " 0.50" and "-1.25" but rejects "0.5" and "0.500", so the number
  // of printed digits is tested along with the value.
  const std::string pattern = " *-?[0-9]+\\.[0-9]{" + std::to_string(decimals) + "}";
  EXPECT_TRUE(matches(s, pattern)) << "not a %." << decimals << "f value: '" << s << "'";
  return std::stod(s);
}

// All files under dir, relative path -> content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // The map orders files by path, so comparisons and the digest do not depend on the order in
  // which the directory is walked. Paths are relative so that trees under different roots can
  // compare equal.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return files;
}

// A fresh directory per test, removed afterwards.
class GendataFiles : public ::testing::Test {
 protected:
  // The process id and test name keep runs at the same time apart. Slashes, which parameterised
  // test names contain, are replaced so that the name stays a single directory. Removing the
  // directory first clears what an aborted run with the same id may have left.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("gendata_tests_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// ------------------------------------------------------------------ arithmetic

TEST(GendataArithmetic, OwnLogAndExpAgreeWithLibraryToRoundingError) {
  for (double x : {1e-300, 1e-9, 0.011, 0.25, 0.5, 0.70710678, 0.9999, 1.0, 1.0001, 1.5, 2.0,
                   3.14159, 200.0, 1e6, 1e300}) {
    // The tolerance is relative where |log x| is above 1 and absolute below, because near x = 1
    // the logarithm goes to 0 and a relative bound would shrink to nothing. For x = 1e300 the
    // logarithm is about 690.8, which allows about 2.8e-13.
    EXPECT_NEAR(gendata::det_log(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x))))
        << "x = " << x;
  }
  for (double x : {-700.0, -30.0, -2.0, -0.35, -1e-9, 0.0, 1e-9, 0.3, 0.5, 1.0, 2.5, 6.0, 30.0,
                   700.0}) {
    // The ratio is compared because the results run from about 1e-304 to 1e304, where no single
    // absolute tolerance would fit.
    EXPECT_NEAR(gendata::det_exp(x) / std::exp(x), 1.0, 1e-15) << "x = " << x;
  }
}

TEST(GendataArithmetic, FixedPointFormatting) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // The cases cover rounding that carries into the integer part (-1.9996 scales to -1999.6 and
  // prints as -2.000), a negative value that rounds to zero and must lose its sign, and zero
  // decimals, where no point is printed.
  for (const Case& c : std::vector<Case>{{0.0, 2, "0.00"},
                                         {1.0, 2, "1.00"},
                                         {0.005, 3, "0.005"},
                                         {0.12499, 2, "0.12"},
                                         {0.126, 2, "0.13"},
                                         {2.0, 2, "2.00"},
                                         {-0.0004, 3, "0.000"},  // no "-0.000"
                                         {-0.5, 3, "-0.500"},
                                         {-1.9996, 3, "-2.000"},
                                         {-0.044, 2, "-0.04"},
                                         {12.5, 0, "13"}}) {
    EXPECT_EQ(gendata::fixed_of(c.value, c.decimals), c.text) << c.value << " / " << c.decimals;
  }
}

// ------------------------------------------------------------------ determinism

TEST_F(GendataFiles, SameArgumentsGiveIdenticalBytesDifferentSeedDiffers) {
  const std::vector<std::string> common = {"--train", "6", "--test", "3"};
  auto gen = [&](const std::string& seed, const std::string& sub) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--seed", seed, (dir_ / sub).string()});
    const RunResult r = run_gen(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return snapshot(dir_ / sub);
  };
  const auto a = gen("5", "a");
  const auto b = gen("5", "b");
  const auto c = gen("6", "c");
  // Nine proteins with six files each, plus the two list files, make 56.
  EXPECT_EQ(a.size(), 9u * 6u + 2u);
  EXPECT_TRUE(a == b) << "two runs with the same seed differ";

  // Another seed changes the proteins themselves, not only the names.
  auto sec_files = [](const std::map<std::string, std::string>& files) {
    // Collects only the contents of the sec.dat files and leaves out their paths. The identifiers
    // depend on the seed, so comparing by path would report a difference even if both seeds had
    // produced the same proteins.
    std::multiset<std::string> s;
    for (const auto& [path, text] : files)
      if (path.size() > 8 && path.substr(path.size() - 8) == "/sec.dat") s.insert(text);
    return s;
  };
  EXPECT_EQ(sec_files(a).size(), 9u);
  std::vector<std::string> shared;
  const auto sa = sec_files(a), sc = sec_files(c);
  // std::set_intersection needs sorted ranges, which the multisets provide.
  std::set_intersection(sa.begin(), sa.end(), sc.begin(), sc.end(), std::back_inserter(shared));
  EXPECT_TRUE(shared.empty()) << "seeds 5 and 6 produced an identical protein";
}

// The bytes are promised to be the same on every machine; this digest pins
// them. Update it only when the output is changed on purpose.
TEST_F(GendataFiles, OutputDigestIsPinned) {
  // No --seed is given, so the digest also pins the default seed.
  const RunResult r = run_gen({"--train", "3", "--test", "2", dir_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over paths and contents
  for (const auto& [path, text] : snapshot(dir_)) {
    for (const std::string* s : {&path, &text}) {
      for (unsigned char ch : *s) h = (h ^ ch) * 0x100000001b3ULL;
      // The extra byte 0xff closes each string, so moving a character across the border between a
      // path and its content changes the digest: "ab" then "c" differs from "a" then "bc".
      h = (h ^ 0xffu) * 0x100000001b3ULL;
    }
  }
  EXPECT_EQ(h, 0xb75622025fc2a115ULL);
}

// ------------------------------------------------------------------ layouts

class GendataLayout : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests must only read the data set. The
  // members are static because gtest makes a new fixture object for each test. ids_ holds the
  // training identifiers first, then the test ones.
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() /
                         ("gendata_tests_layout_" + std::to_string(::getpid())));
    ids_ = new std::vector<std::string>();
    fs::remove_all(*root_);
    const RunResult r = run_gen({"--seed", "11", "--train", "4", "--test", "2", root_->string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* list : {"list_train5527", "list_test625"})
      for (const auto& id : lines_of(read_file(*root_ / "bin" / list))) ids_->push_back(id);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    delete ids_;
  }
  static std::vector<std::string> file(const std::string& id, const char* name) {
    return lines_of(read_file(*root_ / id / name));
  }
  // Sequence of a protein according to sec.dat.
  static std::string sequence(const std::string& id) {
    std::string seq;
    // Takes the character after the first blank: in "12 A 1" the blank is at index 2 and the
    // letter at index 3. The other files are checked against this sequence.
    for (const auto& line : file(id, "sec.dat")) seq += line.at(line.find(' ') + 1);
    return seq;
  }
  static fs::path* root_;
  static std::vector<std::string>* ids_;
};
fs::path* GendataLayout::root_ = nullptr;
std::vector<std::string>* GendataLayout::ids_ = nullptr;

TEST_F(GendataLayout, ListsNameUniqueWellFormedIdentifiers) {
  const auto train = lines_of(read_file(*root_ / "bin" / "list_train5527"));
  const auto test = lines_of(read_file(*root_ / "bin" / "list_test625"));
  EXPECT_EQ(train.size(), 4u);
  EXPECT_EQ(test.size(), 2u);
  std::set<std::string> seen;
  for (const auto& id : *ids_) {
    EXPECT_TRUE(matches(id, "[A-Za-z0-9]{6}")) << id;
    EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
    for (const char* name : {"pssm.txt", "mtx", "freqccw", "profw", "freqccwG", "sec.dat"})
      EXPECT_TRUE(fs::is_regular_file(*root_ / id / name)) << id << "/" << name;
  }
}

TEST_F(GendataLayout, SecDatRowsAndCodes) {
  for (const auto& id : *ids_) {
    const auto lines = file(id, "sec.dat");
    // 30 is the default minimum length, and no --min-len was passed.
    ASSERT_GE(lines.size(), 30u) << id;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(matches(lines[i], std::to_string(i + 1) + " [ACDEFGHIKLMNPQRSTVWY] [124]"))
          << id << " line " << i + 1 << ": '" << lines[i] << "'";
  }
}

TEST_F(GendataLayout, PssmTableColumnsAreReadableAtFixedPositions) {
  std::string header(12, ' ');
  for (int twice = 0; twice < 2; ++twice)
    for (const char* a = gendata::kAminoOrder; *a; ++a) header += std::string("   ") + *a;
  for (const auto& id : *ids_) {
    const std::string seq = sequence(id);
    const auto lines = file(id, "pssm.txt");
    // Three header lines, one row per residue and an empty line make seq.size() + 4, so a greater
    // size means at least one trailer line.
    ASSERT_GT(lines.size(), seq.size() + 4) << id;
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1].rfind("Last position-specific scoring matrix computed", 0), 0u);
    EXPECT_EQ(lines[2], header);
    // Positions in a row: 0-4 residue number, 6 letter, 10-69 twenty scores of width 3, 72-151
    // twenty percentages of width 4, 154-157 and 159-162 two decimals, 163 characters in all.
    // Cutting at these positions instead of splitting on blanks makes a shift by one column fail.
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const std::string& row = lines[3 + i];
      SCOPED_TRACE(id + " residue " + std::to_string(i + 1) + ": '" + row + "'");
      // Length 50 separates residue rows from the trailer: rows must be longer, and the trailer
      // lines checked after this loop must be shorter.
      ASSERT_GT(row.size(), 50u);
      EXPECT_EQ(to_int(row.substr(0, 5)), static_cast<long long>(i + 1));
      EXPECT_EQ(row.substr(5, 1), " ");
      EXPECT_EQ(row[6], seq[i]);
      EXPECT_EQ(row.substr(7, 3), "   ");
      for (int j = 0; j < 20; ++j) {
        const std::string cell = row.substr(10 + 3 * j, 3);
        // A score such as -10 would fill all three characters and touch the cell before it. From
        // -9 to 15 the first character can stay blank, as in " -9" and " 15".
        EXPECT_NE(cell[0], '-') << "no blank or sign boundary before score " << j;
        const long long v = to_int(cell);
        EXPECT_TRUE(v >= -9 && v <= 15) << v;
      }
      EXPECT_EQ(row.substr(70, 2), "  ");
      int pct_sum = 0;
      for (int j = 0; j < 20; ++j) {
        const long long v = to_int(row.substr(72 + 4 * j, 4));
        EXPECT_TRUE(v >= 0 && v <= 100) << v;
        pct_sum += static_cast<int>(v);
      }
      // The band suits shares rounded down to whole percents: each of the twenty loses less than
      // 1, so a full 100 can shrink towards 80 but cannot go above 100.
      EXPECT_TRUE(pct_sum >= 80 && pct_sum <= 100) << pct_sum;
      ASSERT_EQ(row.size(), 163u);
      EXPECT_EQ(row.substr(152, 2), "  ");
      EXPECT_EQ(row[158], ' ');
      const double info = to_decimal(row.substr(154, 4), 2);
      EXPECT_TRUE(info >= 0.0 && info <= 2.0);
      to_decimal(row.substr(159, 4), 2);
    }
    // Trailer: an empty line, then short lines only.
    EXPECT_EQ(lines[3 + seq.size()], "");
    for (std::size_t k = 4 + seq.size(); k < lines.size(); ++k) {
      EXPECT_FALSE(lines[k].empty());
      EXPECT_LT(lines[k].size(), 50u) << lines[k];
    }
  }
}

TEST_F(GendataLayout, MtxHasCountSequenceTwelveHeaderLinesAnd28FieldRows) {
  for (const auto& id : *ids_) {
    const std::string seq = sequence(id);
    const auto lines = file(id, "mtx");
    ASSERT_EQ(lines.size(), 14 + seq.size()) << id;
    EXPECT_EQ(lines[0], std::to_string(seq.size()));
    EXPECT_EQ(lines[1], seq);
    // Only unsigned plain numbers pass here; a sign or an exponent would fail.
    for (int k = 2; k < 14; ++k) EXPECT_TRUE(matches(lines[k], "[0-9]+(\\.[0-9]+)?")) << lines[k];
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const auto f = fields_of(lines[14 + i]);
      ASSERT_EQ(f.size(), 28u) << id << " row " << i + 1;
      EXPECT_EQ(f[0], "-32768");
      EXPECT_EQ(f[21], "-100");  // X
      // A C..I K..N P..T V W Y: fields 2, 4-10, 11-14, 15-19, 20-21, 23 (1-based).
      for (int field : {2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23}) {
        // The list counts fields from 1 and f from 0, so field 23 is f[22]. Field 22, the X
        // column, is left out because it has the constant value checked above.
        const long long v = to_int(f[field - 1]);
        EXPECT_TRUE(v >= -600 && v <= 1000) << "field " << field << " = " << v;
      }
    }
  }
}

TEST_F(GendataLayout, FrequencyAndLogOddsFiles) {
  for (const auto& id : *ids_) {
    const std::string seq = sequence(id);
    const auto freq = file(id, "freqccw");
    const auto freq_g = file(id, "freqccwG");
    const auto profw = file(id, "profw");
    for (const auto* lines : {&freq, &freq_g, &profw}) {
      ASSERT_EQ(lines->size(), seq.size() + 1) << id;
      EXPECT_EQ((*lines)[0], std::to_string(seq.size()));
    }
    for (std::size_t i = 0; i < seq.size(); ++i) {
      SCOPED_TRACE(id + " residue " + std::to_string(i + 1));
      const auto f = fields_of(freq[1 + i]);
      const auto g = fields_of(freq_g[1 + i]);
      const auto p = fields_of(profw[1 + i]);
      ASSERT_EQ(f.size(), 23u);
      ASSERT_EQ(g.size(), 24u);
      ASSERT_EQ(p.size(), 23u);
      for (const auto* row : {&f, &g, &p}) {
        EXPECT_EQ((*row)[0], std::to_string(i + 1));
        EXPECT_EQ((*row)[1], std::string(1, seq[i]));
        const double info = to_decimal((*row)[2], 2);
        EXPECT_TRUE(info >= 0.0 && info <= 2.0);
      }
      double sum = 0.0;
      // Columns 3 to 22 are the twenty amino acids, after the residue number, the letter and the
      // information value.
      for (int j = 3; j < 23; ++j) {
        const double v = to_decimal(f[j], 2);
        EXPECT_TRUE(v >= 0.0 && v <= 1.0);
        sum += v;
        const double lo = to_decimal(p[j], 3);
        EXPECT_TRUE(lo >= -2.0 && lo <= 3.0) << lo;
      }
      // Each value printed with two decimals can be off by 0.005, and twenty of them add up to at
      // most 0.1.
      EXPECT_NEAR(sum, 1.0, 0.1);
      // std::equal is given no end for g; the size checks above make sure that g has at least as
      // many fields as f.
      EXPECT_TRUE(std::equal(f.begin(), f.end(), g.begin())) << "freqccwG must extend freqccw";
      const double gap = to_decimal(g[23], 3);
      EXPECT_TRUE(gap >= 0.0 && gap <= 1.0);
    }
  }
}

// ------------------------------------------------------------------ realism

struct Corpus {
  // Proteins with indices 0 to n-1 of one seed, with make_protein's default minimum length.
  std::vector<Protein> proteins;
  Corpus(std::uint64_t seed, int n, int max_len) {
    for (int k = 0; k < n; ++k) proteins.push_back(gendata::make_protein(seed, k, max_len));
  }
};

// Built at the first call and then shared read-only, so the cost is paid once for all tests that
// use it. Those tests rely on there being 200 proteins, both for the percentile positions and for
// the split into two halves.
const Corpus& corpus200() {
  static const Corpus c(1, 200, 1500);
  return c;
}

TEST(GendataRealism, ChainLengthsLookLikeACulledSet) {
  std::vector<std::size_t> len;
  for (const auto& p : corpus200().proteins) len.push_back(p.seq.size());
  std::sort(len.begin(), len.end());
  EXPECT_GE(len.front(), 30u);
  EXPECT_LE(len.back(), 1500u);
  // With 200 sorted lengths, index 100 is the upper of the two middle values.
  EXPECT_TRUE(len[100] >= 150 && len[100] <= 260) << "median " << len[100];
  EXPECT_GT(len[190], 380u) << "long right tail expected";  // 95th percentile
  EXPECT_LT(len[10], 130u);                                  // 5th percentile

  // Binding the member in the range-for keeps the temporary Corpus alive for the whole loop. The
  // cap of 100 is below the median expected above, so it affects many of these chains.
  for (const auto& p : Corpus(3, 60, 100).proteins)
    EXPECT_TRUE(p.seq.size() >= 30 && p.seq.size() <= 100) << p.seq.size();
  // Equal minimum and maximum leave only one possible length.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(gendata::make_protein(3, k, 1000, 1000).seq.size(), 1000u) << "one length";
}

TEST(GendataRealism, ClassFractionsAndSegmentLengths) {
  std::array<double, 3> residues{}, segments{};
  std::array<std::size_t, 3> shortest{1000, 1000, 1000}, longest{};
  for (const auto& p : corpus200().proteins) {
    std::size_t start = 0;
    // i runs one past the end so that the last segment is closed too. The size test comes first
    // and keeps sec[i] from being read there. For classes HHHCC the helix closes at i = 3 with
    // length 3 and the coil at i = 5 with length 2.
    for (std::size_t i = 1; i <= p.sec.size(); ++i) {
      if (i < p.sec.size() && p.sec[i] == p.sec[start]) continue;
      const int c = static_cast<int>(p.sec[start]);
      residues[c] += static_cast<double>(i - start);
      segments[c] += 1;
      // Chain ends may cut a segment; judge interior ones only.
      if (start > 0 && i < p.sec.size()) {
        shortest[c] = std::min(shortest[c], i - start);
        longest[c] = std::max(longest[c], i - start);
      }
      start = i;
    }
  }
  const double total = residues[0] + residues[1] + residues[2];
  struct Band {
    const char* name;
    double lo, hi, mean_lo, mean_hi;
    std::size_t min_len, max_len;
  };
  // Rows follow the order of Sec, since its value is used as the index. The fraction and mean
  // count every segment, including those at chain ends, while the length limits apply to interior
  // segments only.
  const Band bands[3] = {{"helix", 0.30, 0.40, 9.0, 13.0, 4, 25},
                         {"strand", 0.17, 0.27, 4.0, 6.0, 3, 10},
                         {"coil", 0.38, 0.48, 4.0, 7.5, 2, 15}};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(bands[c].name);
    const double frac = residues[c] / total;
    const double mean = residues[c] / segments[c];
    EXPECT_TRUE(frac >= bands[c].lo && frac <= bands[c].hi) << frac;
    EXPECT_TRUE(mean >= bands[c].mean_lo && mean <= bands[c].mean_hi) << mean;
    EXPECT_GE(shortest[c], bands[c].min_len);
    EXPECT_LE(longest[c], bands[c].max_len);
  }
}

// Favoured letters of each class, in the profw columns.
const char* const kFavoured[3] = {"ALEKMQ", "VIYFWT", "GPNDS"};

TEST(GendataRealism, ProfwColumnsOfFavouredLettersRiseOnTheirClass) {
  // mean[c][k]: mean over residues of class k of the profw columns favoured by class c.
  std::array<std::array<double, 3>, 3> sum{}, count{};
  for (const auto& p : corpus200().proteins) {
    const auto lines = lines_of(gendata::format_profw(p));
    for (std::size_t i = 0; i < p.seq.size(); ++i) {
      const auto f = fields_of(lines[1 + i]);
      const int k = static_cast<int>(p.sec[i]);
      for (int c = 0; c < 3; ++c) {
        for (const char* a = kFavoured[c]; *a; ++a) {
          // The distance from the start of kAminoOrder is the column number: L is at index 10, so
          // its value is in field 3 + 10 = 13.
          const auto col = std::strchr(gendata::kAminoOrder, *a) - gendata::kAminoOrder;
          sum[c][k] += std::stod(f[3 + col]);
          count[c][k] += 1;
        }
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 3; ++k) {
      if (k == c) continue;
      // Both means cover the same letters and differ only in the class of the residues, so a
      // letter that scores high or low everywhere does not affect the comparison. The 0.1 asks for
      // a clear gap and not just a positive one.
      EXPECT_GT(sum[c][c] / count[c][c], sum[c][k] / count[c][k] + 0.1)
          << "columns of class " << c << " on class " << k;
    }
  }
}

// A nearest-centroid classifier on single residues must beat always guessing
// coil, yet stay far from perfect: the signal is learnable and noisy.
TEST(GendataRealism, ClassSignalIsLearnableButNoisy) {
  const auto& ps = corpus200().proteins;
  std::array<std::array<double, 20>, 3> centroid{};
  std::array<double, 3> n{};
  // The first 100 proteins supply the class means and the other 100 are classified, so accuracy is
  // measured on chains that the means have not seen.
  for (std::size_t k = 0; k < 100; ++k)
    for (std::size_t i = 0; i < ps[k].seq.size(); ++i) {
      const int c = static_cast<int>(ps[k].sec[i]);
      for (int j = 0; j < 20; ++j) centroid[c][j] += ps[k].freq[i][j];
      n[c] += 1;
    }
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 20; ++j) centroid[c][j] /= n[c];
  double right = 0, coil = 0, all = 0;
  for (std::size_t k = 100; k < 200; ++k)
    for (std::size_t i = 0; i < ps[k].seq.size(); ++i) {
      int best = 0;
      double best_score = -1e300;
      for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        // Sums frequency times log of the class mean, which is highest for the class whose average
        // distribution explains the row best. It needs every mean to be above 0: with a zero mean
        // the log is minus infinity, and a zero frequency times that is NaN, which never wins the
        // comparison below.
        for (int j = 0; j < 20; ++j) s += ps[k].freq[i][j] * std::log(centroid[c][j]);
        if (s > best_score) best_score = s, best = c;
      }
      right += best == static_cast<int>(ps[k].sec[i]);
      coil += ps[k].sec[i] == Sec::Coil;
      all += 1;
    }
  const double accuracy = right / all;
  EXPECT_GT(accuracy, coil / all + 0.1);
  EXPECT_LT(accuracy, 0.85);
}

// ------------------------------------------------------------------ command line

TEST(GendataCommandLine, UsageErrorsExitTwoWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Several values lie just outside a limit: 18446744073709551616 is 2^64, one more than a 64-bit
  // seed can hold; 29 is one below the smallest length; 9000 + 1000 is one above 9999. The cases
  // name a relative "out", so they must be rejected before anything is written.
  const std::vector<Case> cases = {
      {{}, "missing OUTDIR"},
      {{"--train"}, "needs a value"},
      {{"--train", "x", "out"}, "--train"},
      {{"--seed", "-1", "out"}, "--seed"},
      {{"--seed", "18446744073709551616", "out"}, "--seed"},
      {{"--max-len", "29", "out"}, "--max-len"},
      {{"--min-len", "500", "--max-len", "400", "out"}, "--min-len 500 is above --max-len 400"},
      {{"--train", "9000", "--test", "1000", "out"}, "at most 9999"},
      {{"--bogus", "out"}, "unknown option '--bogus'"},
      {{"a", "b"}, "more than one OUTDIR"},
      {{"--malformed", "nope", "out"}, "nope"},
      {{"--malformed", "code", "--train", "0", "out"}, "training protein"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_gen(c.args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
  // Help is an ordinary result: status 0, text on the normal output, and no complaint about the
  // missing OUTDIR.
  const RunResult help = run_gen({"--train", "3", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: quorin-gendata"), std::string::npos);
}

TEST_F(GendataFiles, OptionValuesAfterEqualsSignAndCountsAreHonoured) {
  const RunResult r = run_gen({"--train=2", "--test=1", "--seed=9", (dir_ / "o").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The numbers in the list file names are fixed and do not follow the requested counts.
  EXPECT_EQ(lines_of(read_file(dir_ / "o/bin/list_train5527")).size(), 2u);
  EXPECT_EQ(lines_of(read_file(dir_ / "o/bin/list_test625")).size(), 1u);
}

TEST_F(GendataFiles, UnwritableOutputNamesPathAndReasonAndExitsOne) {
  // A regular file stands where a parent directory is needed. This fails with ENOTDIR even for
  // root, whereas a directory without write permission would not stop root.
  const fs::path blocker = dir_ / "plain_file";
  std::ofstream(blocker) << "x";
  const RunResult r = run_gen({"--train", "1", "--test", "0", (blocker / "out").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(blocker.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::strerror(ENOTDIR)), std::string::npos) << r.err;
}

// Each --malformed kind changes exactly one file of the first training
// protein, in the documented way.
TEST_F(GendataFiles, MalformedKindsBreakOneFileAsDocumented) {
  // The second training protein and the test protein are there to show that a malformed kind
  // leaves them alone.
  const std::vector<std::string> base = {"--seed", "4", "--train", "2", "--test", "1"};
  // Writes one data set to its own subdirectory; an empty kind leaves the option out and gives the
  // well-formed reference.
  auto gen = [&](const std::string& sub, const std::string& kind) {
    std::vector<std::string> args = base;
    if (!kind.empty()) args.insert(args.end(), {"--malformed", kind});
    args.push_back((dir_ / sub).string());
    const RunResult r = run_gen(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return snapshot(dir_ / sub);
  };
  const auto good = gen("good", "");
  const std::string first = lines_of(good.at("bin/list_train5527")).at(0);
  const std::size_t len = lines_of(good.at(first + "/sec.dat")).size();

  using Lines = std::vector<std::string>;
  struct Case {
    const char* kind;
    const char* file;
    // The checks hold references to len and good, so they may run only while this test's locals
    // exist.
    std::function<void(const Lines&)> check;
  };
  const std::vector<Case> cases = {
      {"count", "freqccw", [&](const Lines& l) { EXPECT_EQ(l[0], std::to_string(len + 1)); }},
      {"letter", "profw",
       [&](const Lines& l) { EXPECT_NE(l[1][2], lines_of(good.at(first + "/profw"))[1][2]); }},
      {"code", "sec.dat", [&](const Lines& l) { EXPECT_EQ(l[0].back(), '3'); }},
      {"truncated", "pssm.txt",
       [&](const Lines& l) {
         // Three header lines and the first half of the rows remain, rounded down: a chain of 101
         // residues leaves 3 + 50 = 53 lines. The last line must still have the length of a
         // residue row, so it cannot be a short remnant.
         EXPECT_EQ(l.size(), 3 + len / 2);
         EXPECT_GT(l.back().size(), 50u);
       }},
      {"short-row", "mtx", [&](const Lines& l) { EXPECT_EQ(fields_of(l[14]).size(), 27u); }},
  };
  // Keeps this table in step with kMalformedKinds: a kind added there fails here until it has a
  // case.
  ASSERT_EQ(cases.size(), std::size(gendata::kMalformedKinds));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto bad = gen(c.kind, c.kind);
    std::vector<std::string> differing;
    for (const auto& [path, text] : good)
      if (bad.at(path) != text) differing.push_back(path);
    // Must be an ASSERT, because the next line reads differing[0], which does not exist if no file
    // changed.
    ASSERT_EQ(differing, std::vector<std::string>{first + "/" + c.file});
    c.check(lines_of(bad.at(differing[0])));
  }
}

}  // namespace
