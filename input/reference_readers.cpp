#include "input/reference_readers.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "input/logistic.hpp"
#include "input/row_layout.hpp"
#include "input/text_scan.hpp"

namespace quorin::reference {

bool scan_float(const char*& p, float& value) {
  char* end = nullptr;
  float v = std::strtof(p, &end);
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

bool scan_int(const char*& p, long& value) {
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);  // saturates when out of range
  if (end == p) return false;
  value = v;
  p = end;
  return true;
}

std::vector<std::string> tokens_of(std::string_view text) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_input(const char* path, ReadContext& ctx) {
  ctx.begin();
  File f(std::fopen(path, "r"), std::fclose);
  if (f == nullptr && ctx.messages != nullptr) std::fprintf(ctx.messages, "cannot open file %s\n", path);
  return f;
}

// The characters of a file; a read that fails (an interrupted one is tried
// again) is recorded in ctx at the line it reached and ends the characters.
class Characters {
 public:
  Characters(std::FILE* f, const char* path, ReadContext& ctx) : f_(f), path_(path), ctx_(ctx) {}
  int get(long line_reached) {
    for (;;) {
      const int c = getc_unlocked(f_);
      if (c != EOF || !std::ferror(f_)) return c;
      if (errno != EINTR) {
        ctx_.unreadable(path_, line_reached, errno);
        return EOF;
      }
      std::clearerr(f_);
    }
  }

