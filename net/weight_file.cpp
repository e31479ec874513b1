#include "net/weight_file.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/number_scan.hpp"
#include "input/text_scan.hpp"

namespace quorin {
namespace {

// Names the program whose file the count fits, when it is another one.
std::string count_problem(const char* path, long found) {
  std::string text = std::string(path) + ": expected " + std::to_string(kWeightCount) +
                     " weights for " + variant::kProgramName + ", found " + std::to_string(found);
  for (const ProgramShape& other : kPrograms)
    if (other.program != variant::kProgram && weight_count(first_stage_inputs(other)) == found)
      text += "; this looks like a " + std::string(other.name) + " weight file";
  return text;
}

// Takes the values of a weight file one token at a time, into the weight
// arrays in file order, and keeps the first problem.
class WeightTaker {
 public:
  WeightTaker(const char* path, Params& p) : path_(path), table_(weight_matrices(p)) {}

  // A token: the characters from token to end, followed by a blank or a zero
  // byte, so that the scan cannot run into the next token.
  bool take(const char* token, const char* end, long line) {
    const char* scanned = token;
    float value = 0.0f;
    if (!scan_float(scanned, value) || scanned != end)
      return fail(std::string(path_) + ":" + std::to_string(line) + ": expected a number, found \"" +
                  std::string(token, end) + "\"");
    if (!std::isfinite(value))
      return fail(std::string(path_) + ":" + std::to_string(line) + ": weight " + std::to_string(found_ + 1) +
                  " is not a finite number (\"" + std::string(token, end) + "\")");
    if (block_ < table_.size()) {
      table_[block_][within_] = value;
      if (++within_ == table_[block_].count()) {
        ++block_;
        within_ = 0;
      }
    }
    ++found_;
    return true;
  }
  bool fail(std::string problem) {
    result_.ok = false;
    result_.problem = std::move(problem);
    return false;
  }
  WeightLoad finish() {
    if (result_.ok && found_ != kWeightCount) fail(count_problem(path_, found_));
    return result_;
  }

 private:
  const char* path_;
  std::array<WeightMatrix<float>, 4> table_;
  size_t block_ = 0;
  int within_ = 0;
  long found_ = 0;
  WeightLoad result_;
};

}  // namespace

// The file is read in blocks, so that no copy of its text is ever whole in
// memory; a token that a block's end cuts is carried over into the next.
WeightLoad loadWgt(InputFile& file, const char* path, Params& p) {
  std::memset(p.Dw1, 0, sizeof p.Dw1);
  std::memset(p.Dw2, 0, sizeof p.Dw2);
  std::memset(p.Dv1, 0, sizeof p.Dv1);
  std::memset(p.Dv2, 0, sizeof p.Dv2);

  WeightTaker taker(path, p);
  char block[1 << 16];
  std::string carried;  // a token cut by the end of the block before
  long line = 1, carried_line = 1;
  long n;
  while ((n = file.read_some(block, sizeof block)) > 0) {
    const char* c = block;
    const char* const end = block + n;
    while (c < end) {
      if (is_blank(*c)) {
        if (!carried.empty()) {
          if (!taker.take(carried.c_str(), carried.c_str() + carried.size(), carried_line)) return taker.finish();
          carried.clear();
        }
        line += (*c == '\n');
        ++c;
        continue;
      }
      const char* token = c;
      while (c < end && !is_blank(*c)) ++c;
      if (c == end || !carried.empty()) {  // the token goes on in the next block, or began in the last
        if (carried.empty()) carried_line = line;
        carried.append(token, c);
        continue;
      }
      if (!taker.take(token, c, line)) return taker.finish();
    }
  }
  if (n < 0)
    taker.fail(read_error_message(path, line, errno));
  else if (!carried.empty())
    taker.take(carried.c_str(), carried.c_str() + carried.size(), carried_line);
  return taker.finish();
}

}  // namespace quorin
