/*
 * Splits a byte stream into identifiers, refilling one fixed block whenever at_ reaches end_, so
 * an identifier may span two blocks.
 */
#include "driver/protein_list.hpp"

#include <cerrno>
#include <cstring>

#include "input/text_scan.hpp"

namespace quorin {

bool ProteinList::open(const std::string& path) {
  path_ = path;
  problem_.clear();
  at_ = end_ = 0;
  line_ = 1;
  ended_ = false;
  if (file_.open(path.c_str())) return true;
  problem_ = "cannot open protein list " + path + ": " + std::strerror(errno);
  return false;
}

int ProteinList::get() {
  if (at_ == end_) {
    // Once ended, no further read is tried until open() or rewind().
    if (ended_) return -1;
    const long n = file_.read_some(block_, kBlock);
    if (n <= 0) {
      if (n < 0) problem_ = read_error_message(path_.c_str(), line_, errno);
      ended_ = true;
      return -1;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  const char c = block_[at_++];
  line_ += c == '\n';
  // Unsigned, so that a byte of 0xFF becomes 255 and not the -1 that means the end.
  return static_cast<unsigned char>(c);
}

bool ProteinList::next(std::string& id) {
  id.clear();
  int c;
  while ((c = get()) >= 0 && is_blank(static_cast<char>(c))) {
  }
  while (c >= 0 && !is_blank(static_cast<char>(c))) {
    id.push_back(static_cast<char>(c));
    c = get();
  }
  // An identifier cut short by a failed read is not handed out.
  return !id.empty() && !failed();
}

bool ProteinList::rewind() {
  // Drops the buffered bytes but keeps problem_, so failed() still tells of an earlier failed
  // read.
  at_ = end_ = 0;
  line_ = 1;
  ended_ = false;
  if (file_.rewind()) return true;
  problem_ = "cannot rewind protein list " + path_ + ": " + std::strerror(errno);
  return false;
}

}  // namespace quorin
