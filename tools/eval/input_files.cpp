/*
 * Turns the text of the three inputs into structures and refuses malformed text with an
 * InputError. Each parser walks numbered lines, cuts them into fields at blanks and checks the
 * fields in order, so the first fault found ends the parse. The prediction table is tied to its
 * lines and to the count in its header, while sec.dat is one stream of fields in groups of three.
 * Fields are views into the caller's text and are copied into the results. Reading from disk is a
 * separate step that comes first.
 */
#include "input_files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "input/input_file.hpp"
#include "measures.hpp"

namespace quorin::eval {
namespace {

bool is_blank(char c) {
  // '\r' counts as a blank so that files with CRLF line ends read the same.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The views point into line and are valid only as long as its text. A run of blanks is one
// separator, so no field is empty: " 3 A\t2" gives "3", "A" and "2", and a blank line gives none.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // After trailing blanks start is already the end of the line, and there is no field to add.
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Calls visit(line_number, line) for every line, numbered from 1.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  long long number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Without this a CRLF file would show "\x0d" at the end of each line quoted in a message.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(++number, line);
    start = end + 1;
  }
}

// The text as found, short and printable, for messages.
std::string quoted(std::string_view found) {
  // Counts characters of the input; an escaped one takes four in the result.
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  for (std::size_t i = 0; i < found.size() && i < kShown; ++i) {
    // As a signed char a byte above 0x7f would be negative and pass for a control character;
    // unsigned, it is copied as it is.
    const unsigned char c = static_cast<unsigned char>(found[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (found.size() > kShown) out += "...";
  return out + "'";
}

[[noreturn]] void fail(const std::string& file_name, long long line, const std::string& what) {
  throw InputError(file_name + ":" + std::to_string(line) + ": " + what);
}

// The whole field must be used up: "12a" stops early and fails, a number too large for long long
// fails by its error code, and a leading "+" is not accepted.
bool parse_integer(std::string_view field, long long& value) {
  const char* end = field.data() + field.size();
  const auto result = std::from_chars(field.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

// A score as the programs print it: a logistic output, between 0 and 1 (which
// leaves out nan and the infinities that from_chars reads as well).
bool parse_score(std::string_view field) {
  double value = 0.0;
  const char* end = field.data() + field.size();
  const auto result = std::from_chars(field.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && value >= 0.0 && value <= 1.0;
}

}  // namespace

PredictionTable parse_prediction_table(std::string_view text, const std::string& file_name) {
  static constexpr const char* kScoreNames[3] = {"H score", "E score", "C score"};
  PredictionTable table;
  // These variables outlive the visits to single lines and carry the parse from one to the next; a
  // return inside the lambda ends only the current line.
  bool have_header = false;
  long long declared = 0;
  long long header_line = 0;
  long long last_line = 0;

  for_each_line(text, [&](long long line_number, std::string_view line) {
    last_line = line_number;
    const std::vector<std::string_view> fields = split_fields(line);
    if (fields.empty()) return;  // blank lines carry nothing
    if (!have_header) {
      // A count of 0 is accepted, and the header is then the whole table.
      if (fields.size() != 4 || !parse_integer(fields[0], declared) || declared < 0 ||
          fields[1] != "H" || fields[2] != "E" || fields[3] != "C") {
        fail(file_name, line_number,
             "expected the header 'COUNT H E C' of a prediction table, found " + quoted(line));
      }
      have_header = true;
      header_line = line_number;
      return;
    }
    // The letters stored so far serve as the row counter. With a declared count of 2, a third row
    // would be number 3 and is refused before its fields are looked at.
    const long long expected_number = static_cast<long long>(table.predicted.size()) + 1;
    if (expected_number > declared) {
      fail(file_name, line_number,
           "the header (line " + std::to_string(header_line) + ") gives " +
               std::to_string(declared) + " residues, found a further row " + quoted(line));
    }
    if (fields.size() != 6) {
      fail(file_name, line_number,
           "expected a row 'NUMBER LETTER CLASS SCORE_H SCORE_E SCORE_C' (6 fields), found " +
               std::to_string(fields.size()) + " fields in " + quoted(line));
    }
    long long number = 0;
    if (!parse_integer(fields[0], number) || number != expected_number) {
      fail(file_name, line_number,
           "expected residue number " + std::to_string(expected_number) + ", found " +
               quoted(fields[0]));
    }
    if (fields[1].size() != 1) {
      fail(file_name, line_number,
           "expected a one-letter residue, found " + quoted(fields[1]));
    }
    if (fields[2].size() != 1 || class_index(fields[2][0]) == kNoClass) {
      fail(file_name, line_number,
           "expected the predicted class H, E or C, found " + quoted(fields[2]));
    }
    for (int k = 0; k < 3; ++k) {
      if (!parse_score(fields[3 + k])) {
        fail(file_name, line_number,
             std::string("expected a number between 0 and 1 for the ") + kScoreNames[k] +
                 ", found " + quoted(fields[3 + k]));
      }
    }
    // Reached only when all six fields passed, so both strings keep one character per row. The
    // scores are checked but not kept.
    table.residue_letters += fields[1][0];
    table.predicted += fields[2][0];
  });

  // Text of blank lines alone ends here too; no line is at fault, so the message gives none.
  if (!have_header) {
    throw InputError(file_name +
                     ": expected the header 'COUNT H E C' of a prediction table, found an "
                     "empty file");
  }
  // Surplus rows were refused as they came, so a difference here means too few.
  if (static_cast<long long>(table.predicted.size()) != declared) {
    fail(file_name, last_line,
         "the header (line " + std::to_string(header_line) + ") gives " +
             std::to_string(declared) + " residues, found only " +
             std::to_string(table.predicted.size()) + " rows");
  }
  return table;
}

ObservedStructure parse_sec_dat(std::string_view text, const std::string& file_name) {
  ObservedStructure structure;
  // A record is three consecutive fields wherever the line breaks fall.
  int field_in_record = 0;
  // Counts records begun, not finished, so that messages can name the one being read.
  long long record = 0;
  long long last_line = 0;
  for_each_line(text, [&](long long line_number, std::string_view line) {
    last_line = line_number;
    for (std::string_view field : split_fields(line)) {
      if (field_in_record == 0) {
        ++record;
        long long number = 0;
        if (!parse_integer(field, number)) {
          fail(file_name, line_number,
               "expected the residue number that starts record " + std::to_string(record) +
                   " 'NUMBER LETTER CODE', found " + quoted(field));
        }
      } else if (field_in_record == 1) {
        // split_fields yields no empty field, so a first character exists; the rest of a longer
        // field is dropped.
        structure.residue_letters += field[0];
      } else {
        // Codes are compared as text, so "02" is not "2". A residue without a class still adds
        // '-', which keeps the later ones at their positions.
        char letter = '-';
        if (field == "2") letter = 'H';
        else if (field == "4") letter = 'E';
        else if (field == "1") letter = 'C';
        else ++structure.unclassified;
        structure.observed += letter;
      }
      field_in_record = (field_in_record + 1) % 3;
    }
  });
  // A remainder means the last record was cut off: five fields leave record 2 with 2 of its 3.
  if (field_in_record != 0) {
    fail(file_name, last_line,
         "expected 3 fields 'NUMBER LETTER CODE' in record " + std::to_string(record) +
             ", found " + std::to_string(field_in_record) + " at the end of the file");
  }
  return structure;
}

std::vector<ProteinPair> parse_pairs(std::string_view text, const std::string& file_name) {
  std::vector<ProteinPair> pairs;
  for_each_line(text, [&](long long line_number, std::string_view line) {
    const std::vector<std::string_view> fields = split_fields(line);
    // The test for no fields must come first, as front() needs one. Indented comments are skipped
    // too, while a '#' in the second field belongs to the path.
    if (fields.empty() || fields[0].front() == '#') return;
    if (fields.size() != 2) {
      fail(file_name, line_number,
           "expected 'TABLE SECDAT' (two paths), found " + std::to_string(fields.size()) +
               " fields in " + quoted(line));
    }
    pairs.push_back({std::string(fields[0]), std::string(fields[1])});
  });
  return pairs;
}

std::string read_whole_file(const std::string& path) {
  InputFile file;
  if (!file.open(path.c_str())) throw InputError(path + ": cannot open: " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  long got;
  while ((got = file.read_some(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  // The error number is copied at once, since the calls that build the message could change it.
  if (got < 0) {
    const int error = errno;
    const long line = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    throw InputError(read_error_message(path.c_str(), line, error));
  }
  return text;
}

}  // namespace quorin::eval
