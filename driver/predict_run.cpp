/*
 * Loads the weights, reads one protein's files, runs both network stages, turns each residue's
 * three scores into a letter and writes the table. A step that fails ends the run with a nonzero
 * status. The table is opened only after the prediction, so an earlier failure leaves an existing
 * one untouched. The workspace carries weights and protein from loading through the passes to the
 * table.
 */
#include "driver/predict_run.hpp"

#include <cerrno>
#include <cstring>

#include "driver/evaluation.hpp"
#include "driver/output_file.hpp"
#include "net/weight_file.hpp"
#include "variant.hpp"

namespace quorin {
namespace {

int fail(const PredictSettings& s, const std::string& message, int status = 1) {
  std::fprintf(s.errors, "%s: %s\n", variant::kProgramName, message.c_str());
  return status;
}

void write_table(OutputFile& f, const Protein& protein) {
  f.print("%5d        H      E      C\n", protein.Len);
  for (int i = 1; i <= protein.Len; ++i)
    f.print("%4d %c %c %6.3f %6.3f %6.3f\n", i, protein.StrA1[i], protein.prdA2[i],
            static_cast<double>(protein.pout[i][0]), static_cast<double>(protein.pout[i][1]),
            static_cast<double>(protein.pout[i][2]));
}

}  // namespace

// Scores 0.4, 0.4 and 0.2 give H, since the first test accepts equality.
char decide_class(float h, float e, float c, char previous) {
  if (h >= e && h >= c) return 'H';
  if (e >= h && e >= c) return 'E';
  if (c >= h && c >= e) return 'C';
  return previous;
}

int predict_run(const PredictSettings& s) {
  WholeChain chain;
  if (int refused = apply_chain_environment(chain, s.errors, s.environment)) return refused;
  auto ws = Workspace::create();
  ws->protein.chain = chain;
  InputFile weights;
  if (!weights.open(s.weights.c_str()))
    return fail(s, "cannot open weight file " + s.weights + ": " + std::strerror(errno));
  const WeightLoad load = loadWgt(weights, s.weights.c_str(), ws->params);
  if (!load.ok) return fail(s, load.problem);

  // A table on standard output stays clean: the readers' notices go with the errors.
  const bool table_on_stdout = names_standard_output(s.table);
  std::FILE* notices = table_on_stdout ? s.errors : s.out;
  ProteinLoader loader(notices);
  // With an empty id the loader appends file names directly to s.dir, so a non-empty dir must end
  // in '/'. No labels are asked for, so "sec.dat" is not read.
  if (!loader.load(s.dir, "", false, ws->protein)) return fail(s, "cannot predict: " + loader.reason());
  Protein& protein = ws->protein;
  // A protein without residues skips the passes and gets a table of just the heading line.
  if (protein.Len > 0) {
    both_stages_pass(*ws);
    for (int i = 1; i <= protein.Len; ++i)
      protein.prdA2[i] = decide_class(protein.pout[i][0], protein.pout[i][1], protein.pout[i][2], protein.prdA2[i]);
  }

  OutputFile table;
  std::string error;
  if (!table.open(s.table.c_str(), error)) return fail(s, error);
  write_table(table, protein);
  // A table that cannot be written completely is the run's failure.
  if (!table.commit(error)) return fail(s, error, 255);
  if (std::fflush(s.out) != 0 || std::ferror(s.out))
    return fail(s, std::string("cannot write standard output: ") + std::strerror(errno));
  return 0;
}

}  // namespace quorin
