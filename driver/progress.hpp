#pragma once
// A live progress line for a terminal: epoch, pass, proteins done of total,
// elapsed time and the estimated time left, overwritten in place. Silent when
// given no stream.
#include <chrono>
#include <cstdio>

namespace quorin {

class Progress {
 public:
  Progress(std::FILE* terminal, int epochs, int proteins_per_epoch);
  // One protein of the given pass done.
  void step(int epoch, const char* pass, int done_in_pass, int total_in_pass);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* terminal_;
  long total_;
  long done_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_shown_{};
  int epochs_;
  bool shown_ = false;
};

}  // namespace quorin
