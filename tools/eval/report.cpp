/*
 * Turns class strings into per-protein results and writes them as aligned text or tab-separated
 * rows. evaluate_protein gathers counts and SOV sums, and pool_evaluations adds them into a result
 * of the same type, so both go through the same formatters. Percentages are worked out from those
 * sums at formatting time. protein_names is separate: it works on the text of the paths and opens
 * no file.
 */
#include "report.hpp"

#include <cmath>
#include <cstdio>
#include <map>

namespace quorin::eval {
namespace {

// "nan" for undefined values, whatever sign bit the NaN carries.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string percent_text(double value) { return fixed(value, 2); }
std::string coefficient_text(double value) { return fixed(value, 3); }

std::string padded(std::string_view text, int width, bool left_aligned = false) {
  std::string out;
  // Signed, so that a text longer than the width gives a negative gap and is kept whole without
  // padding. "SOV'99 overall" has 14 characters and gets 2 spaces in the label column.
  const int gap = width - static_cast<int>(text.size());
  if (left_aligned) out.append(text);
  if (gap > 0) out.append(static_cast<std::size_t>(gap), ' ');
  if (!left_aligned) out.append(text);
  return out;
}

constexpr int kLabelWidth = 16;
constexpr int kValueWidth = 10;

std::string human_line(std::string_view label, const std::vector<std::string>& values) {
  std::string line = padded(label, kLabelWidth, true);
  for (const std::string& value : values) line += padded(value, kValueWidth);
  return line + "\n";
}

// Calls measure with 0, 1 and 2, so the values line up with the H, E, C column heads. measure must
// return finished text.
template <typename Measure>
std::vector<std::string> per_class(Measure measure) {
  std::vector<std::string> values;
  for (int c = 0; c < kClassCount; ++c) values.push_back(measure(c));
  return values;
}

// Tabs and line ends in a name would break the table's rows.
std::string tsv_field(std::string_view text) {
  std::string out(text);
  // Without the cast, bytes above 0x7f would be negative where char is signed, and UTF-8 names
  // would turn into question marks.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return out;
}

}  // namespace

ProteinEvaluation evaluate_protein(std::string name, std::string_view observed,
                                   std::string_view predicted) {
  ProteinEvaluation protein;
  protein.name = std::move(name);
  // Looks at the observed side alone. This count and the matrix total add up to the sequence
  // length as long as every predicted residue has a class.
  for (char c : observed)
    if (class_index(c) == kNoClass) ++protein.unclassified;
  protein.confusion = confusion_of(observed, predicted);
  protein.sov = sov99(observed, predicted);
  return protein;
}

ProteinEvaluation pool_evaluations(const std::vector<ProteinEvaluation>& proteins) {
  // Starts from zeros, so an empty list gives zero counts and NaN measures.
  ProteinEvaluation all;
  all.name = "ALL";
  for (const ProteinEvaluation& protein : proteins) {
    all.unclassified += protein.unclassified;
    all.confusion += protein.confusion;
    all.sov += protein.sov;
  }
  return all;
}

std::vector<std::string> protein_names(const std::vector<std::string>& table_paths,
                                       const std::filesystem::path& current_directory) {
  namespace fs = std::filesystem;
  const fs::path here = current_directory.lexically_normal();
  std::vector<std::string> names;
  for (const std::string& table : table_paths) {
    // With /work as the current directory, "x/../a/pred.txt" becomes /work/a/pred.txt and is named
    // "a". Symbolic links are not followed.
    fs::path absolute = fs::path(table);
    if (absolute.is_relative()) absolute = here / absolute;
    absolute = absolute.lexically_normal();
    const fs::path directory = absolute.parent_path();
    const std::string directory_name = directory.filename().string();
    // The root directory has an empty file name, so a table directly in it is named after its file
    // as well.
    if (directory == here || directory_name.empty()) {
      names.push_back(absolute.filename().string());
    } else {
      names.push_back(directory_name);
    }
  }

  std::map<std::string, int> uses;
  for (const std::string& name : names) ++uses[name];
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (uses[names[k]] > 1 || names[k] == "ALL") {
      names[k] = fs::path(table_paths[k]).lexically_normal().string();
      // A table file called ALL in the current directory would still clash with the pooled row.
      if (names[k] == "ALL") names[k] = "./ALL";
    }
  }
  // What still repeats is numbered in list order: a/pred.txt given twice becomes "a/pred.txt" and
  // "a/pred.txt#2".
  std::map<std::string, int> seen;
  for (std::string& name : names) {
    const int listing = ++seen[name];
    if (listing > 1) {
      name += '#';
      name += std::to_string(listing);
    }
  }
  return names;
}