 private:
  std::FILE* f_;
  const char* path_;
  ReadContext& ctx_;
};

// Whole lines of any length, without the line feed and a carriage return
// before it. At the end of the file the line keeps the last line read.
class LineFile {
 public:
  LineFile(std::FILE* f, const char* path, ReadContext& ctx) : characters_(f, path, ctx) {}
  bool next(std::string& line) {
    newline_ = false;
    int c = characters_.get(line_number_ + 1);
    if (c == EOF) return false;
    line.clear();
    do {
      if (c == '\n') {
        newline_ = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    } while ((c = characters_.get(line_number_ + 1)) != EOF);
    if (newline_ && !line.empty() && line.back() == '\r') line.pop_back();
    ++line_number_;
    return true;
  }
  long line_number() const { return line_number_; }
  bool ended_with_newline() const { return newline_; }

 private:
  Characters characters_;
  long line_number_ = 0;
  bool newline_ = false;
};

void skip_lines(LineFile& lines, std::string& line, int n) {
  for (int k = 0; k < n && lines.next(line); ++k) {
  }
}

// A residue count of 0 to MAX_RESIDUES on line 1 sets len; a line without
// one leaves len as it was; a count outside is refused and ends the reading.
enum class CountLine { ok, missing, refused };

CountLine read_count_line(const char* path, LineFile& lines, std::string& line, ReadContext& ctx, int& len) {
  if (!lines.next(line)) {
    ctx.damage(path, 1, "expected the residue count, found an empty file");
    return CountLine::missing;
  }
  const char* p = line.c_str();
  long count = 0;
  if (!scan_int(p, count)) {
    ctx.damage(path, 1, "expected the residue count, found \"%.*s\"", static_cast<int>(line.size()), line.c_str());
    return CountLine::missing;
  }
  if (count < 0 || count > MAX_RESIDUES) {
    ctx.damage(path, 1, "residue count %ld is outside 0 to %d", count, MAX_RESIDUES);
    return CountLine::refused;
  }
  len = static_cast<int>(count);
  ctx.count = len;
  return CountLine::ok;
}

// ------------------------------------------------------------ data rows

// Row r of a file: the r-th line after the head, or, past the end of the
// file, the last line read again (as a formatted scan would read it).
struct Row {
  std::string text;
  long line = 0;       // the line it was read from
  bool fresh = false;  // false when the file ended before it
};

std::vector<Row> read_row_lines(LineFile& lines, std::string& line, int len) {
  std::vector<Row> rows(static_cast<size_t>(len > 0 ? len : 0) + 1);  // rows[r], r from 1
  long line_number = lines.line_number();
  for (int r = 1; r <= len; ++r) {
    Row& row = rows[static_cast<size_t>(r)];
    row.fresh = lines.next(line);
    if (row.fresh) line_number = lines.line_number();
    row.text = line;
    row.line = line_number;
  }
  return rows;
}

// A formatted scan of the layout's fields: each number into its column, the
// first character of the residue word into the letter, up to the first field
// that does not match. Returns the number of fields that matched.
int scan_row(const std::string& text, const RowLayout& layout, char& letter, float* row) {
  const char* p = text.c_str();
  for (int f = 1; f <= layout.fields; ++f) {
    if (f == layout.word_field) {
      const char* word = skip_blanks(p);
      if (*word == '\0') return f - 1;
      letter = *word;
      scan_word(p);
      continue;
    }
    float value;
    if (!scan_float(p, value)) return f - 1;
    const int column = layout.column[static_cast<size_t>(f)];
    if (column >= 0) row[column] = value;
  }
  return layout.fields;
}

// A word in the place of a number must be that number whole, written in
// decimal, and finite in single precision. Returns what is wrong, or nullptr.
const char* number_problem(const std::string& word, float& value) {
  const char* p = word.c_str();
  if (!scan_float(p, value) || p != word.c_str() + word.size()) return "is not a number";
  const size_t digits = word[0] == '-' || word[0] == '+' ? 1 : 0;
  if (word.compare(digits, 2, "0x") == 0 || word.compare(digits, 2, "0X") == 0) return "is not a decimal number";
  if (!std::isfinite(value)) return "is not a finite single-precision number";
  return nullptr;
}

constexpr int kShown = 40;  // characters of a word quoted in a message

int shown(const std::string& word) { return static_cast<int>(word.size() < kShown ? word.size() : kShown); }

// Judges a row that holds every field of its layout; true when it is sound.
// The first of these that fails is the problem: a zero byte; each field in
// turn (a number as number_problem says, the residue word beginning with a
// letter); the residue number, one more than the row before's.
bool judge_row(const char* path, const Row& row, const RowLayout& layout, float residue_number,
               ReadContext& ctx) {
  const size_t zero = row.text.find('\0');
  if (zero != std::string::npos) {
    ctx.damage(path, row.line, "a zero byte at character %zu", zero + 1);
    return false;
  }
  const std::vector<std::string> words = tokens_of(row.text);
  float first = NAN;
  // A scan may split a word (a number with letters after it): the word fails
  // before the words after it could be missed.
  for (int f = 1; f <= layout.fields && f <= static_cast<int>(words.size()); ++f) {
    const std::string& word = words[static_cast<size_t>(f - 1)];
    if (f == layout.word_field) {
      if (is_letter(word[0])) continue;
      ctx.damage(path, row.line, "field %d \"%.*s\" is not a residue: expected a word that begins with a letter", f,
                 shown(word), word.c_str());
      return false;
    }
    float value;
    if (const char* problem = number_problem(word, value)) {
      ctx.damage(path, row.line, "field %d \"%.*s\" %s", f, shown(word), word.c_str(), problem);
      return false;
    }
    if (f == 1) first = value;
  }
  if (layout.word_field > 0 && !std::isnan(residue_number) && first != residue_number) {
    ctx.damage(path, row.line, "residue number %.*s where the row before leads to %g (a row out of place)",
               shown(words[0]), words[0].c_str(), static_cast<double>(residue_number));
    return false;
  }
  return true;
}

void field_count_problem(const char* path, long line, size_t fields, size_t others, const char* others_are,
                         ReadContext& ctx) {
  ctx.damage(path, line, "%zu fields where the rows %s have %zu (a field lost or split)", fields, others_are, others);
}

// Reads rows 1..len of a file laid out as layout into table and the letters,
// judging each in turn while nothing was found wrong: a row the file does not
// hold; a row without the layout's fields (where a zero byte is named first);
// judge_row; and a field count other than the row before's, where for row 2
// row 1 is the one named when row 3 has row 2's count. Then no data row may
// follow the last.
void read_rows(const char* path, LineFile& lines, std::string& line, const RowLayout& layout, int len,
               Protein& protein, FeatureTable& table, ReadContext& ctx) {
  const std::vector<Row> rows = read_row_lines(lines, line, len);
  size_t fields_before = 0;
  float number_before = NAN;
  for (int r = 1; r <= len; ++r) {
    const Row& row = rows[static_cast<size_t>(r)];
    if (!row.fresh)
      ctx.damage(path, layout.first_line + r - 1, "expected %d %s, the file ends after %d", len, layout.rows_name,
                 r - 1);
    const int matched = scan_row(row.text, layout, protein.StrA1[r], table[r]);
    if (matched < layout.fields) {
      const size_t zero = row.text.find('\0');
      if (zero != std::string::npos) ctx.damage(path, row.line, "a zero byte at character %zu", zero + 1);
      if (layout.word_field > 0)
        ctx.damage(path, row.line,
                   "expected %d fields (number, residue, number, %d values), field %d is missing or not a number",
                   layout.fields, layout.fields - 3, matched + 1);
      else
        ctx.damage(path, row.line, "expected at least %d numbers, found %d", layout.fields, matched);
      continue;
    }
    if (ctx.damaged) continue;
    const float expected_number = r > 1 ? number_before + 1.0f : NAN;
    if (!judge_row(path, row, layout, expected_number, ctx)) continue;
    const size_t fields = tokens_of(row.text).size();
    if (r == 2 && fields != fields_before) {
      const bool third_agrees = len >= 3 && rows[3].fresh && tokens_of(rows[3].text).size() == fields;
      if (third_agrees)
        field_count_problem(path, rows[1].line, fields_before, fields, "after", ctx);
      else
        field_count_problem(path, row.line, fields, fields_before, "before", ctx);
    } else if (r > 2 && fields != fields_before) {
      field_count_problem(path, row.line, fields, fields_before, "before", ctx);
    }
    fields_before = fields;
    const char* p = row.text.c_str();
    scan_float(p, number_before);
  }
  if (ctx.damaged) return;
  while (lines.next(line))
    if (tokens_of(line).size() > 0) {
      ctx.damage(path, lines.line_number(), "more rows than the count %d", len);
      return;
    }
}

enum class Rows { not_opened, refused, read };

Rows read_profile(const char* path, Protein& protein, ReadContext& ctx, FeatureTable& table, int values) {
  File f = open_input(path, ctx);
  if (f == nullptr) return Rows::not_opened;
  LineFile lines(f.get(), path, ctx);
  std::string line;
  if (read_count_line(path, lines, line, ctx, protein.Len) == CountLine::refused) return Rows::refused;
  read_rows(path, lines, line, profile_rows(values), protein.Len, protein, table, ctx);
  return Rows::read;
}

int read_centred_profile(const char* path, Protein& protein, ReadContext& ctx, FeatureTable& table, int values,
                         double scale) {
  const Rows rows = read_profile(path, protein, ctx, table, values);
  if (rows == Rows::not_opened) return -1;
  if (rows == Rows::refused || protein.Len <= 0) return 0;
  double sum = 0.0, count = 0.0;
  for (int r = 1; r <= protein.Len; ++r)
    for (int k = 0; k < values; ++k) {
      sum += static_cast<double>(table[r][k]);
      count += 1.0;
    }
  const double mean = sum / count;
  for (int r = 1; r <= protein.Len; ++r) {
    for (int k = 0; k < values; ++k) {
      float t = static_cast<float>(((static_cast<double>(table[r][k]) - mean) * 10.0) * scale);
      table[r][k] = logistic(t);
    }
    if (values < NCOL) table[r][20] = 0.0f;
  }
  return 0;
}

// --------------------------------------------------------------- labels

char class_of(char code) {
  switch (code) {
    case '2': return '0';
    case '4': return '1';
    case '1': return '2';
    default: return '\0';
  }
}

// The whole file as text; a failed read is recorded in ctx.
std::string read_all(std::FILE* f, const char* path, ReadContext& ctx) {
  Characters characters(f, path, ctx);
  std::string text;
  long lines = 1;
  for (int c; (c = characters.get(lines)) != EOF;) {
    text.push_back(static_cast<char>(c));
    lines += c == '\n';
  }
  return text;
}

long line_at(const std::string& text, size_t at) {
  long line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return line;
}

}  // namespace

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx) {
  File f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f.get(), path, ctx);
  std::string line;
  skip_lines(lines, line, 3);
  protein.Len = 0;
  while (lines.next(line)) {
    size_t length = line.size() + (lines.ended_with_newline() ? 1 : 0);
    if (length < 50) break;
    if (protein.Len == MAX_RESIDUES) {
      ctx.damage(path, lines.line_number(), "more than %d residues; the rest is not read", MAX_RESIDUES);
      break;
    }
    int r = ++protein.Len;
    protein.StrA1[r] = line[6];
    for (int j = 0; j < 20; ++j) {
      size_t start = 10 + 3 * static_cast<size_t>(j);
      const char* p = line.c_str() + (start < line.size() ? start : line.size());
      if (!scan_float(p, protein.Score[r][j]))
        ctx.damage(path, lines.line_number(), "expected score %d at character %zu", j + 1, start + 1);
      protein.Score[r][j] = logistic(protein.Score[r][j]);
    }
    protein.Score[r][20] = 0.0f;
  }
  ctx.count = protein.Len;
  return 0;
}

