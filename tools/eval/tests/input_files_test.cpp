/*
 * Checks the parsers for prediction tables, sec.dat records and pair lists, and the function that
 * reads a whole file. The parsers take text plus a name that appears in their messages, so their
 * cases need no files on disk. Error cases go through error_of, where a missing error comes back
 * as an empty string and fails the comparison. The read-error test uses a real fixture and makes
 * its reads fail or be interrupted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "input_files.hpp"
#include "tests/read_faults.hpp"

namespace quorin::eval {
namespace {

// The message of the InputError that parse throws, or "" when it throws none.
template <typename Parse>
std::string error_of(Parse parse) {
  // Other exception types are not caught here, so they fail the test instead of passing for a
  // parse error.
  try {
    parse();
  } catch (const InputError& error) {
    return error.what();
  }
  return "";
}

TEST(PredictionTable, ReadsFieldsWhateverTheSpacingAndLineEnds) {
  // Mixes CRLF and plain line ends, tabs, a blank line between rows and a last row without a line
  // end. The header's 3 counts rows, not lines.
  const PredictionTable table = parse_prediction_table(
      "    3        H      E      C\r\n"
      "   1 M H  0.812  0.105  0.093\r\n"
      "\t2\tK  E 0.1 0.7 0.2\r\n"
      "\r\n"
      "3 T C 0 0 1",
      "t.txt");
  EXPECT_EQ(table.predicted, "HEC");
  EXPECT_EQ(table.residue_letters, "MKT");

  // A header that announces 0 residues is a complete table; a wholly empty text is an error, as
  // the next test shows.
  EXPECT_EQ(parse_prediction_table("    0        H      E      C\n", "t.txt").predicted, "");
}

TEST(PredictionTable, ErrorsNameFileLineAndWhatWasFound) {
  const std::string header = "    2        H      E      C\n";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "t.txt: expected the header 'COUNT H E C' of a prediction table, found an empty file"},
      {"\n   2 H E\n", "t.txt:2: expected the header 'COUNT H E C' of a prediction table, "
                     "found '   2 H E'"},
      // A sec.dat given in the table's place.
      {"1 M 1\n2 K 2\n", "t.txt:1: expected the header"},
      {"   -1        H      E      C\n", "t.txt:1: expected the header"},
      {header + "   1 M H 0 0 0\n   3 K H 0 0 0\n", "t.txt:3: expected residue number 2, found '3'"},
      {header + "   1 M H 0 0 0\n   1 K H 0 0 0\n", "t.txt:3: expected residue number 2, found '1'"},
      {header + "   1 M H 0 0 0\n   2 K H 0 0 0\n   3 T H 0 0 0\n",
       "t.txt:4: the header (line 1) gives 2 residues, found a further row '   3 T H 0 0 0'"},
      {header + "   1 M H 0 0 0\n\n",
       "t.txt:3: the header (line 1) gives 2 residues, found only 1 rows"},
      {header + "   1 M X 0 0 0\n", "t.txt:2: expected the predicted class H, E or C, found 'X'"},
      {header + "   1 M h 0 0 0\n", "t.txt:2: expected the predicted class H, E or C, found 'h'"},
      {header + "   1 M HE 0 0 0\n", "t.txt:2: expected the predicted class H, E or C, found 'HE'"},
      {header + "   1 M H 0 0\n", "t.txt:2: expected a row 'NUMBER LETTER CLASS SCORE_H SCORE_E "
                                  "SCORE_C' (6 fields), found 5 fields"},
      {header + "   1 M H 0.1 0.8x 0\n",
       "t.txt:2: expected a number between 0 and 1 for the E score, found '0.8x'"},
      // Scores are logistic outputs: nothing outside 0 to 1, no nan, no hexadecimal.
      {header + "   1 M H 1.001 0 0\n",
       "t.txt:2: expected a number between 0 and 1 for the H score, found '1.001'"},
      {header + "   1 M H 0 -0.5 0\n",
       "t.txt:2: expected a number between 0 and 1 for the E score, found '-0.5'"},
      {header + "   1 M H 0 0 nan\n",
       "t.txt:2: expected a number between 0 and 1 for the C score, found 'nan'"},
      {header + "   1 M H 0x0.8 0 0\n",
       "t.txt:2: expected a number between 0 and 1 for the H score, found '0x0.8'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = error_of([&] { parse_prediction_table(c.text, "t.txt"); });
    // Compares the beginning only, so that a case can leave out the end of a long message. The
    // full text is printed on failure.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// Codes are whole fields: "22" is not helix.
TEST(SecDat, RecordsMayShareLinesAndUnknownCodesHaveNoClass) {
  // Record 6 has its code on the next line: records are made of three fields each, wherever the
  // lines break. Codes 2, 4 and 1 give H, E and C, while 0 and 22 give '-' and make up the 2
  // unclassified residues.
  const ObservedStructure structure =
      parse_sec_dat("1 M 2  2 K 4\r\n3 T 1\n4 A 0 5 Y 22\n\n6 I\n2", "sec.dat");
  EXPECT_EQ(structure.observed, "HEC--H");
  EXPECT_EQ(structure.residue_letters, "MKTAYI");
  EXPECT_EQ(structure.unclassified, 2);
  // There is no header to miss, so an empty text is a valid structure without residues.
  EXPECT_EQ(parse_sec_dat("", "sec.dat").observed, "");
}

TEST(SecDat, ErrorsNameFileAndLine) {
  // The line given is that of the broken record, although the text ends with a further line end.
  EXPECT_EQ(error_of([] { parse_sec_dat("1 M 2\n2 K\n", "s.dat"); }),
            "s.dat:2: expected 3 fields 'NUMBER LETTER CODE' in record 2, found 2 at the end of "
            "the file");
  // A record with a missing field shifts the next one.
  EXPECT_EQ(error_of([] { parse_sec_dat("1 M\n2 K 4\n", "s.dat"); }),
            "s.dat:2: expected the residue number that starts record 2 'NUMBER LETTER CODE', "
            "found 'K'");
}

TEST(Pairs, SkipsCommentsAndBlankLines) {
  // Covers an indented comment, spaces around the paths, a tab between them and a CRLF end. The
  // carriage return must not become part of the second path.
  const std::vector<ProteinPair> pairs = parse_pairs(
      "# table  sec.dat\n\n a/pred.txt  a/sec.dat \r\nb/pred.txt\tb/sec.dat\n  # aside\n",
      "p.txt");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].table_path, "a/pred.txt");
  EXPECT_EQ(pairs[0].secdat_path, "a/sec.dat");
  EXPECT_EQ(pairs[1].table_path, "b/pred.txt");
  EXPECT_EQ(pairs[1].secdat_path, "b/sec.dat");
}

TEST(Pairs, LineWithoutExactlyTwoPathsIsAnError) {
  // The first line is valid, so the message has to carry the number of the second.
  EXPECT_EQ(error_of([] { parse_pairs("a/pred.txt a/sec.dat\nb/pred.txt\n", "p.txt"); }),
            "p.txt:2: expected 'TABLE SECDAT' (two paths), found 1 fields in 'b/pred.txt'");
  EXPECT_EQ(error_of([] { parse_pairs("a b c\n", "p.txt"); }),
            "p.txt:1: expected 'TABLE SECDAT' (two paths), found 3 fields in 'a b c'");
}

TEST(ReadWholeFile, MissingFileGivesThePathAndTheSystemReason) {
  EXPECT_EQ(error_of([] { read_whole_file("/nonexistent/quorin/pred.txt"); }),
            "/nonexistent/quorin/pred.txt: cannot open: No such file or directory");
}

// A read that fails part-way is an error naming the line it reached, not the
// end of the file; an interrupted read is tried again.
TEST(ReadWholeFile, ReadErrorsAreErrorsAndInterruptedReadsAreTriedAgain) {
  const std::string path = std::string(QUORIN_EVAL_FIXTURES) + "/helix_strand/pred.txt";
  // Read before faults are set up, as the reference for both checks below.
  const std::string whole = read_whole_file(path);
  {
    // The block ends this object's life before the interrupting one is created. The expected line
    // is 1 plus the number of line ends in the first 40 bytes, those read before the failure.
    const auto faults = quorin::testing::ReadFaults::failing("helix_strand/pred.txt", 40);
    EXPECT_EQ(error_of([&] { read_whole_file(path); }),
              path + ":" + std::to_string(1 + std::count(whole.begin(), whole.begin() + 40, '\n')) +
                  ": cannot read: Input/output error");
  }
  const auto faults = quorin::testing::ReadFaults::interrupting("helix_strand/pred.txt");
  EXPECT_EQ(read_whole_file(path), whole);
  // Without this the test would also pass if no read had been interrupted at all.
  EXPECT_GT(faults.faults(), 0);
}

}  // namespace
}  // namespace quorin::eval
