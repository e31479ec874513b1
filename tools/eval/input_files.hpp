#pragma once
// Readers of the three inputs of quorin-eval: the prediction table that
// quorin3/quorin6 write, the observed structure "sec.dat", and the list of
// (table, sec.dat) pairs. Every reader throws InputError with a message that
// names the file, the line where it helps, what was expected and what was found.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::eval {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PredictionTable {
  std::string residue_letters;
  std::string predicted;  // one of 'H', 'E', 'C' per residue
};

struct ObservedStructure {
  std::string residue_letters;  // the LETTER field of each record, first character
  std::string observed;         // 'H', 'E', 'C', or '-' for a residue without a class
  long long unclassified = 0;   // number of '-' in observed
};

struct ProteinPair {
  std::string table_path;
  std::string secdat_path;
};

// The parsers take the file's text and the name to use in messages.
PredictionTable parse_prediction_table(std::string_view text, const std::string& file_name);
ObservedStructure parse_sec_dat(std::string_view text, const std::string& file_name);
std::vector<ProteinPair> parse_pairs(std::string_view text, const std::string& file_name);

// Whole content of a file; InputError with the system's reason when it cannot
// be opened or read (a failed read with the line it reached).
std::string read_whole_file(const std::string& path);

}  // namespace quorin::eval
