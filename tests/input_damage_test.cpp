// Readers on files that are incomplete or malformed: each must say what is
// wrong and on which line, refuse counts the record cannot hold, and fill the
// tables the way a formatted scan would (a value it cannot read keeps what the
// table held and still goes through the transform).
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/input/feature_files.hpp"
#include "input/protein.hpp"
#include "input/read_context.hpp"
#include "input/readers.hpp"
#include "tests/reader_comparison.hpp"

namespace quorin {
namespace {

using namespace input_files;

constexpr FeatureKind kCountedKinds[] = {FeatureKind::mtx, FeatureKind::freq, FeatureKind::prof,
                                         FeatureKind::freqG};

std::string kind_name(const ::testing::TestParamInfo<FeatureKind>& info) {
  std::string name = name_of(info.param);
  return name == "pssm.txt" ? "pssm" : name;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

std::string joined(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
  return line;
}

class DamageTest : public ::testing::Test {
 protected:
  // Reads a well-formed file of the kind first, so that every row holds
  // known values that a damaged file may leave in place.
  void read_earlier(FeatureKind kind, int residues) {
    const std::string path = scratch_.file("earlier", feature_text(kind, residues, Style::seeded(1)));
    ASSERT_EQ(reader_of(kind)(path.c_str(), *protein_, ctx_), 0);
    ASSERT_FALSE(ctx_.damaged) << ctx_.problem;
  }

  Scratch scratch_;
  std::unique_ptr<Protein> protein_ = std::make_unique<Protein>();
  ReadContext ctx_;
};

// ------------------------------------------------------------ count lines

class CountLine : public DamageTest, public ::testing::WithParamInterface<FeatureKind> {
 protected:
  int read(const std::string& text) {
    path_ = scratch_.file("damaged", text);
    return reader_of(GetParam())(path_.c_str(), *protein_, ctx_);
  }
  std::string path_;
};

TEST_P(CountLine, CountTheRecordCannotHoldIsRefused) {
  read_earlier(GetParam(), 3);
  const auto before = copy_of(*protein_);
  for (const char* count : {"-1", "4000", "99999999999999999999"}) {
    SCOPED_TRACE(count);

    ASSERT_EQ(read(feature_text(GetParam(), 3, Style::seeded(2).count(count))), 0);

    EXPECT_TRUE(ctx_.damaged);
    EXPECT_TRUE(starts_with(ctx_.problem, path_ + ":1: ")) << ctx_.problem;
    EXPECT_TRUE(same_bytes(protein_.get(), before.get(), sizeof(Protein))) << "the record changed";
  }
}

TEST_P(CountLine, LineWithoutIntegerKeepsLenAndReadsThatManyRows) {
  read_earlier(GetParam(), 2);
  auto reference = std::make_unique<Protein>();
  const std::string well_formed = scratch_.file("reference", feature_text(GetParam(), 2, Style::seeded(2)));
  ASSERT_EQ(reader_of(GetParam())(well_formed.c_str(), *reference, ctx_), 0);

  ASSERT_EQ(read(feature_text(GetParam(), 2, Style::seeded(2).count("residues: 2"))), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path_ + ":1: ")) << ctx_.problem;
  EXPECT_EQ(ctx_.count, -1);
  EXPECT_EQ(protein_->Len, 2);
  const FeatureTable& table = table_of(*protein_, GetParam());
  EXPECT_TRUE(same_bytes(table[1], table_of(*reference, GetParam())[1], 2 * sizeof table[1]));
  EXPECT_EQ(std::string(protein_->StrA1 + 1, 2), std::string(reference->StrA1 + 1, 2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CountLine, ::testing::ValuesIn(kCountedKinds), kind_name);

class LargestProtein : public DamageTest, public ::testing::WithParamInterface<FeatureKind> {};

TEST_P(LargestProtein, FillsEveryRow) {
  const std::string path = scratch_.file("largest", feature_text(GetParam(), MAX_RESIDUES, Style::seeded(2)));

  ASSERT_EQ(reader_of(GetParam())(path.c_str(), *protein_, ctx_), 0);

  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 3999);
  EXPECT_EQ(ctx_.count, 3999);
  EXPECT_EQ(protein_->StrA1[3999], letter_of(3999, 2));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LargestProtein,
                         ::testing::Values(FeatureKind::pssm, FeatureKind::mtx, FeatureKind::freq,
                                           FeatureKind::prof, FeatureKind::freqG),
                         kind_name);

TEST_F(DamageTest, PssmTableLongerThanTheRecordIsNeverWrittenPastIt) {
  // Row 3999 is the last of Score; what follows it in memory is Score1.
  const std::string path = scratch_.file("pssm.txt", feature_text(FeatureKind::pssm, MAX_RESIDUES + 1));

  ASSERT_EQ(Read_pssm(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":4003: ")) << ctx_.problem;  // the 4000th table line
  EXPECT_LE(protein_->Len, MAX_RESIDUES);
  const auto untouched = std::make_unique<Protein>();
  EXPECT_TRUE(same_bytes(protein_->Score[0], untouched->Score[0], sizeof untouched->Score[0]));
  EXPECT_TRUE(same_bytes(protein_->Score1, untouched->Score1, sizeof(FeatureTable)));
  EXPECT_EQ(protein_->StrA1[0], '\0');
}

// --------------------------------------------------- files that end early

class EarlyEnd : public DamageTest, public ::testing::WithParamInterface<FeatureKind> {};

TEST_P(EarlyEnd, LastLineReadIsScannedAgainForTheMissingRows) {
  const std::string path =
      scratch_.file("short", drop_last_lines(feature_text(GetParam(), 4, Style::seeded(2)), 2));

  ASSERT_EQ(reader_of(GetParam())(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":")) << ctx_.problem;
  EXPECT_EQ(ctx_.count, 4);
  EXPECT_EQ(protein_->Len, 4);
  const FeatureTable& table = table_of(*protein_, GetParam());
  for (int r = 3; r <= 4; ++r) {
    EXPECT_TRUE(same_bytes(table[r], table[2], sizeof table[2])) << "row " << r;
    // "mtx" takes its letters from the sequence line, which is complete.
    EXPECT_EQ(protein_->StrA1[r], GetParam() == FeatureKind::mtx ? letter_of(r, 2) : letter_of(2, 2));
  }
}

// The problem names the line where the first missing row should stand, as
// "sec.dat" does for its missing records.
TEST_P(EarlyEnd, ProblemNamesTheLineOfTheFirstMissingRow) {
  const std::string path =
      scratch_.file("short", drop_last_lines(feature_text(GetParam(), 4, Style::seeded(2)), 2));
  const int first_row_line = GetParam() == FeatureKind::mtx ? 15 : 2;

  ASSERT_EQ(reader_of(GetParam())(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(starts_with(ctx_.problem, path + ":" + std::to_string(first_row_line + 2) + ": "))
      << ctx_.problem;
}

// Reading one file must not depend on which file the same context read
// before: a file without a single line scans no row from anywhere.
TEST_P(EarlyEnd, EmptyFileScansNoLineOfTheFileReadBefore) {
  read_earlier(GetParam(), 2);
  const auto before = copy_of(*protein_);
  // Another kind read through the same context: its last row has other letters and values.
  const FeatureKind other = GetParam() == FeatureKind::prof ? FeatureKind::freq : FeatureKind::prof;
  auto elsewhere = std::make_unique<Protein>();
  const std::string other_path = scratch_.file("other", feature_text(other, 2, Style::seeded(7)));
  ASSERT_EQ(reader_of(other)(other_path.c_str(), *elsewhere, ctx_), 0);
  const std::string path = scratch_.file("empty", "");

  ASSERT_EQ(reader_of(GetParam())(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":1: ")) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 2);
  EXPECT_EQ(std::string(protein_->StrA1 + 1, 2), std::string(before->StrA1 + 1, 2));
  // Nothing scanned: each row keeps its values and goes through the transform again.
  if (GetParam() == FeatureKind::prof) {
    for (int r = 1; r <= 2; ++r)
      for (int k = 0; k < 20; ++k)
        EXPECT_EQ(protein_->Score3[r][k], squash(before->Score3[r][k])) << r << "," << k;
  } else if (GetParam() == FeatureKind::mtx) {
    for (int r = 1; r <= 2; ++r)
      for (int k = 0; k < 20; ++k)
        EXPECT_EQ(protein_->Score1[r][k], squash(before->Score1[r][k] / 100.0f)) << r << "," << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EarlyEnd, ::testing::ValuesIn(kCountedKinds), kind_name);

// ------------------------------------------------ rows with a bad number

TEST_F(DamageTest, PssmScoreThatIsNoNumberKeepsTheOldValueSquashedAgain) {
  read_earlier(FeatureKind::pssm, 2);
  const float old = protein_->Score[2][4];
  std::string text = feature_text(FeatureKind::pssm, 2, Style::seeded(2));
  std::string row = line_of(text, 5);
  row.replace(10 + 3 * 4, 3, "  x");
  const std::string path = scratch_.file("pssm.txt", with_line(text, 5, row));

  ASSERT_EQ(Read_pssm(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":5: ")) << ctx_.problem;
  EXPECT_EQ(protein_->Len, 2);
  EXPECT_EQ(protein_->Score[2][4], squash(old));
  // Every score is scanned from its own position, so its neighbours are read.
  for (int j : {3, 5, 19}) EXPECT_EQ(protein_->Score[2][j], squash(pssm_score(2, j, 2))) << "column " << j;
}

TEST_F(DamageTest, MtxRowStopsAtTheFirstFieldThatIsNoNumber) {
  read_earlier(FeatureKind::mtx, 2);
  const auto before = copy_of(*protein_);
  std::string text = feature_text(FeatureKind::mtx, 2, Style::seeded(2));
  std::vector<std::string> fields = fields_of(line_of(text, 16));
  fields[5] = "abc";  // field 6, residue E
  const std::string path = scratch_.file("mtx", with_line(text, 16, joined(fields)));

  ASSERT_EQ(Read_mtx(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":16: ")) << ctx_.problem;
  // Fields 2, 4 and 5 (A, C, D) come before the bad one and are read; every
  // column from field 6 on keeps its value and is divided and squashed again.
  const int read_column[] = {0, 4, 3};
  const int read_field[] = {2, 4, 5};
  for (int i = 0; i < 3; ++i) {
    const float scaled = static_cast<float>(mtx_field(2, read_field[i], 2)) / 100.0f;
    EXPECT_EQ(protein_->Score1[2][read_column[i]], squash(scaled)) << "column " << read_column[i];
  }
  for (int c : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})
    EXPECT_EQ(protein_->Score1[2][c], squash(before->Score1[2][c] / 100.0f)) << "column " << c;
  EXPECT_EQ(protein_->Score1[2][20], 0.0f);
}

TEST_F(DamageTest, ProfwRowWithTooFewValuesKeepsTheLastColumnSquashedAgain) {
  read_earlier(FeatureKind::prof, 2);
  const float old = protein_->Score3[2][19];
  std::string text = feature_text(FeatureKind::prof, 2, Style::seeded(2));
  std::vector<std::string> fields = fields_of(line_of(text, 3));
  fields.pop_back();
  const std::string path = scratch_.file("profw", with_line(text, 3, joined(fields)));

  ASSERT_EQ(Read_prof(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":3: ")) << ctx_.problem;
  for (int k = 0; k < 19; ++k) EXPECT_EQ(protein_->Score3[2][k], squash(profile_raw(2, k, 2))) << "column " << k;
  EXPECT_EQ(protein_->Score3[2][19], squash(old));
  EXPECT_EQ(protein_->StrA1[2], letter_of(2, 2));
}

TEST_F(DamageTest, FreqccwValueThatIsNoNumberLeavesTheOldValuesInTheMean) {
  read_earlier(FeatureKind::freq, 2);
  const auto before = copy_of(*protein_);
  std::string text = feature_text(FeatureKind::freq, 2, Style::seeded(2));
  std::vector<std::string> fields = fields_of(line_of(text, 2));
  fields[3 + 3] = "n/a";  // value 4 of row 1
  const std::string path = scratch_.file("freqccw", with_line(text, 2, joined(fields)));
  std::vector<std::array<float, NCOL>> raw(2);
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < NCOL; ++k)
      raw[r - 1][k] = r == 1 && k >= 3 ? before->Score2[1][k] : profile_raw(r, k, 2);
  const auto expected = centred(raw, 20, 2.5);

  ASSERT_EQ(Read_freq(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":2: ")) << ctx_.problem;
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < NCOL; ++k) EXPECT_EQ(protein_->Score2[r][k], expected[r - 1][k]) << r << "," << k;
}

TEST_F(DamageTest, FreqccwGRowWithoutLeadingNumberChangesNeitherLetterNorValues) {
  read_earlier(FeatureKind::freqG, 2);
  const auto before = copy_of(*protein_);
  std::string text = feature_text(FeatureKind::freqG, 2, Style::seeded(2));
  std::vector<std::string> fields = fields_of(line_of(text, 3));
  fields[0] = "x";
  const std::string path = scratch_.file("freqccwG", with_line(text, 3, joined(fields)));
  std::vector<std::array<float, NCOL>> raw(2);
  for (int k = 0; k < NCOL; ++k) {
    raw[0][k] = profile_raw(1, k, 2);
    raw[1][k] = before->Score4[2][k];  // kept, and still centred and squashed
  }
  const auto expected = centred(raw, 21, 3.0);

  ASSERT_EQ(Read_freqG(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":3: ")) << ctx_.problem;
  EXPECT_EQ(protein_->StrA1[1], letter_of(1, 2));
  EXPECT_EQ(protein_->StrA1[2], before->StrA1[2]);
  for (int r = 1; r <= 2; ++r)
    for (int k = 0; k < NCOL; ++k) EXPECT_EQ(protein_->Score4[r][k], expected[r - 1][k]) << r << "," << k;
}

// ----------------------------------------------------------------- "sec.dat"

struct BadLabels {
  const char* name;
  int len;
  const char* text;
  const char* after;  // labels of residues 1..len, '.' for none
  int line;           // line the problem names
};
void PrintTo(const BadLabels& c, std::ostream* os) { *os << c.name; }

class SecDamage : public DamageTest, public ::testing::WithParamInterface<BadLabels> {};

TEST_P(SecDamage, NamesTheLineAndRepeatsTheLastCode) {
  const BadLabels& c = GetParam();
  protein_->Len = c.len;
  const std::string path = scratch_.file("sec.dat", c.text);

  ASSERT_EQ(Read_sec(path.c_str(), *protein_, ctx_), 0);

  EXPECT_TRUE(ctx_.damaged);
  EXPECT_TRUE(starts_with(ctx_.problem, path + ":" + std::to_string(c.line) + ": ")) << ctx_.problem;
  std::string labels;
  for (int r = 1; r <= c.len; ++r) labels += protein_->StrA2[r] == '\0' ? '.' : protein_->StrA2[r];
  EXPECT_EQ(labels, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecDamage,
    ::testing::Values(
        // A first field that is no integer is not skipped: every later record
        // stops at it, and the code read last stays in force.
        BadLabels{"record_without_number", 3, "1 A 2\nX B 4\n3 C 1\n", "000", 2},
        BadLabels{"record_without_code", 2, "1 A 4\n2 B\n", "11", 2},
        BadLabels{"bad_first_record", 2, "\n# no labels\n", "..", 2},
        BadLabels{"fewer_records", 4, "1 A 2\n2 B 4\n", "0111", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------- what the readers and the contract refuse alike

// A file of the kind with one edit, read by the reader and by its plain
// reference: both report the same problem (or none) and print the same.
struct ContractCase {
  const char* name;
  int pair;  // index into kReaderPairs
  std::string text;
  const char* problem;  // after "PATH:"; "" for a file that passes
  const char* printed = "";  // after "PATH:"
  const char* letters = "";  // residues 1, 2, ... as stored, when given
};
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

// Field f (from 1) of line n (from 1) of a file of kind with 3 residues, replaced.
std::string with_field(FeatureKind kind, int n, int f, const std::string& value, int residues = 3) {
  const std::string text = feature_text(kind, residues, Style::seeded(2));
  std::vector<std::string> fields = fields_of(line_of(text, n));
  if (f > static_cast<int>(fields.size()))
    fields.push_back(value);
  else if (value.empty())
    fields.erase(fields.begin() + (f - 1));
  else
    fields[static_cast<size_t>(f - 1)] = value;
  return with_line(text, n, joined(fields));
}

class Contract : public DamageTest, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(Contract, ReaderAndReferenceAgree) {
  const ContractCase& c = GetParam();
  const testing::ReaderPair& pair = testing::kReaderPairs[c.pair];
  testing::ReaderSide fast, plain;
  fast.protein().Len = plain.protein().Len = 3;  // the record count of "sec.dat"
  const std::string path = scratch_.file(pair.name, c.text);

  EXPECT_EQ(testing::compare_readers(pair, path, fast, plain), "");

  EXPECT_EQ(fast.ctx.problem, *c.problem == '\0' ? "" : path + ":" + c.problem);
  EXPECT_EQ(fast.printed, *c.printed == '\0' ? "" : path + ":" + c.printed);
  const std::string letters = c.letters;
  if (!letters.empty()) {
    EXPECT_EQ(std::string(fast.protein().StrA1 + 1, letters.size()), letters);
  }
}

const auto kMtx = FeatureKind::mtx, kFreq = FeatureKind::freq, kProf = FeatureKind::prof,
           kFreqG = FeatureKind::freqG;

INSTANTIATE_TEST_SUITE_P(
    Cases, Contract,
    ::testing::Values(
        // Numbers in these files are decimal; a hexadecimal one is refused
        // wherever it stands, even when it reads as a finite number.
        ContractCase{"hexadecimal_value", 3, with_field(kProf, 3, 5, "0x10"),
                     "3: field 5 \"0x10\" is not a decimal number"},
        ContractCase{"hexadecimal_with_exponent", 2, with_field(kFreq, 4, 23, "-0X1.8P1"),
                     "4: field 23 \"-0X1.8P1\" is not a decimal number"},
        ContractCase{"hexadecimal_residue_number", 4, with_field(kFreqG, 2, 1, "0x1"),
                     "2: field 1 \"0x1\" is not a decimal number"},
        ContractCase{"hexadecimal_score", 1, with_field(kMtx, 16, 23, "0x1p3"),
                     "16: field 23 \"0x1p3\" is not a decimal number"},
        // A residue word begins with an ASCII letter; its first letter is stored.
        ContractCase{"residue_a_number", 4, with_field(kFreqG, 3, 2, "0.25"),
                     "3: field 2 \"0.25\" is not a residue: expected a word that begins with a letter"},
        ContractCase{"residue_not_ascii", 3, with_field(kProf, 2, 2, "\xc3\xa9"),
                     "2: field 2 \"\xc3\xa9\" is not a residue: expected a word that begins with a letter"},
        ContractCase{"residue_a_control_byte", 2, with_field(kFreq, 4, 2, "\x01"),
                     "4: field 2 \"\x01\" is not a residue: expected a word that begins with a letter"},
        ContractCase{"residue_a_word_of_letters", 3, with_field(kProf, 3, 2, "GLY"), "", "", "IGL"},
        // A row whose field count differs from the rest is named, row 1 too.
        ContractCase{"first_row_gained_a_field", 3, with_field(kProf, 2, 24, "0.5"),
                     "2: 24 fields where the rows after have 23 (a field lost or split)"},
        ContractCase{"first_row_lost_a_field", 1, with_field(kMtx, 15, 28, ""),
                     "15: 27 fields where the rows after have 28 (a field lost or split)"},
        ContractCase{"second_row_lost_a_field", 1, with_field(kMtx, 16, 28, ""),
                     "16: 27 fields where the rows before have 28 (a field lost or split)"},
        ContractCase{"second_of_two_rows_differs", 4, with_field(kFreqG, 3, 25, "1", 2),
                     "3: 25 fields where the rows before have 24 (a field lost or split)"},
        ContractCase{"third_row_differs_too", 3,
                     with_line(with_field(kProf, 3, 24, "1"), 4, line_of(with_field(kProf, 4, 23, ""), 4)),
                     "3: 24 fields where the rows before have 23 (a field lost or split)"},
        // Codes other than 1, 2, 4 leave their residue unlabelled, with one
        // notice for the file that names the first of them.
        ContractCase{"label_codes_unknown", 5, "1 A 2\n2 B 3\n3 C H\n", "",
                     "2: notice: the structure code '3' of residue 2 is none of 1, 2, 4; residues with such codes "
                     "stay unlabelled (2 in this file)\n"},
        ContractCase{"label_code_a_control_byte", 5, "1 A \x7f\n2 B 4\n3 C 1\n", "",
                     "1: notice: the structure code '\\x7f' of residue 1 is none of 1, 2, 4; residues with such "
                     "codes stay unlabelled (1 in this file)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamageTest, UnknownLabelCodesLeaveTheirResiduesUnlabelled) {
  protein_->Len = 3;
  ctx_.messages = nullptr;
  ctx_.notices = nullptr;
  ASSERT_EQ(Read_sec(scratch_.file("sec.dat", "1 A 3\n2 B 4\n3 C 0\n").c_str(), *protein_, ctx_), 0);
  EXPECT_FALSE(ctx_.damaged) << ctx_.problem;
  EXPECT_EQ(std::string(protein_->StrA2 + 1, 3), std::string("\0" "1" "\0", 3));
}

}  // namespace
}  // namespace quorin