int Read_mtx(const char* path, Protein& protein, ReadContext& ctx) {
  File f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f.get(), path, ctx);
  std::string line;
  if (read_count_line(path, lines, line, ctx, protein.Len) == CountLine::refused) return 0;
  const int len = protein.Len;
  const bool have_sequence = lines.next(line);
  const size_t sequence = have_sequence ? line.size() : 0;
  if (len > 0 && sequence < static_cast<size_t>(len))
    ctx.damage(path, 2, "expected a sequence of %d letters, found %zu", len, sequence);
  for (int r = 1; r <= len && static_cast<size_t>(r) <= sequence; ++r) protein.StrA1[r] = line[r - 1];
  skip_lines(lines, line, 12);
  read_rows(path, lines, line, kMtxRows, len, protein, protein.Score1, ctx);
  for (int r = 1; r <= len; ++r) {
    float* row = protein.Score1[r];
    for (int k = 0; k < 20; ++k) row[k] = logistic(row[k] / 100.0f);
    row[20] = 0.0f;
  }
  return 0;
}

int Read_freq(const char* path, Protein& protein, ReadContext& ctx) {
  return read_centred_profile(path, protein, ctx, protein.Score2, 20, 2.5);
}

int Read_freqG(const char* path, Protein& protein, ReadContext& ctx) {
  return read_centred_profile(path, protein, ctx, protein.Score4, 21, 3.0);
}

