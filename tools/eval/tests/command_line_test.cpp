/*
 * Checks the evaluation command by its exit status and by what it writes to its two streams. Most
 * tests call run_command_line in this process through run, which hands it temporary files and
 * returns their contents; the Program test starts the built program through a shell. Input comes
 * from fixtures and from lists written to a scratch directory. The tests hold the command to
 * status 0 for success, 1 for input and write errors and 2 for usage errors.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "test_support.hpp"

namespace quorin::eval {
namespace {

using testing::fixture;
using testing::read_text;
using testing::ScratchDirectory;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string contents(std::FILE* file) {
  // The position is at the end after writing, and C requires a repositioning between writing to a
  // stream and reading from it.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  // Closes the stream as well, so a stream can be passed here only once.
  std::fclose(file);
  return text;
}

Outcome run(const std::vector<std::string>& arguments) {
  // tmpfile opens for writing and reading, and the file is removed when it is closed, so nothing
  // is left to clean up.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = run_command_line(arguments, out, err);
  return {status, contents(out), contents(err)};
}

// Exit status of a shell command line running the program.
int exit_status_of(const std::string& command) {
  // system returns a wait status, not the exit status itself. If the shell does not exit normally
  // the result is -1, which no test expects.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kFixtureProteins[] = {"helix_strand", "two_helices", "gapped"};

// A pairs file listing the fixture proteins by absolute path.
std::string write_fixture_pairs(const ScratchDirectory& scratch) {
  std::string list = "# table  sec.dat\n";
  for (const char* protein : kFixtureProteins) {
    const std::string directory = fixture(protein);
    list += directory + "/pred.txt " + directory + "/sec.dat\n";
  }
  return scratch.write("pairs.txt", list);
}

// Pooled by hand from the three fixtures (see the SOV'99 cases in
// measures_test.cpp for the per-protein sums):
//   confusion H: 3+8+6 | 0 | 2, E: 0 | 3 | 1, C: 2 | 0 | 9+2+2 -> Q3 33/38
//   SOV_H (4+4.8+6)/(5+8+6), SOV_E 4/4, SOV_C (8.5+2+2)/(9+4+2)
TEST(CommandLine, PairsGiveTheGoldenTsvAndHumanOutput) {
  ScratchDirectory scratch;
  const std::string pairs = write_fixture_pairs(scratch);

  const Outcome tsv = run({"--tsv", "--pairs", pairs});
  EXPECT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.err, "");
  // Compared as a whole: a change to a column, its order or its number of decimals needs a
  // matching change in the golden file.
  EXPECT_EQ(tsv.out, read_text(fixture("expected_pairs.tsv")));

  const Outcome human = run({"--pairs", pairs});
  EXPECT_EQ(human.status, 0) << human.err;
  EXPECT_EQ(human.out, read_text(fixture("expected_pairs.txt")));
}

TEST(CommandLine, OneProteinPoolsToItself) {
  const std::string table = fixture("helix_strand/pred.txt");
  const std::string secdat = fixture("helix_strand/sec.dat");

  const Outcome human = run({table, secdat});
  EXPECT_EQ(human.status, 0) << human.err;
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the rest.
  EXPECT_EQ(human.out.rfind("== helix_strand ==\n", 0), 0u) << human.out;
  EXPECT_EQ(human.out.find("ALL"), std::string::npos);

  // The option stands between the two paths on purpose: its place must not matter.
  const Outcome tsv = run({table, "--tsv", secdat});
  EXPECT_EQ(tsv.status, 0) << tsv.err;
  // The header ends at the first line end, so the protein's row starts right after it and the
  // pooled row one line later.
  const std::size_t row = tsv.out.find('\n') + 1;
  const std::size_t all_row = tsv.out.find('\n', row) + 1;
  ASSERT_EQ(tsv.out.compare(row, 13, "helix_strand\t"), 0) << tsv.out;
  ASSERT_EQ(tsv.out.compare(all_row, 4, "ALL\t"), 0) << tsv.out;
  // "helix_strand" has 12 characters and "ALL" has 3, so both pieces start at the tab after the
  // name. The second runs to the end of the output, so the pooled row must also be the last.
  EXPECT_EQ(tsv.out.substr(row + 12, all_row - row - 12), tsv.out.substr(all_row + 3));

  const Outcome named = run({"--name", "1abc", table, secdat});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out.rfind("== 1abc ==\n", 0), 0u) << named.out;
}

TEST(CommandLine, UsageErrorsExitWith2) {
  // The paths are made up: a usage error has to be found before a file is opened, or the status
  // would be 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only-a-table"},
      {"a", "b", "c"},
      {"--tsv"},
      {"--frobnicate", "a", "b"},
      {"--pairs"},
      {"--pairs", "list.txt", "--pairs", "other.txt"},
      {"--pairs", "list.txt", "a", "b"},
      {"--name"},
      {"--name", "x", "--name", "y", "a", "b"},
      {"--name", "x", "--pairs", "list.txt"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("Usage: quorin-eval"), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, InputErrorsExitWith1AndNameTheFiles) {
  ScratchDirectory scratch;
  const std::string table = fixture("helix_strand/pred.txt");
  const std::string other_secdat = fixture("two_helices/sec.dat");
  // Only a comment and a blank line: a list without pairs is an error, not an empty report.
  const std::string empty_list = scratch.write("empty.txt", "# nothing yet\n\n");
  const std::string bad_list = scratch.write("bad.txt", table + "\n");
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"/nonexistent/pred.txt", other_secdat},
       "quorin-eval: /nonexistent/pred.txt: cannot open: No such file or directory\n"},
      {{table, other_secdat},
       "quorin-eval: residue counts differ: prediction table " + table + " has 18 residues, " +
           other_secdat + " has 12 records\n"},
      // The sec.dat in the table's place.
      {{other_secdat, table},
       "quorin-eval: " + other_secdat +
           ":1: expected the header 'COUNT H E C' of a prediction table, found '1 G 1  2 S 2'\n"},
      {{"--pairs", empty_list},
       "quorin-eval: " + empty_list + ": expected at least one 'TABLE SECDAT' line, found none\n"},
      {{"--pairs", bad_list},
       "quorin-eval: " + bad_list + ":1: expected 'TABLE SECDAT' (two paths), found 1 fields in '"},
      {{"--pairs", "/nonexistent/list.txt"},
       "quorin-eval: /nonexistent/list.txt: cannot open: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    // Only the beginning is compared, so an expected message may stop early, as the one for the
    // bad list does at its opening quote.
    EXPECT_EQ(outcome.err.substr(0, c.message.size()), c.message);
  }
}

TEST(CommandLine, EveryFaultyPairIsReportedAndNothingPrinted) {
  ScratchDirectory scratch;
  // The valid pair comes first, so its result has to be held back until the later pairs have been
  // checked.
  const std::string good = fixture("gapped/pred.txt") + " " + fixture("gapped/sec.dat") + "\n";
  const std::string missing = "/nonexistent/pred.txt " + fixture("gapped/sec.dat") + "\n";
  const std::string mismatched =
      fixture("helix_strand/pred.txt") + " " + fixture("gapped/sec.dat") + "\n";
  // Both faults must show up in one run, so the command may not stop at the missing file.
  const Outcome outcome =
      run({"--tsv", "--pairs", scratch.write("pairs.txt", good + missing + mismatched)});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("/nonexistent/pred.txt: cannot open"), std::string::npos);
  EXPECT_NE(outcome.err.find("residue counts differ"), std::string::npos);
}

TEST(CommandLine, HelpDescribesTheMeasures) {
  const Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // Help that was asked for goes to standard output, while the usage text after an error goes to
  // standard error.
  EXPECT_EQ(outcome.out.rfind("Usage: quorin-eval [--tsv] [--name NAME] TABLE SECDAT\n", 0), 0u);
  for (const char* term : {"Q3", "MCC", "SOV'99", "confusion", "--pairs"})
    EXPECT_NE(outcome.out.find(term), std::string::npos) << term;
}

TEST(CommandLine, FailedWriteIsAnError) {
  // On Linux this device opens normally but fails each write with "No space left on device".
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::FILE* err = std::tmpfile();
  // The status is taken before the stream is closed, so the command itself has to flush its
  // buffered output and notice the failure.
  const int status = run_command_line(
      {"--tsv", fixture("gapped/pred.txt"), fixture("gapped/sec.dat")}, full, err);
  std::fclose(full);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(contents(err),
            "quorin-eval: cannot write the output: No space left on device\n");
}

// The program itself: exit statuses, and relative paths of a pairs file taken
// from the current directory rather than from the file's own directory.
TEST(Program, ExitStatusAndRelativePaths) {
  // Must be an absolute path, because the last command changes directory before it starts the
  // program.
  const std::string program = QUORIN_EVAL_PROGRAM;
  EXPECT_EQ(exit_status_of(program + " --help > /dev/null"), 0);
  // The text is short enough to sit in a buffer, so the loss may show only when the output is
  // flushed or closed.
  EXPECT_EQ(exit_status_of(program + " --help > /dev/full"), 1);
  EXPECT_EQ(exit_status_of(program + " > /dev/null 2>&1"), 2);

  ScratchDirectory scratch;
  const std::string pairs = scratch.write("pairs.txt", "gapped/pred.txt gapped/sec.dat\n");
  const std::string output = (scratch.path() / "out.tsv").string();
  // The list lies in the scratch directory, which has no gapped directory; its paths can be found
  // only from the fixture directory entered here.
  EXPECT_EQ(exit_status_of("cd '" + fixture("") + "' && " + program + " --tsv --pairs '" + pairs +
                           "' > '" + output + "'"),
            0);
  // The leading line end ties the match to the start of a row: 8 residues measured, 1 excluded.
  EXPECT_NE(read_text(output).find("\ngapped\t8\t1\t"), std::string::npos) << read_text(output);
}

}  // namespace
}  // namespace quorin::eval
