/*
 * Draws one status line on a terminal, overwritten in place, with the time left estimated from the
 * average pace so far. The estimate counts steps over the whole run, while the pass figures come
 * from the caller.
 */
#include "driver/progress.hpp"

namespace quorin {
namespace {

void print_duration(std::FILE* f, double seconds) {
  // Rounding comes first, so 59.6 seconds show as 1m00s; 3725 show as 1h02m.
  long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600)
    std::fprintf(f, "%ldh%02ldm", s / 3600, s / 60 % 60);
  else
    std::fprintf(f, "%ldm%02lds", s / 60, s % 60);
}

}  // namespace

Progress::Progress(std::FILE* terminal, int epochs, int proteins_per_epoch)
    : terminal_(terminal), total_(static_cast<long>(epochs) * proteins_per_epoch), epochs_(epochs) {}

void Progress::step(int epoch, const char* pass, int done_in_pass, int total_in_pass) {
  ++done_;
  if (terminal_ == nullptr) return;
  const auto now = Clock::now();
  // Redraws within 200 ms are skipped, except for the last step of a pass, so its full count
  // appears.
  if (shown_ && now - last_shown_ < std::chrono::milliseconds(200) && done_in_pass != total_in_pass)
    return;
  last_shown_ = now;
  shown_ = true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::fprintf(terminal_, "\r\033[Kepoch %d/%d  %s %d/%d  elapsed ", epoch, epochs_, pass,
               done_in_pass, total_in_pass);
  print_duration(terminal_, elapsed);
  if (total_ > done_ && done_ > 0) {
    std::fputs("  left ", terminal_);
    // After 60 seconds for 100 of 400 steps, 60 * 300 / 100 gives 3m00s.
    print_duration(terminal_, elapsed * static_cast<double>(total_ - done_) / static_cast<double>(done_));
  }
  std::fflush(terminal_);
}

void Progress::clear() {
  if (terminal_ == nullptr || !shown_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  // Lets the next step draw at once, whatever the time since the last.
  shown_ = false;
}

}  // namespace quorin