int Read_prof(const char* path, Protein& protein, ReadContext& ctx) {
  const Rows rows = read_profile(path, protein, ctx, protein.Score3, 20);
  if (rows == Rows::not_opened) return -1;
  for (int r = 1; rows == Rows::read && r <= protein.Len; ++r) {
    for (int k = 0; k < 20; ++k) protein.Score3[r][k] = logistic(protein.Score3[r][k]);
    protein.Score3[r][20] = 0.0f;
  }
  return 0;
}

// Records of three fields, counted by Len: a residue number (an integer, one
// more than the record before's), a word whose first character is the
// residue's letter (into ctx.label_letters), and a one-character code; the code
// read last stays in force for a record that cannot be read. Nothing but
// blanks may follow the last record. Codes other than 1, 2 and 4 leave their
// residue unlabelled, and a notice names the first of them.
int Read_sec(const char* path, Protein& protein, ReadContext& ctx) {
  File f = open_input(path, ctx);
  if (f == nullptr) return -1;
  const std::string text = read_all(f.get(), path, ctx);
  for (int r = 1; r <= protein.Len; ++r) protein.StrA2[r] = '\0';

  const char* const begin = text.c_str();
  auto line_of = [&](const char* at) { return line_at(text, static_cast<size_t>(at - begin)); };
  const char* p = begin;
  bool have_code = false;
  char code = '\0';
  int records = 0;
  long number_before = 0;
  int unknown = 0;
  const char* first_unknown = nullptr;
  int first_unknown_residue = 0;
  for (int r = 1; r <= protein.Len; ++r) {
    long number;
    const char* q = p;
    const bool have_number = scan_int(q, number);
    const char* const after_number = q;
    const char* const word = skip_blanks(q);
    bool whole = have_number && scan_word(q) && *(q = skip_blanks(q)) != '\0';
    if (whole) {
      if (ctx.label_letters != nullptr) ctx.label_letters[r] = *word;
      if (!is_blank(*after_number) && *after_number != '\0')
        ctx.damage(path, line_of(skip_blanks(p)), "record %d: the residue number is not an integer", r);
      // After the largest number (where a longer one saturates) none can follow.
      else if (records > 0 && (number_before == LONG_MAX || number != number_before + 1))
        ctx.damage(path, line_of(skip_blanks(p)),
                   "record %d: residue number %ld where the record before leads to %ld (a record out of place)", r,
                   number, number_before == LONG_MAX ? LONG_MAX : number_before + 1);
      number_before = number;
      if (class_of(*q) == '\0' && unknown++ == 0) {
        first_unknown = q;
        first_unknown_residue = r;
      }
      code = *q++;
      have_code = true;
      ++records;
    } else {
      const char* at = skip_blanks(p);
      if (*at == '\0')
        ctx.damage(path, line_of(at), "expected %d records, the file ends after %d", protein.Len, records);
      else
        ctx.damage(path, line_of(at), "record %d: expected a residue number, a residue and a code", r);
    }
    p = q;
    if (have_code && class_of(code) != '\0') protein.StrA2[r] = class_of(code);
  }
  const char* const rest = skip_blanks(p);
  if (rest != begin + text.size() && *rest == '\0')
    ctx.damage(path, line_of(rest), "a zero byte after the last record");
  else if (rest != begin + text.size())
    ctx.damage(path, line_of(rest), "more records than the residue count %d", protein.Len);
  if (!ctx.damaged && unknown > 0)
    ctx.tell_unknown_codes(path, line_of(first_unknown), *first_unknown, first_unknown_residue, unknown);
  ctx.count = records;
  return 0;
}

}  // namespace quorin::reference
