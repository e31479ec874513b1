#include "input/reference_readers.hpp"

#include <cstdlib>
#include <string>

#include "input/logistic.hpp"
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

namespace {

// Whole lines of any length, without the line feed and a carriage return
// before it. At the end of the file the line keeps the last line read.
class LineFile {
 public:
  explicit LineFile(std::FILE* f) : f_(f) {}
  bool next(std::string& line) {
    newline_ = false;
    int c = getc_unlocked(f_);
    if (c == EOF) return false;
    line.clear();
    do {
      if (c == '\n') {
        newline_ = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    } while ((c = getc_unlocked(f_)) != EOF);
    if (newline_ && !line.empty() && line.back() == '\r') line.pop_back();
    ++line_number_;
    return true;
  }
  long line_number() const { return line_number_; }
  bool ended_with_newline() const { return newline_; }

 private:
  std::FILE* f_;
  long line_number_ = 0;
  bool newline_ = false;
};

std::FILE* open_input(const char* path, ReadContext& ctx) {
  ctx.begin();
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr && ctx.messages != nullptr) std::fprintf(ctx.messages, "cannot open file %s\n", path);
  return f;
}

enum class CountLine { ok, missing, refused };

CountLine read_count_line(const char* path, LineFile& lines, std::string& line, ReadContext& ctx, int& len) {
  if (!lines.next(line)) {
    ctx.damage(path, 1, "expected the residue count, found an empty file");
    return CountLine::missing;
  }
  const char* p = line.c_str();
  long count = 0;
  if (!scan_int(p, count)) {
    ctx.damage(path, 1, "expected the residue count, found \"" + line + "\"");
    return CountLine::missing;
  }
  if (count < 0 || count > MAX_RESIDUES) {
    ctx.damage(path, 1,
               "residue count " + std::to_string(count) + " is outside 0 to " + std::to_string(MAX_RESIDUES));
    return CountLine::refused;
  }
  len = static_cast<int>(count);
  ctx.count = len;
  return CountLine::ok;
}

void skip_lines(LineFile& lines, std::string& line, int n) {
  for (int k = 0; k < n && lines.next(line); ++k) {
  }
}

constexpr int kMtxFields = 23;
constexpr int kMtxColumn[kMtxFields + 1] = {-1, -1, 0,  -1, 4, 3,  6,  13, 7,  8,  9,  11, 10,
                                            12, 2,  14, 5,  1, 15, 16, 19, 17, -1, 18};

constexpr int kLeadingFields = 3;

int scan_profile_row(const std::string& line, char& letter, float* row, int ncol) {
  const char* p = line.c_str();
  float ignored;
  if (!scan_float(p, ignored)) return 0;
  const char* q = skip_blanks(p);
  if (*q != '\0') letter = *q;
  p = line.c_str();
  scan_float(p, ignored);
  if (!scan_word(p)) return 1;
  if (!scan_float(p, ignored)) return 2;
  for (int k = 0; k < ncol; ++k)
    if (!scan_float(p, row[k])) return kLeadingFields + k;
  return kLeadingFields + ncol;
}

bool read_rows(const char* path, LineFile& lines, std::string& line, Protein& protein, ReadContext& ctx,
               FeatureTable& table, int ncol) {
  if (read_count_line(path, lines, line, ctx, protein.Len) == CountLine::refused) return false;
  long line_number = lines.line_number();
  for (int r = 1; r <= protein.Len; ++r) {
    if (lines.next(line)) {
      line_number = lines.line_number();
    } else {
      ctx.damage(path, 1 + r,
                 "expected " + std::to_string(protein.Len) + " rows, the file ends after " + std::to_string(r - 1));
    }
    int fields = scan_profile_row(line, protein.StrA1[r], table[r], ncol);
    if (fields < kLeadingFields + ncol)
      ctx.damage(path, line_number,
                 "expected " + std::to_string(kLeadingFields + ncol) + " fields (number, residue, number, " +
                     std::to_string(ncol) + " values), field " + std::to_string(fields + 1) +
                     " is missing or not a number");
  }
  return true;
}

int read_centred_profile(const char* path, Protein& protein, ReadContext& ctx, FeatureTable& table, int ncol,
                         double scale) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  std::string line;
  bool read = read_rows(path, lines, line, protein, ctx, table, ncol);
  std::fclose(f);
  if (!read || protein.Len <= 0) return 0;
  double sum = 0.0, count = 0.0;
  for (int r = 1; r <= protein.Len; ++r)
    for (int k = 0; k < ncol; ++k) {
      sum += static_cast<double>(table[r][k]);
      count += 1.0;
    }
  const double mean = sum / count;
  for (int r = 1; r <= protein.Len; ++r) {
    for (int k = 0; k < ncol; ++k) {
      float t = static_cast<float>(((static_cast<double>(table[r][k]) - mean) * 10.0) * scale);
      table[r][k] = logistic(t);
    }
    if (ncol < NCOL) table[r][20] = 0.0f;
  }
  return 0;
}

char class_of(char code) {
  switch (code) {
    case '2': return '0';
    case '4': return '1';
    case '1': return '2';
    default: return '\0';
  }
}

}  // namespace

