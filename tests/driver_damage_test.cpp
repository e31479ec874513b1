// Damaged profile files, as both programs meet them: a training run skips the
// protein with a message naming the file, the line and what was found; a
// prediction refuses it with the same message on standard error and writes
// no table. Files that no network of the program reads are only read. So are
// files of another protein, whose residue letters differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/listed_protein.hpp"
#include "net/params.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One source serves both programs: this constant, fixed at compile time, selects what each is
// expected to read and say.
constexpr bool kQuorin3 = variant::kProgram == Program::quorin3;

// getline drops each newline and yields no empty line after the last one. Carriage returns and
// zero bytes stay in the lines, which the cases that insert them rely on.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Edits the lines of one file of the protein (line n is lines[n - 1]).
void edit(const fs::path& file, const std::function<void(std::vector<std::string>&)>& change) {
  std::vector<std::string> lines = split_lines(read_file(file));
  change(lines);
  write_file(file, join_lines(lines));
}

// Replaces field f (from 1) of a line; the fields are joined by one blank.
void set_field(std::string& line, int f, const std::string& value) {
  // Splitting at white space drops leading blanks and alignment, so an edited row differs from its
  // neighbours in spacing too. A field number past the end makes at() throw, so a case that misses
  // its target cannot pass unnoticed.
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  fields.at(static_cast<size_t>(f - 1)) = value;
  line.clear();
  for (const std::string& field : fields) line += (line.empty() ? "" : " ") + field;
}

// One kind of damage: change is applied to the lines of file in a copy of 1a8oA, and found must
// follow the file name in the message, starting with the line number. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
struct DamageCase {
  const char* name;
  const char* file;
  std::function<void(std::vector<std::string>&)> change;
  const char* found;         // what the message says after "FILE:"
  bool read_by_quorin6 = true;  // false for "freqccw", which no quorin6 network reads
  // False for "sec.dat": a prediction succeeds in spite of its damage.
  bool read_in_prediction = true;
};

