// The rule by which the files of one protein agree on its residues' letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/residue_letters.hpp"

namespace quorin {
namespace {

struct LettersCase {
  const char* name;
  std::vector<std::string> files;  // each file's letters of residues 1..
  LetterDisagreement expected;
};

void PrintTo(const LettersCase& c, std::ostream* os) { *os << c.name; }

class ResidueLetters : public ::testing::TestWithParam<LettersCase> {};

TEST_P(ResidueLetters, FirstDisagreementNamesTheResidueAndBothFiles) {
  const LettersCase& c = GetParam();
  std::vector<std::string> rows;  // residue r at [r]: row 0 is unused
  std::vector<const char*> letters;
  for (const std::string& f : c.files) rows.push_back("?" + f);
  for (const std::string& row : rows) letters.push_back(row.c_str());
  const int count = static_cast<int>(c.files[0].size());

  const LetterDisagreement d = first_letter_disagreement(letters.data(), static_cast<int>(letters.size()), count);

  EXPECT_EQ(d.residue, c.expected.residue);
  EXPECT_EQ(d.file, c.expected.file);
  EXPECT_EQ(d.other, c.expected.other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidueLetters,
    ::testing::Values(LettersCase{"same", {"MKVL", "MKVL", "MKVL"}, {}},
                      LettersCase{"one_file_differs", {"MKVL", "MKVL", "MKAL"}, {3, 0, 2}},
                      LettersCase{"first_difference_told", {"MKVL", "AKVA", "MKVL"}, {1, 0, 1}},
                      // psiblast's matrix writes pyrrolysine O as X; any letter may be unknown.
                      LettersCase{"x_for_a_letter", {"MKOL", "MKXL", "XKOL"}, {}},
                      // X agrees with both, but K and A name different residues.
                      LettersCase{"x_first_then_two_letters", {"MXVL", "MKVL", "MAVL"}, {2, 1, 2}},
                      LettersCase{"other_case", {"MKVL", "MkVL"}, {}},
                      LettersCase{"other_letter_in_the_other_case", {"MKVL", "MaVL"}, {2, 0, 1}},
                      LettersCase{"lower_x_is_unknown", {"MKVL", "MxVL"}, {}},
                      LettersCase{"no_residue", {"", "", ""}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorin
