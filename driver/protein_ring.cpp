#include "driver/protein_ring.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>

#include "net/workers.hpp"

namespace quorin {

CapturedText::CapturedText(std::size_t reserve) {
  text_.reserve(reserve);
  cookie_io_functions_t io{nullptr, &CapturedText::write, nullptr, nullptr};
  file_ = ::fopencookie(this, "w", io);
  if (file_ == nullptr) throw std::bad_alloc();
  // Unbuffered: every print lands in the string at once, and the stream
  // needs no buffer of its own.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

CapturedText::~CapturedText() { std::fclose(file_); }

ssize_t CapturedText::write(void* cookie, const char* data, std::size_t size) {
  static_cast<CapturedText*>(cookie)->text_.append(data, size);
  return static_cast<ssize_t>(size);
}

void CapturedText::print_to(std::FILE* out) {
  if (text_.empty()) return;
  if (out != nullptr) std::fwrite(text_.data(), 1, text_.size(), out);
  text_.clear();
}

namespace {

// Room for a protein's messages: a line for each of its six files with a
// long path. More only grows the string, once.
constexpr std::size_t kMessageRoom = 8192;
constexpr std::size_t kNoticeRoom = 2048;

}  // namespace

RingRecord::RingRecord(std::FILE* notices_to)
    : work(create_mapped<ProteinWork>()),
      out(kMessageRoom),
      notices(kNoticeRoom),
      loader(out.stream(), /*side_by_side=*/false, notices_to != nullptr ? notices.stream() : nullptr) {}

ProteinRing::ProteinRing(int records, std::FILE* notices_to) : notices_to_(notices_to) {
  records_.reserve(static_cast<std::size_t>(std::max(records, 1)));
  for (int k = 0; k < std::max(records, 1); ++k) records_.push_back(std::make_unique<RingRecord>(notices_to));
}

int ring_records(int threads) { return 2 * std::max(threads, 1); }

void read_protein(RingRecord& record, const std::string& data_root) {
  record.plain_id = identifier_is_safe(record.id);
  if (!record.plain_id)
    record.listed = Listed::skipped;
  else if (record.loader.load(data_root, record.id, true, record.work->protein))
    record.listed = Listed::usable;
  else
    record.listed = record.loader.unreadable() ? Listed::unreadable : Listed::skipped;
}

Listed print_messages(RingRecord& record, ProteinRing& ring, EvalContext& ctx) {
  record.out.print_to(ctx.out);
  record.notices.print_to(ring.notices_to());
  if (record.listed == Listed::unreadable) ctx.failure = record.loader.reason();
  if (record.listed == Listed::skipped)
    print_skip_line(ctx.out, record.id, record.plain_id ? record.loader.reason().c_str() : nullptr);
  return record.listed;
}

namespace {

// What the threads of one pass share.
class RingRun {
 public:
  RingRun(ProteinRing& ring, ProteinList& list, EvalContext& ctx, RingPass& pass)
      : ring_(ring), list_(list), ctx_(ctx), pass_(pass) {
    for (int k = 0; k < ring.size(); ++k) ring.at(k).ready.store(0, std::memory_order_relaxed);
  }

  // Thread 0: hands on every protein that is done, in list order, and works
  // on proteins itself while the next one in the list is not done.
  bool hand_on_in_order() {
    for (;;) {
      const unsigned seen = events_.load();
      if (stop_.load()) return true;
      for (int c; (c = consumed_.load(std::memory_order_relaxed)) < end_.load();) {
        RingRecord& record = ring_.at(c);
        if (record.ready.load(std::memory_order_acquire) != static_cast<unsigned>(c) + 1) break;
        if (!hand_on(record)) {
          stop_.store(true);
          announce();
          return false;
        }
        consumed_.store(c + 1, std::memory_order_release);
        announce();
      }
      if (consumed_.load(std::memory_order_relaxed) == end_.load()) return true;
      int position;
      if (take(position) == Take::taken)
        produce(position);
      else
        workers::wait_for_change(events_, seen);
    }
  }

  // The other threads: proteins in the order they are handed out.
  void work_on_proteins() {
    for (;;) {
      const unsigned seen = events_.load();
      int position;
      const Take taken = take(position);
      if (taken == Take::none) return;
      if (taken == Take::full)
        workers::wait_for_change(events_, seen);
      else
        produce(position);
    }
  }

  // A part that throws leaves the others nothing to wait for.
  void abandon() {
    stop_.store(true);
    announce();
  }

 private:
  enum class Take { taken, full, none };

  void announce() {
    events_.fetch_add(1);
    workers::announce_change(events_);
  }

  // The next list position and its identifier, in the record it lands in.
  Take take(int& position) {
    if (stop_.load()) return Take::none;
    std::lock_guard<std::mutex> guard(list_lock_);
    if (stop_.load() || taken_ >= end_.load()) return Take::none;
    if (taken_ - consumed_.load(std::memory_order_acquire) >= ring_.size()) return Take::full;
    RingRecord& record = ring_.at(taken_);
    if (!list_.next(record.id)) {
      end_.store(taken_);
      announce();
      return Take::none;
    }
    position = taken_++;
    return Take::taken;
  }

  void produce(int position) {
    RingRecord& record = ring_.at(position);
    read_protein(record, ctx_.data_root);
    if (record.listed == Listed::usable) pass_.work(record);
    record.ready.store(static_cast<unsigned>(position) + 1, std::memory_order_release);
    announce();
  }

  // The messages of one protein, then what the pass does with it; false
  // when its files could not be read.
  bool hand_on(RingRecord& record) {
    pass_.begin(record);
    const Listed listed = print_messages(record, ring_, ctx_);
    if (listed == Listed::usable) pass_.use(record);
    return listed != Listed::unreadable;
  }

  ProteinRing& ring_;
  ProteinList& list_;
  EvalContext& ctx_;
  RingPass& pass_;
  std::mutex list_lock_;  // the list and taken_
  int taken_ = 0;         // positions handed out
  std::atomic<int> end_{INT_MAX};  // the position the list had no identifier for
  std::atomic<int> consumed_{0};   // positions handed on
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> events_{0};  // counts every change the threads wait for
};

}  // namespace

bool run_ring_pass(ProteinRing& ring, ProteinList& list, EvalContext& ctx, RingPass& pass) {
  RingRun run(ring, list, ctx, pass);
  bool read = true;
  const int threads = std::min(workers::thread_count(), ring.size());
  workers::run(threads, [&](const workers::Part& part) {
    try {
      if (part.thread == 0)
        read = run.hand_on_in_order();
      else
        run.work_on_proteins();
    } catch (...) {
      run.abandon();
      throw;
    }
  }, "proteins");
  return read;
}

}  // namespace quorin
