#include "net/weight_file.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/text_scan.hpp"

namespace quorin {
namespace {

// Weight counts of the programs this source set builds, to recognise a file
// written by the other one.
struct KnownProgram {
  const char* name;
  int nin;
};
constexpr KnownProgram kPrograms[] = {{"quorin3", 1056}, {"quorin6", 1188}};

std::string count_problem(const char* path, long found) {
  std::string text = std::string(path) + ": expected " + std::to_string(kWeightCount) +
                     " weights for " + variant::kProgramName + ", found " + std::to_string(found);
  for (const KnownProgram& other : kPrograms)
    if (weight_count(other.nin) == found && weight_count(other.nin) != kWeightCount)
      text += "; this looks like a " + std::string(other.name) + " weight file";
  return text;
}

}  // namespace

void saveWgt(std::FILE* stream, const Params& p) {
  for (const auto& matrix : weight_matrices(p))
    for (int k = 0; k < matrix.count(); ++k) std::fprintf(stream, "%f\n", static_cast<double>(matrix[k]));
}

WeightLoad loadWgt(std::FILE* stream, const char* path, Params& p) {
  std::memset(p.Dw1, 0, sizeof p.Dw1);
  std::memset(p.Dw2, 0, sizeof p.Dw2);
  std::memset(p.Dv1, 0, sizeof p.Dv1);
  std::memset(p.Dv2, 0, sizeof p.Dv2);

  WeightLoad result;
  std::string text;
  if (!read_all(stream, text)) {
    result.ok = false;
    result.problem = std::string(path) + ": read error: " + std::strerror(errno);
    return result;
  }

  auto table = weight_matrices(p);
  size_t block = 0;
  int within = 0;
  long found = 0;
  long line = 1;
  const char* c = text.c_str();
  const char* const end = c + text.size();
  while (c < end) {
    if (is_blank(*c)) {
      line += (*c == '\n');
      ++c;
      continue;
    }
    const char* token = c;
    while (c < end && !is_blank(*c)) ++c;
    const std::string word(token, c);
    char* stop = nullptr;
    const float value = std::strtof(word.c_str(), &stop);
    if (stop != word.c_str() + word.size()) {
      result.ok = false;
      result.problem = std::string(path) + ":" + std::to_string(line) +
                       ": expected a number, found \"" + word + "\"";
      return result;
    }
    if (!std::isfinite(value)) {
      result.ok = false;
      result.problem = std::string(path) + ":" + std::to_string(line) + ": weight " +
                       std::to_string(found + 1) + " is not a finite number (\"" + word + "\")";
      return result;
    }
    if (block < table.size()) {
      table[block][within] = value;
      if (++within == table[block].count()) {
        ++block;
        within = 0;
      }
    }
    ++found;
  }
  if (found != kWeightCount) {
    result.ok = false;
    result.problem = count_problem(path, found);
  }
  return result;
}

}  // namespace quorin
