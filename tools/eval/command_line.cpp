/*
 * Carries one quorin-eval run from its arguments to an exit status. The arguments become either
 * options or a usage message; the pairs, one from the command line or many from a list, are then
 * read and measured one by one, named, pooled and formatted. All results collect in a single
 * string that is written at the very end, by the same code for help, rows and readable blocks.
 * Failures in the inputs arrive as InputError and leave as messages on the error stream.
 */
#include "command_line.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "input_files.hpp"
#include "report.hpp"

namespace quorin::eval {
namespace {

// Also follows the message of every usage error, so it stays short; the long text below is added
// for --help alone.
constexpr const char* kUsage =
    "Usage: quorin-eval [--tsv] [--name NAME] TABLE SECDAT\n"
    "       quorin-eval [--tsv] --pairs FILE\n"
    "       quorin-eval --help\n";

constexpr const char* kDescription =
    "\n"
    "Scores predicted secondary structure (H helix, E strand, C coil) against the\n"
    "observed one. TABLE is a prediction table written by quorin3 or quorin6,\n"
    "SECDAT the protein's sec.dat (codes 2 = H, 4 = E, 1 = C; residues with any\n"
    "other code are left out of every measure and counted as excluded). FILE lists\n"
    "one 'TABLE SECDAT' pair per line; blank lines and lines starting with '#' are\n"
    "skipped; relative paths are taken from the current directory.\n"
    "\n"
    "Measures, per protein and for the whole set (ALL, pooled over all residues):\n"
    "  Q3          percent of residues whose class is predicted right\n"
    "  QH QE QC    recall: percent of the observed residues of a class predicted as it\n"
    "  PH PE PC    precision: percent of the residues predicted as a class observed as it\n"
    "  MCC_x       Matthews correlation of class x against the two others\n"
    "  SOV SOV_x   segment overlap SOV'99 (Zemla et al. 1999), overall and per class;\n"
    "              ALL divides the pooled sums over all proteins\n"
    "  confusion   3x3 residue counts, rows observed, columns predicted\n"
    "'nan' marks a measure that is undefined, e.g. for a class never observed.\n"
    "\n"
    "A protein is named after the directory holding its table (the table's file name\n"
    "when it is in the current directory); names that would repeat are replaced by\n"
    "the table paths. --name NAME names the one protein of TABLE SECDAT.\n"
    "\n"
    "Options:\n"
    "  --tsv         one tab-separated row per protein and a last row ALL\n"
    "  --pairs FILE  evaluate every pair listed in FILE\n"
    "  --name NAME   the protein's name (TABLE SECDAT only)\n"
    "  --help        print this text\n"
    "\n"
    "Exit status: 0 success, 1 an input could not be read or does not fit, 2 usage error.\n";

// The optionals tell an option that was not given from one given an empty value, which the checks
// for repeats depend on.
struct Options {
  bool help = false;
  bool tsv = false;
  std::optional<std::string> pairs_file;
  std::optional<std::string> name;
  std::vector<std::string> positional;
};

// Empty optional and a message in problem on a usage error.
std::optional<Options> parse_arguments(const std::vector<std::string>& arguments,
                                       std::string& problem) {
  Options options;
  bool options_ended = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    // A lone "-" and an empty argument count as paths. After "--" everything does, which lets a
    // table be named "--tsv".
    if (options_ended || argument.size() < 2 || argument[0] != '-') {
      options.positional.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--tsv") {
      options.tsv = true;
    } else if (argument == "--pairs") {
      if (options.pairs_file) {
        problem = "--pairs given twice";
        return std::nullopt;
      }
      if (k + 1 == arguments.size()) {
        problem = "--pairs needs a FILE";
        return std::nullopt;
      }
      // The next argument is taken as the value whatever it looks like: "--pairs --tsv" names a
      // list file "--tsv" and does not turn on rows. The increment keeps the loop from reading it
      // again.
      options.pairs_file = arguments[++k];
    } else if (argument == "--name") {
      if (options.name || k + 1 == arguments.size()) {
        problem = options.name ? "--name given twice" : "--name needs a NAME";
        return std::nullopt;
      }
      options.name = arguments[++k];
    } else {
      problem = "unknown option '" + argument + "'";
      return std::nullopt;
    }
  }
  // Help comes before the count checks, so it needs no paths. An unknown option still wins over
  // it, because the loop above returns at once.
  if (options.help) return options;
  if (options.pairs_file && options.name) {
    problem = "--name names one protein; with --pairs each is named after its table";
    return std::nullopt;
  }
  if (options.pairs_file && !options.positional.empty()) {
    problem = "expected no TABLE SECDAT with --pairs, found " +
              std::to_string(options.positional.size()) + " more arguments";
    return std::nullopt;
  }
  if (!options.pairs_file && options.positional.size() != 2) {
    problem = "expected TABLE SECDAT, found " + std::to_string(options.positional.size()) +
              " arguments";
    return std::nullopt;
  }
  return options;
}

// Reads one pair and measures it; an InputError names the file at fault.
ProteinEvaluation read_and_evaluate(const ProteinPair& pair) {
  // The table is read first, so when both files of a pair are bad only the table is reported.
  const PredictionTable table =
      parse_prediction_table(read_whole_file(pair.table_path), pair.table_path);
  const ObservedStructure structure =
      parse_sec_dat(read_whole_file(pair.secdat_path), pair.secdat_path);
  // Both strings hold one character per residue and are matched by position, so their lengths have
  // to agree before they are measured together.
  if (table.predicted.size() != structure.observed.size()) {
    throw InputError("residue counts differ: prediction table " + pair.table_path + " has " +
                     std::to_string(table.predicted.size()) + " residues, " +
                     pair.secdat_path + " has " + std::to_string(structure.observed.size()) +
                     " records");
  }
  // The name stays empty here because it depends on the whole set of tables; run_command_line
  // fills it in once all pairs are read.
  return evaluate_protein("", structure.observed, table.predicted);
}

}  // namespace