const DamageCase kCases[] = {
    {"nan", "profw", [](auto& l) { set_field(l[4], 7, "nan"); },
     "5: field 7 \"nan\" is not a finite single-precision number"},
    {"inf", "freqccwG", [](auto& l) { set_field(l[9], 24, "-inf"); },
     "10: field 24 \"-inf\" is not a finite single-precision number"},
    {"hexadecimal", "mtx", [](auto& l) { set_field(l[19], 2, "0x1p200"); },
     "20: field 2 \"0x1p200\" is not a decimal number"},
    {"residue_not_a_letter", "freqccwG", [](auto& l) { set_field(l[5], 2, "0.25"); },
     "6: field 2 \"0.25\" is not a residue: expected a word that begins with a letter"},
    {"first_row_lost_a_field", "mtx", [](auto& l) { l[14].erase(l[14].rfind(' ')); },
     "15: 27 fields where the rows after have 28 (a field lost or split)"},
    {"too_large_for_single_precision", "freqccw", [](auto& l) { set_field(l[2], 4, "1e39"); },
     "3: field 4 \"1e39\" is not a finite single-precision number", false},
    {"row_doubled", "profw", [](auto& l) { l.insert(l.begin() + 10, l[9]); },
     "11: residue number 9 where the row before leads to 10 (a row out of place)"},
    {"rows_swapped", "freqccwG", [](auto& l) { std::swap(l[19], l[20]); },
     "20: residue number 20 where the row before leads to 19 (a row out of place)"},
    {"row_past_the_count", "freqccwG", [](auto& l) { l.push_back(l.back()); },
     "72: more rows than the count 70"},
    {"score_row_doubled", "mtx", [](auto& l) { l.insert(l.begin() + 30, l[29]); },
     "85: more rows than the count 70"},
    {"field_lost", "mtx", [](auto& l) { l[15].erase(l[15].rfind(' ')); },
     "16: 27 fields where the rows before have 28 (a field lost or split)"},
    {"carriage_return_in_a_number", "profw", [](auto& l) { l[6].insert(l[6].find(" -0.") + 4, 1, '\r'); },
     "7: 24 fields where the rows before have 23 (a field lost or split)"},
    {"zero_byte_in_a_number", "freqccwG", [](auto& l) { l[7].insert(l[7].find(" 0.") + 3, 1, '\0'); },
     "8: a zero byte at character"},
    {"partly_a_number", "profw", [](auto& l) { l[8] += "x"; }, "9: field 23 \"-0.866x\" is not a number"},
    {"label_out_of_place", "sec.dat", [](auto& l) { std::swap(l[2], l[3]); },
     "3: record 3: residue number 4 where the record before leads to 3 (a record out of place)", true, false},
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the bytes of
// the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damaged : public ::testing::TestWithParam<DamageCase> {};

// Runs the program twice on the same damaged folder, first as a training run whose only protein it
// is, then as a prediction started inside it. Where the damaged file is not read, both have to
// succeed as if nothing had happened.
TEST_P(Damaged, TrainingSkipsThePredictionRefuses) {
  const DamageCase& c = GetParam();
  const bool read_by_network = kQuorin3 || c.read_by_quorin6;
  TempDir root;
  const fs::path data = root.path() / "data", protein = data / "bad";
  testing::make_data_dir(data, {"bad"}, {"bad"});
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1a8oA", protein);
  edit(protein / c.file, c.change);
  testing::make_out_dirs(root.path() / "out");

  // The roots are relative to the directory the run starts in, which is why the message names the
  // file as data/bad/profw.
  const auto trained = testing::run("QUORIN_DATA_ROOT=data QUORIN_TRAIN_OUT_ROOT=out QUORIN_NEPOCH=1 " +
                                        std::string(QUORIN_PROGRAM) + " train t",
                                    root.path());
  // A skipped protein does not fail the run, even when it is the only one.
  ASSERT_EQ(trained.status, 0) << trained.err;
  const std::string skip = "skipping bad: data/bad/" + std::string(c.file) + ":" + c.found;
  if (read_by_network) {
    EXPECT_NE(trained.out.find(skip), std::string::npos) << trained.out;
    EXPECT_NE(read_file(root.path() / "out/test_rst$O$/t1").find(" 0(1)\n"), std::string::npos)
        << "the protein is counted but not scored";
  } else {
    EXPECT_EQ(trained.out.find("skipping"), std::string::npos) << trained.out;
  }

  // Started in the protein's own folder, the program names its files without a directory, so the
  // message is searched for from the bare file name on.
  const auto predicted =
      testing::run(std::string(QUORIN_PROGRAM) + " '" + QUORIN_EXAMPLE_WEIGHTS + "' table", protein);
  if (read_by_network && c.read_in_prediction) {
    EXPECT_EQ(predicted.status, 1);
    EXPECT_NE(predicted.err.find(c.file + std::string(":") + c.found), std::string::npos) << predicted.err;
    // The refusal has to come before the output is created, or leave nothing of it behind.
    EXPECT_FALSE(fs::exists(protein / "table"));
  } else {
    EXPECT_EQ(predicted.status, 0) << predicted.err;
    EXPECT_TRUE(fs::exists(protein / "table"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- files of two proteins

const fs::path kReal(QUORIN_REAL_DATA);

// The letter of residue r in one of a protein's files: in line 2 of "mtx",
// the second field of its row elsewhere.
void set_letter(const fs::path& dir, const std::string& file, int r, const std::string& letter) {
  edit(dir / file, [&](std::vector<std::string>& l) {
    if (file == "mtx")
      l[1].replace(static_cast<size_t>(r - 1), 1, letter);
    else
      set_field(l[static_cast<size_t>(file == "sec.dat" ? r - 1 : r)], 2, letter);
  });
}

// 1viiA has as many residues as 1tiiC: only the letters tell them apart.
void from_1viiA(const fs::path& dir, const char* file) {
  // The folder already holds a file of this name; without overwrite_existing copy_file would
  // throw.
  fs::copy_file(kReal / "1viiA" / file, dir / file, fs::copy_options::overwrite_existing);
}

// The prediction table without its residue letters, which are those of "freqccwG".
std::string without_letters(std::string table) {
  // Masking starts after the first newline, so the heading stays as it is. A newline at index 10
  // starts a row at 11 whose letter, in column 5, is at 16. The bound ends the loop at the last
  // newline, which no row follows.
  for (size_t at = table.find('\n'); at != std::string::npos && at + 6 < table.size(); at = table.find('\n', at + 1))
    table[at + 6] = '?';
  return table;
}

// One way to mix files of two proteins. The programs have separate reasons because they read
// different files, so the first disagreement each meets can differ.
struct MixedCase {
  const char* name;
  std::function<void(const fs::path&)> change;  // on a copy of 1tiiC
  const char* reason3;  // why quorin3 refuses the protein; nullptr when it passes
  const char* reason6;
  // False where only "sec.dat" differs, which a prediction does not compare.
  bool read_in_prediction = true;
};

// Residue 1 is T in 1tiiC and M in 1viiA. The messages name "mtx" first and then the file that
// differs from it, so when "mtx" itself is foreign the second name is the first file compared with
// it: "freqccw" for quorin3, "profw" for quorin6.
const MixedCase kMixed[] = {
    {"profw_of_another_chain", [](const fs::path& d) { from_1viiA(d, "profw"); },
     "the files disagree on residue 1 (mtx T, profw M)", "the files disagree on residue 1 (mtx T, profw M)"},
    {"mtx_of_another_chain", [](const fs::path& d) { from_1viiA(d, "mtx"); },
     "the files disagree on residue 1 (mtx M, freqccw T)", "the files disagree on residue 1 (mtx M, profw T)"},
    // No network of quorin6 reads "freqccw", nor one of either program "pssm.txt".
    {"freqccw_of_another_chain", [](const fs::path& d) { from_1viiA(d, "freqccw"); },
     "the files disagree on residue 1 (mtx T, freqccw M)", nullptr},
    {"pssm_txt_of_another_chain", [](const fs::path& d) { from_1viiA(d, "pssm.txt"); }, nullptr, nullptr},
    {"sec_dat_of_another_chain", [](const fs::path& d) { from_1viiA(d, "sec.dat"); },
     "the files disagree on residue 1 (mtx T, sec.dat M)", "the files disagree on residue 1 (mtx T, sec.dat M)",
     false},
    {"later_residue", [](const fs::path& d) { set_letter(d, "profw", 30, "W"); },
     "the files disagree on residue 30 (mtx T, profw W)", "the files disagree on residue 30 (mtx T, profw W)"},
    // psiblast's matrix writes pyrrolysine as X: an X stands for any letter.
    {"x_for_pyrrolysine",
     [](const fs::path& d) {
       // Four files say O and "freqccwG" says X, so the X has to match a letter that the other
       // files agree on. "pssm.txt" keeps its old letter, as it is not read.
       for (const char* file : {"mtx", "freqccw", "profw", "sec.dat"}) set_letter(d, file, 9, "O");
       set_letter(d, "freqccwG", 9, "X");
     },
     nullptr, nullptr},
    {"x_in_one_file", [](const fs::path& d) { set_letter(d, "mtx", 4, "X"); }, nullptr, nullptr},
    // A letter in the other case names the same residue; another letter does not.
    {"letter_in_the_other_case", [](const fs::path& d) { set_letter(d, "freqccwG", 12, "q"); }, nullptr, nullptr},
    {"other_letter_in_the_other_case", [](const fs::path& d) { set_letter(d, "freqccwG", 12, "w"); },
     "the files disagree on residue 12 (mtx Q, freqccwG w)", "the files disagree on residue 12 (mtx Q, freqccwG w)"},
};

void PrintTo(const MixedCase& c, std::ostream* os) { *os << c.name; }

class MixedUp : public ::testing::TestWithParam<MixedCase> {};

// A folder that passes must do more than load: its prediction is compared with that of an
// untouched copy, so a tolerated difference in letters may not alter a number.
TEST_P(MixedUp, TrainingSkipsThePredictionRefuses) {
  const MixedCase& c = GetParam();
  const char* reason = kQuorin3 ? c.reason3 : c.reason6;
  TempDir root;
  const fs::path data = root.path() / "data", protein = data / "mixed", plain = root.path() / "plain";
  testing::make_data_dir(data, {"mixed"}, {"mixed"});
  fs::copy(kReal / "1tiiC", protein);
  // This copy lies outside the data root and is never changed; it supplies the table to compare
  // with.
  fs::copy(kReal / "1tiiC", plain);
  c.change(protein);
  testing::make_out_dirs(root.path() / "out");

  const auto trained = testing::run("QUORIN_DATA_ROOT=data QUORIN_TRAIN_OUT_ROOT=out QUORIN_NEPOCH=1 " +
                                        std::string(QUORIN_PROGRAM) + " train t",
                                    root.path());
  ASSERT_EQ(trained.status, 0) << trained.err;
  const std::string result = read_file(root.path() / "out/test_rst$O$/t1");
  if (reason != nullptr) {
    // The newline directly after the reason shows that one disagreement is reported and nothing
    // follows it.
    EXPECT_NE(trained.out.find("skipping mixed: " + std::string(reason) + "\n"), std::string::npos) << trained.out;
    EXPECT_NE(result.find(" 0(1)\n"), std::string::npos) << "the protein is counted but not scored";
  } else {
    EXPECT_EQ(trained.out.find("skipping"), std::string::npos) << trained.out;
    // A protein that passes gives 36 where a skipped one gives 0; the 1 in parentheses counts the
    // protein either way.
    EXPECT_NE(result.find(" 36(1)\n"), std::string::npos) << result;
  }

  const std::string predict = std::string(QUORIN_PROGRAM) + " '" + QUORIN_EXAMPLE_WEIGHTS + "' table";
  const auto predicted = testing::run(predict, protein);
  if (reason != nullptr && c.read_in_prediction) {
    EXPECT_EQ(predicted.status, 1);
    // Standard error is compared as a whole, so any further line fails the test.
    EXPECT_EQ(predicted.err, std::string(variant::kProgramName) + ": cannot predict: " + reason + "\n");
    EXPECT_FALSE(fs::exists(protein / "table"));
  } else {
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    ASSERT_EQ(testing::run(predict, plain).status, 0);
    // The letters are masked because cases that change "freqccwG" alter them in the table: residue
    // 12 becomes q, for example. Everything else has to agree byte for byte.
    EXPECT_EQ(without_letters(read_file(protein / "table")), without_letters(read_file(plain / "table")))
        << "a protein that passes is predicted as its unchanged files are";
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, MixedUp, ::testing::ValuesIn(kMixed),
                         [](const auto& info) { return std::string(info.param.name); });

// Guards against a comparison that is too strict: real folders, whose files belong together, must
// all load.
TEST(MixedUpFiles, EveryExampleChainAgrees) {
  // One Protein and one loader serve all chains in turn, so each load also has to replace what the
  // chain before it left.
  auto protein = std::make_unique<Protein>();
  ProteinLoader loader(nullptr);
  int chains = 0;
  for (const auto& entry : fs::directory_iterator(kReal)) {
    if (!fs::exists(entry.path() / "sec.dat")) continue;  // bin/
    const std::string id = entry.path().filename().string();
    // EXPECT rather than ASSERT, so that one run lists every chain that is refused, with its
    // reason.
    EXPECT_TRUE(loader.load(kReal.string(), id, true, *protein)) << id << ": " << loader.reason();
    ++chains;
  }
  // Without the count, a directory with no chains in it would pass.
  EXPECT_EQ(chains, 51);
}

TEST(MixedUpFiles, QuorinProfileFolderWithRareLettersIsPredicted) {
  TempDir root;
  const fs::path protein = root.path() / "rare_letters";
  fs::copy(fs::path(QUORIN_TEST_DATA) / "profiles/rare_letters", protein);
  const auto predicted =
      testing::run(std::string(QUORIN_PROGRAM) + " '" + QUORIN_EXAMPLE_WEIGHTS + "' table", protein);
  ASSERT_EQ(predicted.status, 0) << predicted.err;
  const std::vector<std::string> rows = split_lines(read_file(protein / "table"));
  std::string letters;
  // Row 0 is the heading. Column 5 is the place that without_letters masks; at() throws on a row
  // too short to have it.
  for (size_t i = 1; i < rows.size(); ++i) letters += rows[i].at(5);
  // B, J, O, U and Z appear in the table under their own letters, beside an X, one letter for each
  // of the 36 rows.
  EXPECT_EQ(letters, "TTCAULTNOLSBHDZADJKKXIKRKFTLMTLLSINN");
}

}  // namespace
}  // namespace quorin
