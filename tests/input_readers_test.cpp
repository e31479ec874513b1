// Readers on well-formed files: what each puts into the protein record, with
// the arithmetic compared bit for bit, and what it leaves alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/input/feature_files.hpp"
#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"

namespace quorin {
namespace {

using namespace input_files;

constexpr FeatureKind kAllKinds[] = {FeatureKind::pssm, FeatureKind::mtx, FeatureKind::freq,
                                     FeatureKind::prof, FeatureKind::freqG};

std::string kind_name(const ::testing::TestParamInfo<FeatureKind>& info) {
  std::string name = name_of(info.param);
  return name == "pssm.txt" ? "pssm" : name;
}

class ReaderTest : public ::testing::Test {
 protected:
  Scratch scratch_;
  std::unique_ptr<Protein> protein_ = std::make_unique<Protein>();
  ReadContext ctx_;
};

// ---------------------------------------------------------------- "pssm.txt"

TEST_F(ReaderTest, PssmScoresAreSquashedFromTheirFixedPositions) {
  // Scores start every three characters from position 10; text after the
  // table (from the first short line on) is not read.
  const std::string text =
      "\n"
      "Last position-specific scoring matrix computed\n"
      "            A  R  N  D  C  Q  E  G  H  I  L  K  M  F  P  S  T  W  Y  V\n"
      "    1 A     1  0 -1 .5 10-12 99  7 -3  2  5 -7  3  4 -2 -4 11  8 -9 6.    0   0  0.39\n"
      "    2      -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1    0   0  0.39\n"
      "\n"
      "    3 K     5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5    0   0  0.39\n";
  const float scores[20] = {1, 0, -1, 0.5f, 10, -12, 99, 7, -3, 2, 5, -7, 3, 4, -2, -4, 11, 8, -9, 6};

  ASSERT_EQ(Read_pssm(scratch_.file("pssm.txt", text).c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 2);
  EXPECT_EQ(ctx_.count, 2);
  EXPECT_EQ(protein_->StrA1[1], 'A');
  EXPECT_EQ(protein_->StrA1[2], ' ');  // a blank letter is stored as it stands
  EXPECT_EQ(protein_->Score[1][0], 0.7310586f);
  EXPECT_EQ(protein_->Score[1][1], 0.5f);
  EXPECT_EQ(protein_->Score[1][2], 0.26894143f);
  for (int j = 0; j < 20; ++j) {
    EXPECT_EQ(protein_->Score[1][j], squash(scores[j])) << "column " << j;
    EXPECT_EQ(protein_->Score[2][j], 0.26894143f) << "column " << j;
  }
  EXPECT_EQ(protein_->Score[1][20], 0.0f);
  EXPECT_EQ(protein_->Score[3][0], 0.0f);  // after the short line: not read
}

struct TableLineCase {
  const char* name;
  size_t length;    // characters of the probed line before its line end
  const char* eol;  // "" for a last line without one
  int len;          // residues read
};
// Test logs name a case instead of dumping its bytes.
void PrintTo(const TableLineCase& c, std::ostream* os) { *os << c.name; }

class PssmTableLine : public ReaderTest, public ::testing::WithParamInterface<TableLineCase> {};

// A line is a table line when it has at least 50 characters, its line feed
// counted; the first shorter line ends the table even if table lines follow.
TEST_P(PssmTableLine, LengthDecidesWhetherTheTableGoesOn) {
  const TableLineCase& c = GetParam();
  const std::string full = line_of(feature_text(FeatureKind::pssm, 2), 5);
  const std::string eol = *c.eol != '\0' ? c.eol : "\n";
  std::string text = "\n\n\n" + line_of(feature_text(FeatureKind::pssm, 1), 4) + eol +
                     full.substr(0, c.length) + c.eol;
  if (*c.eol != '\0') text += line_of(feature_text(FeatureKind::pssm, 3), 6) + eol;

  ASSERT_EQ(Read_pssm(scratch_.file("pssm.txt", text).c_str(), *protein_, ctx_), 0);

  EXPECT_EQ(protein_->Len, c.len);
  EXPECT_EQ(protein_->StrA1[2], c.len >= 2 ? letter_of(2, 0) : '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PssmTableLine,
    ::testing::Values(TableLineCase{"chars49_lf", 49, "\n", 3}, TableLineCase{"chars48_lf", 48, "\n", 1},
                      TableLineCase{"chars50_last", 50, "", 2}, TableLineCase{"chars49_last", 49, "", 1},
                      TableLineCase{"chars49_crlf", 49, "\r\n", 3},
                      TableLineCase{"chars48_crlf", 48, "\r\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------- "mtx"

TEST_F(ReaderTest, MtxFieldsArePermutedIntoTheRecordsColumnOrder) {
  // Field f of a row carries the residue at position f-1 of the NCBIstdaa
  // alphabet; columns follow A R N D C Q E G H I L K M F P S T W Y V.
  const std::string ncbi = "-ABCDEFGHIKLMNPQRSTVWXY";
  const std::string columns = "ARNDCQEGHILKMFPSTWYV";
  auto value_of_field = [](int f) { return (f * 53) % 1201 - 600; };  // distinct for f = 1..26

  std::string text = "3\nM K\n11\n1\n0.2670\n0.0441\n0.1400\n0.3168\n0.1442\n0.3958\n100\n3\n0.001\n198\n";
  for (int f = 1; f <= 26; ++f) text += std::to_string(value_of_field(f)) + (f < 26 ? " " : "\n");
  for (int f = 1; f <= 26; ++f) text += f < 26 ? "100 " : "100\n";
  for (int f = 1; f <= 26; ++f) text += f < 26 ? "0 " : "0\n";

  ASSERT_EQ(Read_mtx(scratch_.file("mtx", text).c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 3);
  EXPECT_EQ(ctx_.count, 3);
  EXPECT_EQ(std::string(protein_->StrA1 + 1, 3), "M K");  // blanks are letters too
  for (int c = 0; c < 20; ++c) {
    const int field = static_cast<int>(ncbi.find(columns[c])) + 1;
    const float scaled = static_cast<float>(value_of_field(field)) / 100.0f;
    EXPECT_EQ(protein_->Score1[1][c], squash(scaled)) << "column " << c << " from field " << field;
    EXPECT_EQ(protein_->Score1[2][c], 0.7310586f) << "column " << c;
    EXPECT_EQ(protein_->Score1[3][c], 0.5f) << "column " << c;
  }
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(protein_->Score1[r][20], 0.0f);
}

// -------------------------------------------------- "freqccw", "profw", "freqccwG"

TEST_F(ReaderTest, FreqccwIsCentredOnTheMeanOfTheFile) {
  // Ten values 0.0 and ten 0.1 have the mean 0.05; the 21st value is no
  // value of "freqccw" and must not pull the mean.
  const std::string text =
      "1\n1 MET 0.39 0 0 0 0 0 0 0 0 0 0 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 0.1 5.0\n";

  ASSERT_EQ(Read_freq(scratch_.file("freqccw", text).c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 1);
  EXPECT_EQ(protein_->StrA1[1], 'M');  // first letter of the word
  for (int k = 0; k < 10; ++k) EXPECT_EQ(protein_->Score2[1][k], 0.22270013f) << "column " << k;
  for (int k = 10; k < 20; ++k) EXPECT_EQ(protein_->Score2[1][k], 0.7772999f) << "column " << k;
  EXPECT_EQ(protein_->Score2[1][20], 0.0f);
}

class CentredProfile : public ReaderTest, public ::testing::WithParamInterface<FeatureKind> {
 protected:
  int ncol() const { return values_per_row(GetParam()); }
  double scale() const { return GetParam() == FeatureKind::freqG ? 3.0 : 2.5; }
};

TEST_P(CentredProfile, FollowsTheDocumentedPrecisionSteps) {
  const int n = 3;
  const std::string path = scratch_.file("profile", feature_text(GetParam(), n, Style::seeded(4)));
  std::vector<std::array<float, NCOL>> raw(n);
  for (int r = 1; r <= n; ++r) {
    raw[r - 1].fill(0.0f);
    for (int k = 0; k < ncol(); ++k) raw[r - 1][k] = profile_raw(r, k, 4);
  }
  const auto expected = centred(raw, ncol(), scale());

  ASSERT_EQ(reader_of(GetParam())(path.c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  const FeatureTable& table = table_of(*protein_, GetParam());
  for (int r = 1; r <= n; ++r) {
    EXPECT_EQ(protein_->StrA1[r], letter_of(r, 4));
    for (int k = 0; k < NCOL; ++k) EXPECT_EQ(table[r][k], expected[r - 1][k]) << "row " << r << " column " << k;
  }
}

TEST_P(CentredProfile, AllEqualValuesGiveOneHalf) {
  std::string row = " 0.3";
  for (int k = 1; k < ncol(); ++k) row += " 0.3";
  const std::string text = "2\n1 A 0.1" + row + "\n2 C 0.2" + row + "\n";

  ASSERT_EQ(reader_of(GetParam())(scratch_.file("profile", text).c_str(), *protein_, ctx_), 0);

  const FeatureTable& table = table_of(*protein_, GetParam());
  for (int r = 1; r <= 2; ++r) {
    for (int k = 0; k < 20; ++k) EXPECT_EQ(table[r][k], 0.5f) << "row " << r << " column " << k;
    // Only "freqccwG" has a 21st value; "freqccw" leaves the column at 0.
    EXPECT_EQ(table[r][20], GetParam() == FeatureKind::freqG ? 0.5f : 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CentredProfile, ::testing::Values(FeatureKind::freq, FeatureKind::freqG),
                         kind_name);

TEST_F(ReaderTest, ProfwValuesAreSquashedWithoutCentring) {
  // Field 24 would be a 21st value: "profw" has none, so it is ignored.
  const std::string text =
      "2\n"
      "1 Gly 0.5 0 1 -1 0.25 -0.5 2 -2 3 -3 0.125 1.5 -1.5 4 -4 0.75 -0.75 5 -5 0.0625 -0.0625 99\n"
      "2 W 0.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7\n";
  const float values[20] = {0,  1,    -1,   0.25f, -0.5f, 2,     -2, 3,  -3,      0.125f,
                            1.5f, -1.5f, 4, -4,    0.75f, -0.75f, 5, -5, 0.0625f, -0.0625f};

  ASSERT_EQ(Read_prof(scratch_.file("profw", text).c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(std::string(protein_->StrA1 + 1, 2), "GW");
  EXPECT_EQ(protein_->Score3[1][0], 0.5f);
  EXPECT_EQ(protein_->Score3[1][1], 0.7310586f);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(protein_->Score3[1][k], squash(values[k])) << "column " << k;
    EXPECT_EQ(protein_->Score3[2][k], 0.5f) << "column " << k;
  }
  EXPECT_EQ(protein_->Score3[1][20], 0.0f);
}

// -------------------------------------------------- what every reader shares

class FeatureReader : public ReaderTest, public ::testing::WithParamInterface<FeatureKind> {
 protected:
  int read(const std::string& path, Protein& protein) {
    return reader_of(GetParam())(path.c_str(), protein, ctx_);
  }
  int read(const std::string& path) { return read(path, *protein_); }
  const FeatureTable& table(const Protein& p) const { return table_of(p, GetParam()); }
};

TEST_P(FeatureReader, ShorterProteinLeavesTheLaterRowsOfTheLongerOne) {
  ASSERT_EQ(read(scratch_.file("long", feature_text(GetParam(), 3, Style::seeded(1)))), 0);
  const auto before = copy_of(*protein_);
  const std::string shorter = scratch_.file("short", feature_text(GetParam(), 2, Style::seeded(2)));
  auto alone = std::make_unique<Protein>();
  ASSERT_EQ(read(shorter, *alone), 0);

  ASSERT_EQ(read(shorter), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 2);
  // Rows 1..2 depend on the file alone; row 3 is still the earlier protein's.
  EXPECT_TRUE(same_bytes(table(*protein_)[1], table(*alone)[1], 2 * sizeof table(*alone)[1]));
  EXPECT_EQ(std::string(protein_->StrA1 + 1, 2), std::string(alone->StrA1 + 1, 2));
  EXPECT_TRUE(same_bytes(table(*protein_)[3], table(*before)[3], sizeof table(*before)[3]));
  EXPECT_EQ(protein_->StrA1[3], before->StrA1[3]);
  EXPECT_NE(table(*protein_)[1][0], table(*before)[1][0]);  // the seeds do give other values
}

TEST_P(FeatureReader, EmptyProteinReadsNoRow) {
  // A count of 0 (for "pssm.txt": an empty fourth line) is a well-formed protein.
  ASSERT_EQ(read(scratch_.file("earlier", feature_text(GetParam(), 3, Style::seeded(1)))), 0);
  const auto before = copy_of(*protein_);

  ASSERT_EQ(read(scratch_.file("empty", feature_text(GetParam(), 0))), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 0);
  EXPECT_EQ(ctx_.count, 0);
  EXPECT_TRUE(same_bytes(table(*protein_), table(*before), sizeof(FeatureTable)));
  EXPECT_TRUE(same_bytes(protein_->StrA1, before->StrA1, sizeof before->StrA1));
}

TEST_P(FeatureReader, CrlfLineEndsAndTrailingBlanksReadTheSame) {
  ASSERT_EQ(read(scratch_.file("lf", feature_text(GetParam(), 3, Style::seeded(5)))), 0);
  auto crlf = std::make_unique<Protein>();

  ASSERT_EQ(read(scratch_.file("crlf", feature_text(GetParam(), 3, Style::seeded(5).crlf_with_trailing("  \t "))),
                 *crlf),
            0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(crlf->Len, 3);
  EXPECT_TRUE(same_bytes(crlf.get(), protein_.get(), sizeof(Protein)));
}

TEST_P(FeatureReader, LongLinesAreReadWhole) {
  // Row 1 runs on for thousands of characters; row 2 must still be row 2.
  ASSERT_EQ(read(scratch_.file("plain", feature_text(GetParam(), 2, Style::seeded(3)))), 0);
  auto long_row = std::make_unique<Protein>();

  ASSERT_EQ(read(scratch_.file("long", feature_text(GetParam(), 2, Style::seeded(3).long_row(6000))),
                 *long_row),
            0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(long_row->Len, 2);
  EXPECT_TRUE(same_bytes(long_row.get(), protein_.get(), sizeof(Protein)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FeatureReader, ::testing::ValuesIn(kAllKinds), kind_name);

TEST_F(ReaderTest, FileThatCannotBeOpenedIsReportedAndChangesNothing) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> messages(std::tmpfile(), std::fclose);
  ASSERT_NE(messages, nullptr);
  ctx_.messages = messages.get();
  for (const FeatureFile& file : kFeatureFiles)
    ASSERT_EQ(file.read(scratch_.file(file.name, feature_text(file.kind, 3, Style::seeded(1))).c_str(), *protein_,
                        ctx_),
              0);
  protein_->StrA2[2] = '1';
  const auto before = copy_of(*protein_);

  std::string expected;
  struct Named {
    const char* name;
    Reader read;
  };
  for (const auto& [name, read] : {Named{"pssm.txt", Read_pssm}, Named{"mtx", Read_mtx}, Named{"freqccw", Read_freq},
                                   Named{"profw", Read_prof}, Named{"freqccwG", Read_freqG},
                                   Named{"sec.dat", Read_sec}}) {
    const std::string path = scratch_.missing(std::string("gone/") + name);
    EXPECT_EQ(read(path.c_str(), *protein_, ctx_), -1) << name;
    expected += "cannot open file " + path + "\n";
  }

  std::fflush(messages.get());
  std::rewind(messages.get());
  std::string printed;
  for (int c; (c = std::fgetc(messages.get())) != EOF;) printed.push_back(static_cast<char>(c));
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(same_bytes(protein_.get(), before.get(), sizeof(Protein)));
}

// ----------------------------------------------------------------- "sec.dat"

struct LabelCase {
  const char* name;
  int len;
  const char* text;
  const char* before;  // labels of residues 1.. before the read, '.' for none
  const char* after;
  bool damaged;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class SecReader : public ReaderTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(SecReader, MapsCodesToClasses) {
  const LabelCase& c = GetParam();
  protein_->Len = c.len;
  for (int r = 1; c.before[r - 1] != '\0'; ++r) protein_->StrA2[r] = c.before[r - 1] == '.' ? '\0' : c.before[r - 1];

  ASSERT_EQ(Read_sec(scratch_.file("sec.dat", c.text).c_str(), *protein_, ctx_), 0);

  std::string labels;
  for (int r = 1; c.after[r - 1] != '\0'; ++r) labels += protein_->StrA2[r] == '\0' ? '.' : protein_->StrA2[r];
  EXPECT_EQ(labels, c.after);
  EXPECT_EQ(ctx_.damaged, c.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, c.len);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecReader,
    ::testing::Values(
        LabelCase{"one_record_per_line", 3, "1 A 2\n2 B 4\n3 C 1\n", "...", "012", false},
        LabelCase{"records_on_one_line", 3, "1 A 2 2 B 4 3 C 1\n", "...", "012", false},
        LabelCase{"crlf", 3, "1 A 2\r\n2 B 4\r\n3 C 1\r\n", "...", "012", false},
        // An unknown code leaves the residue unlabelled, not with the label
        // that an earlier protein left in the row.
        LabelCase{"unknown_code", 3, "1 A 2\n2 B 3\n3 C 1\n", "111", "0.2", false},
        LabelCase{"only_first_residues_reset", 2, "1 A 4\n2 B 4\n", "222", "112", false},
        LabelCase{"fewer_records_repeat_the_last_code", 4, "1 A 2\n2 B 4\n", "....", "0111", true},
        LabelCase{"no_record_at_all", 2, "", "11", "..", true},
        // Only one character is the code: the 1 of "21" is read as record 2's
        // number, which the residue numbers show.
        LabelCase{"two_character_code", 3, "1 A 21 B 4\n3 C 1\n", "...", "012", true},
        // Records past the residue count are not read, and are damage.
        LabelCase{"nothing_past_len", 2, "1 A 2\n2 B 2\n3 C 4\n", "...", "00.", true},
        LabelCase{"len_zero", 0, "1 A 2\n", "111", "111", true},
        LabelCase{"record_out_of_place", 3, "1 A 2\n3 C 1\n2 B 4\n", "...", "021", true},
        LabelCase{"blank_lines_after_the_records", 2, "1 A 2\n2 B 4\n \n\t\n", "...", "01", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- a real protein

TEST(RealProtein, AllFilesOf1a8oAAgree) {
  const std::string dir = std::string(QUORIN_REAL_DATA) + "1a8oA/";
  const std::string sequence = "MDIRQGPKEPFRDYVDRFYKTLRAEQASQEVKNWMTETLLVQNANPDCKTILKALGPGATLEEMMTACQG";
  auto protein = std::make_unique<Protein>();
  ReadContext ctx;
  for (const FeatureFile& file : kFeatureFiles) {
    SCOPED_TRACE(file.name);
    ASSERT_EQ(file.read((dir + file.name).c_str(), *protein, ctx), 0);
    EXPECT_FALSE(ctx.damaged) << ctx.problem;
    EXPECT_EQ(ctx.count, 70);
    EXPECT_EQ(protein->Len, 70);
    EXPECT_EQ(std::string(protein->StrA1 + 1, 70), sequence);
  }
  char label_letters[MAXRES] = {};
  ctx.label_letters = label_letters;
  ASSERT_EQ(Read_sec((dir + "sec.dat").c_str(), *protein, ctx), 0);
  EXPECT_FALSE(ctx.damaged) << ctx.problem;
  EXPECT_EQ(std::string(label_letters + 1, 70), sequence);
  for (int r = 1; r <= 70; ++r) EXPECT_NE(std::string("012").find(protein->StrA2[r]), std::string::npos) << r;
  EXPECT_EQ(protein->StrA2[1], '2');  // code 1: coil

  // Residue 1, column A: -1 in "pssm.txt", -100 in "mtx", -0.463 in "profw".
  EXPECT_EQ(protein->Score[1][0], 0.26894143f);
  EXPECT_EQ(protein->Score1[1][0], 0.26894143f);
  EXPECT_EQ(protein->Score3[1][0], squash(-0.463f));
}

}  // namespace
}  // namespace quorin