std::string format_human(const ProteinEvaluation& protein, std::string_view heading) {
  const ConfusionMatrix& m = protein.confusion;
  std::string out = "== " + std::string(heading) + " ==\n";
  out += human_line("residues", {std::to_string(m.total())});
  out += human_line("excluded", {std::to_string(protein.unclassified)});
  out += human_line("Q3", {percent_text(q3(m))});
  out += human_line("SOV'99 overall", {percent_text(protein.sov.overall())});
  out += human_line("", {"H", "E", "C"});
  out += human_line("recall (Q)", per_class([&](int c) { return percent_text(recall(m, c)); }));
  out += human_line("precision",
                    per_class([&](int c) { return percent_text(precision(m, c)); }));
  out += human_line("MCC", per_class([&](int c) { return coefficient_text(matthews(m, c)); }));
  out += human_line("SOV'99",
                    per_class([&](int c) { return percent_text(protein.sov.for_class(c)); }));
  out += "confusion matrix (rows observed, columns predicted)\n";
  out += human_line("", {"H", "E", "C"});
  // One row per observed class, so a row adds up to the observed count of that class.
  for (int o = 0; o < kClassCount; ++o) {
    out += human_line(std::string("observed ") + kClassLetters[o],
                      per_class([&](int p) { return std::to_string(m.counts[o][p]); }));
  }
  return out;
}

// The columns must stay in the order in which format_tsv_row appends its fields: 17 named here,
// then the 9 matrix cells.
std::string format_tsv_header() {
  std::string header =
      "protein\tresidues\texcluded\tQ3\tQH\tQE\tQC\tPH\tPE\tPC\tMCC_H\tMCC_E\tMCC_C"
      "\tSOV\tSOV_H\tSOV_E\tSOV_C";
  // Observed class outermost, as in the row: obsH_predH, obsH_predE, obsH_predC, obsE_predH and so
  // on.
  for (char o : kClassLetters)
    for (char p : kClassLetters) header += std::string("\tobs") + o + "_pred" + p;
  return header + "\n";
}

std::string format_tsv_row(const ProteinEvaluation& protein) {
  const ConfusionMatrix& m = protein.confusion;
  // The name is the one free text in the row; the other fields are numbers or "nan" and need no
  // cleaning.
  std::string row = tsv_field(protein.name);
  // Appended field by field: GCC 12 warns (-Wrestrict, falsely) on "\t" + string here.
  const auto field = [&row](const std::string& value) {
    row += '\t';
    row += value;
  };
  field(std::to_string(m.total()));
  field(std::to_string(protein.unclassified));
  field(percent_text(q3(m)));
  for (int c = 0; c < kClassCount; ++c) field(percent_text(recall(m, c)));
  for (int c = 0; c < kClassCount; ++c) field(percent_text(precision(m, c)));
  for (int c = 0; c < kClassCount; ++c) field(coefficient_text(matthews(m, c)));
  field(percent_text(protein.sov.overall()));
  for (int c = 0; c < kClassCount; ++c) field(percent_text(protein.sov.for_class(c)));
  for (const auto& counts : m.counts)
    for (long long n : counts) field(std::to_string(n));
  row += '\n';
  return row;
}

}  // namespace quorin::eval
