#pragma once
// Evaluation of one protein, pooling of a set, protein names, and the two
// output forms (human-readable blocks and tab-separated rows).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "measures.hpp"

namespace quorin::eval {

struct ProteinEvaluation {
  std::string name;
  long long unclassified = 0;  // residues without an observed class, left out of every measure
  ConfusionMatrix confusion;   // its total is the number of residues measured
  SovSums sov;
};

// observed and predicted as the measures take them (see measures.hpp).
ProteinEvaluation evaluate_protein(std::string name, std::string_view observed,
                                   std::string_view predicted);

// The row named ALL: pooled confusion matrix and pooled SOV'99 sums.
ProteinEvaluation pool_evaluations(const std::vector<ProteinEvaluation>& proteins);

// One name per table path, in the same order. A protein is named after the
// directory that holds its table, or after the table's file name when the
// table is in current_directory. Names that would repeat, or that would be
// "ALL", become the table path as given (lexically normalised), and a path
// listed more than once gets "#2", "#3", ... from its second listing on.
std::vector<std::string> protein_names(const std::vector<std::string>& table_paths,
                                       const std::filesystem::path& current_directory);

std::string format_human(const ProteinEvaluation& protein, std::string_view heading);
std::string format_tsv_header();
std::string format_tsv_row(const ProteinEvaluation& protein);

}  // namespace quorin::eval