int run_command_line(const std::vector<std::string>& arguments, std::FILE* out,
                     std::FILE* err) {
  std::string problem;
  const std::optional<Options> options = parse_arguments(arguments, problem);
  if (!options) {
    std::fprintf(err, "quorin-eval: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
  }

  std::string text;
  int status = kExitSuccess;
  if (options->help) {
    text = std::string(kUsage) + kDescription;
  } else {
    std::vector<ProteinPair> pairs;
    if (options->pairs_file) {
      try {
        pairs = parse_pairs(read_whole_file(*options->pairs_file), *options->pairs_file);
      } catch (const InputError& error) {
        std::fprintf(err, "quorin-eval: %s\n", error.what());
        return kExitFailed;
      }
      // A list of nothing but comments and blank lines parses without an error, so the empty
      // result is caught here, before the code that expects a protein.
      if (pairs.empty()) {
        std::fprintf(err, "quorin-eval: %s: expected at least one 'TABLE SECDAT' line, found none\n",
                     options->pairs_file->c_str());
        return kExitFailed;
      }
    } else {
      pairs.push_back({options->positional[0], options->positional[1]});
    }

    // Every pair is read before anything is printed, so that one run
    // reports all the inputs that need fixing and prints no partial table.
    std::vector<ProteinEvaluation> proteins;
    // Grows only after a pair was measured, in step with proteins, so that index k means the same
    // protein in both. A pair that throws adds to neither.
    std::vector<std::string> table_paths;
    for (const ProteinPair& pair : pairs) {
      try {
        proteins.push_back(read_and_evaluate(pair));
        table_paths.push_back(pair.table_path);
      } catch (const InputError& error) {
        std::fprintf(err, "quorin-eval: %s\n", error.what());
        // The loop goes on after a failure; the status remembers it until all pairs were tried.
        status = kExitFailed;
      }
    }
    if (status != kExitSuccess) return status;

    // This overload reports failure in the error code and returns an empty path instead of
    // throwing, so a lost current directory does not end the run here.
    std::error_code no_directory;
    const std::filesystem::path here = std::filesystem::current_path(no_directory);
    std::vector<std::string> names = protein_names(table_paths, here);
    // parse_arguments refuses --name together with --pairs, so exactly one protein is present when
    // this runs.
    if (options->name) names[0] = *options->name;
    for (std::size_t k = 0; k < proteins.size(); ++k) proteins[k].name = names[k];
    const ProteinEvaluation all = pool_evaluations(proteins);

    // Rows always end with the pooled one, even for a single protein, so a reader of the table can
    // count on it.
    if (options->tsv) {
      text = format_tsv_header();
      for (const ProteinEvaluation& protein : proteins) text += format_tsv_row(protein);
      text += format_tsv_row(all);
    } else {
      for (std::size_t k = 0; k < proteins.size(); ++k) {
        if (k > 0) text += "\n";
        text += format_human(proteins[k], proteins[k].name);
      }
      // For a single protein the pooled block would cover the same residues again, so it is left
      // out; two proteins give "ALL (2 proteins)".
      if (proteins.size() > 1) {
        text += "\n" + format_human(all, "ALL (" + std::to_string(proteins.size()) +
                                             " proteins)");
      }
    }
  }

  // Cleared so that a value found below comes from the writing and not from some earlier call.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fwrite may only fill the buffer, and a full disk then shows up at the flush. The flush stands
  // first in the condition so that it runs even after a short write.
  if (std::fflush(out) != 0 || !written || std::ferror(out)) {
    std::fprintf(err, "quorin-eval: cannot write the output: %s\n",
                 errno != 0 ? std::strerror(errno) : "write error");
    return kExitFailed;
  }
  return status;
}

}  // namespace quorin::eval
