#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report.hpp"

namespace quorin::eval {
namespace {

TEST(ProteinNames, DirectoryOfTheTableOrFileNameInCurrentDirectory) {
  const struct {
    std::vector<std::string> tables;
    std::vector<std::string> names;
  } cases[] = {
      {{"data/1abc/pred.txt"}, {"1abc"}},
      {{"/elsewhere/1xyz/out.tbl"}, {"1xyz"}},
      {{"pred.txt"}, {"pred.txt"}},
      {{"./pred.txt"}, {"pred.txt"}},
      {{"/work/run/pred.txt"}, {"pred.txt"}},
      {{"../pred.txt"}, {"work"}},
      {{"/pred.txt"}, {"pred.txt"}},
      {{"p1.txt", "p2.txt"}, {"p1.txt", "p2.txt"}},
      // Repeating names fall back to the paths; the others keep theirs.
      {{"a/x/pred.txt", "b/x/pred.txt", "c/y/pred.txt"}, {"a/x/pred.txt", "b/x/pred.txt", "y"}},
      {{"data/1abc/pred.txt", "data/1abc/pred2.txt"},
       {"data/1abc/pred.txt", "data/1abc/pred2.txt"}},
      // ALL names the pooled row.
      {{"ALL/pred.txt", "z/pred.txt"}, {"ALL/pred.txt", "z"}},
      {{"ALL"}, {"./ALL"}},
      // The same table listed again.
      {{"a/pred.txt", "a/pred.txt", "./a/pred.txt"}, {"a/pred.txt", "a/pred.txt#2", "a/pred.txt#3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tables.front());
    EXPECT_EQ(protein_names(c.tables, "/work/run"), c.names);
  }
}

TEST(TsvRow, UndefinedMeasuresAreNanAndNamesStayOneField) {
  // No strand observed or predicted, and a tab in the name.
  const ProteinEvaluation protein = evaluate_protein("odd\tname", "HHCC", "HHCC");
  EXPECT_EQ(format_tsv_row(protein),
            "odd?name\t4\t0\t100.00\t100.00\tnan\t100.00\t100.00\tnan\t100.00"
            "\t1.000\tnan\t1.000\t100.00\t100.00\tnan\t100.00"
            "\t2\t0\t0\t0\t0\t0\t0\t0\t2\n");
}

}  // namespace
}  // namespace quorin::eval
