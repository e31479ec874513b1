#include "tests/fuzz/entry_points.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/listed_protein.hpp"
#include "input/readers.hpp"
#include "input/reference_readers.hpp"
#include "input/text_scan.hpp"
#include "net/weight_file.hpp"

namespace quorin::fuzz {
namespace {

// The input as a file: one memory file for the whole process, rewritten for
// every input and opened by its /proc name, as a reader opens a path.
class InputFile {
 public:
  InputFile() : fd_(::memfd_create("quorin-fuzz", 0)) {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
  }
  const char* hold(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return path_;
  }

 private:
  int fd_;
  char path_[64];
};

InputFile& input() {
  static InputFile file;
  return file;
}

std::vector<std::string> tokens_of(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> tokens;
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t i = 0; i < size;) {
    while (i < size && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < size && !is_blank(text[i])) ++i;
    if (i > start) tokens.emplace_back(text + start, i - start);
  }
  return tokens;
}

// One reader against its plain reference, each into a record of its own that
// starts out the same. "sec.dat" takes its record count from the record: a
// count derived from the input, near its number of lines.
struct ReaderPair {
  Reader fast;
  Reader plain;
  FeatureKind kind;  // the table it fills; unused for "sec.dat"
};

// Bit for bit, except that any two NaNs are the same value: the sign of a NaN
// that arithmetic makes from an infinity (infinity minus infinity) is left to
// the compiler, and a file that holds one is refused anyway.
bool same_values(const FeatureTable& a, const FeatureTable& b, int rows) {
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < NCOL; ++k)
      if (std::memcmp(&a[r][k], &b[r][k], sizeof(float)) != 0 && !(std::isnan(a[r][k]) && std::isnan(b[r][k])))
        return false;
  return true;
}

const char* compare_readers(const ReaderPair& pair, bool labels, const std::uint8_t* data, std::size_t size) {
  static const auto fast = std::make_unique<Protein>();
  static const auto plain = std::make_unique<Protein>();
  static ReadContext fast_ctx, plain_ctx;
  // Rows past the last count read are still zero: only those before are cleared.
  static int rows_used = MAXRES;
  fast_ctx.messages = plain_ctx.messages = nullptr;
  for (Protein* p : {fast.get(), plain.get()}) {
    std::memset(&p->table(pair.kind), 0, sizeof(p->table(pair.kind)[0]) * static_cast<std::size_t>(rows_used));
    std::memset(p->StrA1, 0, sizeof p->StrA1);
    std::memset(p->StrA2, 0, sizeof p->StrA2);
    p->Len = 0;
  }
  if (labels) {
    long lines = static_cast<long>(std::count(data, data + size, '\n')) + static_cast<long>(size % 3) - 1;
    fast->Len = plain->Len = static_cast<int>(std::clamp(lines, 0L, static_cast<long>(MAX_RESIDUES)));
  }
  const char* path = input().hold(data, size);
  const int fast_result = pair.fast(path, *fast, fast_ctx);
  const int plain_result = pair.plain(path, *plain, plain_ctx);
  if (fast_result != plain_result) return "results differ";
  rows_used = std::clamp(std::max(fast->Len, plain->Len) + 1, 1, MAXRES);
  if (fast->Len != plain->Len) return "residue counts differ";
  if (fast_ctx.count != plain_ctx.count) return "declared counts differ";
  if (std::memcmp(fast->StrA1, plain->StrA1, sizeof fast->StrA1) != 0) return "letters differ";
  if (std::memcmp(fast->StrA2, plain->StrA2, sizeof fast->StrA2) != 0) return "labels differ";
  if (!same_values(fast->table(pair.kind), plain->table(pair.kind), rows_used)) return "tables differ";
  if (plain_ctx.damaged && !fast_ctx.damaged) return "damage the plain reader finds passed";
  if (fast_ctx.damaged && fast_ctx.problem.rfind(path, 0) != 0) return "a problem that does not name the file";
  // What passes is what a network may be given: a count the record holds and finite values.
  if (!fast_ctx.damaged && !labels && pair.kind != FeatureKind::pssm) {
    if (fast->Len < 0 || fast->Len > MAX_RESIDUES) return "a count the record cannot hold passed";
    const FeatureTable& table = fast->table(pair.kind);
    for (int r = 1; r <= fast->Len; ++r)
      for (int k = 0; k < NCOL; ++k)
        if (!std::isfinite(table[r][k])) return "a value that is not finite passed";
  }
  return nullptr;
}

template <Reader fast, Reader plain, FeatureKind kind, bool labels = false>
const char* reader_entry(const std::uint8_t* data, std::size_t size) {
  return compare_readers({fast, plain, kind}, labels, data, size);
}

// The loader takes the file when it holds exactly the weight count of
// white-space-separated tokens, each wholly a finite number, and then holds
// their values.
const char* weights_entry(const std::uint8_t* data, std::size_t size) {
  static const auto params = std::make_unique<Params>();
  std::FILE* f = std::fopen(input().hold(data, size), "r");
  if (f == nullptr) std::abort();
  const WeightLoad load = loadWgt(f, "weights", *params);
  std::fclose(f);
  const std::vector<std::string> tokens = tokens_of(data, size);
  bool plain_ok = tokens.size() == static_cast<std::size_t>(kWeightCount);
  std::vector<float> values;
  for (const std::string& token : tokens) {
    if (!plain_ok) break;
    char* end = nullptr;
    const float value = std::strtof(token.c_str(), &end);
    plain_ok = end == token.c_str() + token.size() && std::isfinite(value);
    values.push_back(value);
  }
  if (load.ok != plain_ok) return load.ok ? "a malformed weight file loaded" : "a well-formed weight file refused";
  if (!load.ok) return load.problem.rfind("weights", 0) == 0 ? nullptr : "a problem that does not name the file";
  std::size_t k = 0;
  for (const auto& matrix : weight_matrices(*params))
    for (int i = 0; i < matrix.count(); ++i, ++k)
      if (std::memcmp(&matrix[i], &values[k], sizeof(float)) != 0) return "a weight differs from its text";
  return nullptr;
}

// The identifiers of a list are its maximal runs of non-blank bytes, in order.
const char* list_entry(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(input().hold(data, size), "r");
  if (f == nullptr) std::abort();
  std::vector<std::string> read;
  for (std::string id; next_identifier(f, id);) {
    read.push_back(id);
    if (identifier_is_safe(id) && (id.find('/') != std::string::npos || id == "." || id == ".."))
      return "an identifier that leaves the data directory passed";
  }
  std::fclose(f);
  return read == tokens_of(data, size) ? nullptr : "identifiers differ from the list's words";
}

}  // namespace

const Target kTargets[] = {
    {"pssm", reader_entry<Read_pssm, reference::Read_pssm, FeatureKind::pssm>},
    {"mtx", reader_entry<Read_mtx, reference::Read_mtx, FeatureKind::mtx>},
    {"freqccw", reader_entry<Read_freq, reference::Read_freq, FeatureKind::freq>},
    {"profw", reader_entry<Read_prof, reference::Read_prof, FeatureKind::prof>},
    {"freqccwG", reader_entry<Read_freqG, reference::Read_freqG, FeatureKind::freqG>},
    {"secdat", reader_entry<Read_sec, reference::Read_sec, FeatureKind::pssm, true>},
    {"weights", weights_entry},
    {"list", list_entry},
};
const std::size_t kTargetCount = std::size(kTargets);

const Target* find_target(std::string_view name) {
  for (const Target& t : kTargets)
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace quorin::fuzz
