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
#include <string_view>
#include <vector>

#include "driver/listed_protein.hpp"
#include "driver/protein_list.hpp"
#include "input/reference_readers.hpp"
#include "net/weight_file.hpp"
#include "tests/reader_comparison.hpp"

namespace quorin::fuzz {
namespace {

using testing::kReaderPairs;
using testing::ReaderPair;
using testing::ReaderSide;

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

std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One reader against its plain reference, each into a record of its own that
// starts out the same. "sec.dat" takes its record count from the record: a
// count derived from the input, near its number of lines.
const char* reader_entry(const ReaderPair& pair, const std::uint8_t* data, std::size_t size) {
  static ReaderSide fast, plain;
  static std::string differs;
  // Rows past the last count read are still zero: only those before are cleared.
  static int rows_used = MAXRES;
  for (ReaderSide* side : {&fast, &plain}) {
    Protein& p = side->protein();
    std::memset(&p.table(pair.kind), 0, sizeof(p.table(pair.kind)[0]) * static_cast<std::size_t>(rows_used));
    std::memset(p.StrA1, 0, sizeof p.StrA1);
    std::memset(p.StrA2, 0, sizeof p.StrA2);
    std::memset(side->label_letters, 0, sizeof side->label_letters);
    p.Len = 0;
  }
  if (pair.fast == Read_sec) {
    long lines = static_cast<long>(std::count(data, data + size, '\n')) + static_cast<long>(size % 3) - 1;
    fast.protein().Len = plain.protein().Len = static_cast<int>(std::clamp(lines, 0L, static_cast<long>(MAX_RESIDUES)));
  }
  const std::string path = input().hold(data, size);
  differs = testing::compare_readers(pair, path, fast, plain, 1);
  rows_used = std::clamp(std::max(fast.protein().Len, plain.protein().Len) + 1, 1, MAXRES);
  return differs.empty() ? nullptr : differs.c_str();
}

template <int kPair>
const char* reader_entry(const std::uint8_t* data, std::size_t size) {
  return reader_entry(kReaderPairs[kPair], data, size);
}

// The loader takes the file when it holds exactly the weight count of
// white-space-separated tokens, each wholly a finite number, and then holds
// their values.
const char* weights_entry(const std::uint8_t* data, std::size_t size) {
  static const auto params = std::make_unique<Params>();
  const char* path = input().hold(data, size);
  quorin::InputFile file(path);
  if (!file.is_open()) std::abort();
  const WeightLoad load = loadWgt(file, "weights", *params);
  const std::vector<std::string> tokens = reference::tokens_of(text_of(data, size));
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
  ProteinList list;
  if (!list.open(input().hold(data, size))) std::abort();
  std::vector<std::string> read;
  for (std::string id; list.next(id);) {
    read.push_back(id);
    if (identifier_is_safe(id) && (id.find('/') != std::string::npos || id == "." || id == ".."))
      return "an identifier that leaves the data directory passed";
  }
  if (list.failed()) return "a list in memory failed to read";
  return read == reference::tokens_of(text_of(data, size)) ? nullptr : "identifiers differ from the list's words";
}

}  // namespace

const Target kTargets[] = {
    {"pssm", reader_entry<0>},     {"mtx", reader_entry<1>},    {"freqccw", reader_entry<2>},
    {"profw", reader_entry<3>},    {"freqccwG", reader_entry<4>}, {"secdat", reader_entry<5>},
    {"weights", weights_entry},    {"list", list_entry},
};
const std::size_t kTargetCount = std::size(kTargets);

const Target* find_target(std::string_view name) {
  for (const Target& t : kTargets)
    if (name == t.name) return &t;
  return nullptr;
}

}  // namespace quorin::fuzz