int Read_pssm(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  std::string line;
  skip_lines(lines, line, 3);
  protein.Len = 0;
  while (lines.next(line)) {
    size_t length = line.size() + (lines.ended_with_newline() ? 1 : 0);
    if (length < 50) break;
    if (protein.Len == MAX_RESIDUES) {
      ctx.damage(path, lines.line_number(),
                 "more than " + std::to_string(MAX_RESIDUES) + " residues; the rest is not read");
      break;
    }
    int r = ++protein.Len;
    protein.StrA1[r] = line[6];
    for (int j = 0; j < 20; ++j) {
      size_t start = 10 + 3 * static_cast<size_t>(j);
      const char* p = line.c_str() + (start < line.size() ? start : line.size());
      if (!scan_float(p, protein.Score[r][j]))
        ctx.damage(path, lines.line_number(),
                   "expected score " + std::to_string(j + 1) + " at character " + std::to_string(start + 1));
      protein.Score[r][j] = logistic(protein.Score[r][j]);
    }
    protein.Score[r][20] = 0.0f;
  }
  ctx.count = protein.Len;
  std::fclose(f);
  return 0;
}

int Read_mtx(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  std::string line;
  if (read_count_line(path, lines, line, ctx, protein.Len) == CountLine::refused) {
    std::fclose(f);
    return 0;
  }
  const int len = protein.Len;
  const bool have_sequence = lines.next(line);
  if (len > 0 && (!have_sequence || line.size() < static_cast<size_t>(len)))
    ctx.damage(path, 2,
               "expected a sequence of " + std::to_string(len) + " letters, found " +
                   std::to_string(have_sequence ? line.size() : 0));
  for (int r = 1; have_sequence && r <= len && static_cast<size_t>(r) <= line.size(); ++r)
    protein.StrA1[r] = line[r - 1];
  skip_lines(lines, line, 12);

  long line_number = lines.line_number();
  for (int r = 1; r <= len; ++r) {
    if (lines.next(line)) {
      line_number = lines.line_number();
    } else {
      ctx.damage(path, 14 + r,
                 "expected " + std::to_string(len) + " score rows, the file ends after " + std::to_string(r - 1));
    }
    float* row = protein.Score1[r];
    const char* p = line.c_str();
    int fields = 0;
    float value;
    while (fields < kMtxFields && scan_float(p, value)) {
      ++fields;
      if (kMtxColumn[fields] >= 0) row[kMtxColumn[fields]] = value;
    }
    if (fields < kMtxFields)
      ctx.damage(path, line_number,
                 "expected at least " + std::to_string(kMtxFields) + " numbers, found " + std::to_string(fields));
    for (int k = 0; k < 20; ++k) row[k] = logistic(row[k] / 100.0f);
    row[20] = 0.0f;
  }
  std::fclose(f);
  return 0;
}

int Read_freq(const char* path, Protein& protein, ReadContext& ctx) {
  return read_centred_profile(path, protein, ctx, protein.Score2, 20, 2.5);
}

int Read_freqG(const char* path, Protein& protein, ReadContext& ctx) {
  return read_centred_profile(path, protein, ctx, protein.Score4, 21, 3.0);
}

int Read_prof(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  LineFile lines(f);
  std::string line;
  bool read = read_rows(path, lines, line, protein, ctx, protein.Score3, 20);
  std::fclose(f);
  if (!read) return 0;
  for (int r = 1; r <= protein.Len; ++r) {
    for (int k = 0; k < 20; ++k) protein.Score3[r][k] = logistic(protein.Score3[r][k]);
    protein.Score3[r][20] = 0.0f;
  }
  return 0;
}

int Read_sec(const char* path, Protein& protein, ReadContext& ctx) {
  std::FILE* f = open_input(path, ctx);
  if (f == nullptr) return -1;
  std::string text;
  bool read_ok = read_all(f, text);
  std::fclose(f);
  if (!read_ok) ctx.damage(path, 0, "read error");
  for (int r = 1; r <= protein.Len; ++r) protein.StrA2[r] = '\0';

  const char* p = text.c_str();
  bool have_code = false;
  char code = '\0';
  int records = 0;
  for (int r = 1; r <= protein.Len; ++r) {
    long number;
    const char* q = p;
    bool whole = scan_int(q, number) && scan_word(q) && *(q = skip_blanks(q)) != '\0';
    if (whole) {
      code = *q++;
      have_code = true;
      ++records;
    } else if (ctx.damaged == false) {
      const char* at = skip_blanks(p);
      long line_number = 1;
      for (const char* c = text.c_str(); c < at; ++c) line_number += (*c == '\n');
      ctx.damage(path, line_number,
                 *at == '\0' ? "expected " + std::to_string(protein.Len) + " records, the file ends after " +
                                   std::to_string(records)
                             : "record " + std::to_string(r) + ": expected a residue number, a residue and a code");
    }
    p = q;
    if (have_code && class_of(code) != '\0') protein.StrA2[r] = class_of(code);
  }
  ctx.count = records;
  return 0;
}

}  // namespace quorin::reference
