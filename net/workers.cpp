#include "net/workers.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "simd/spin.hpp"

namespace quorin::workers {
namespace {

constexpr int kMaxThreads = 256;
// How long a waiting thread spins at most before it sleeps: longer than the
// gaps between the layers of a protein and between two proteins, so that
// those cost no sleep and wake-up. Where other programs keep the cores busy,
// the thread waited for is often not running at all and spinning only takes
// time from it: every wait that spins in vain and then sleeps long halves
// the spinning of the next; a wait that ends while spinning lengthens it
// again, and one whose sleep ends within the longest spin doubles it.
constexpr int kMostSpinMicroseconds = 100;
std::atomic<int> g_spin_microseconds{kMostSpinMicroseconds};

// Threads of the whole process that sleep on one of the values below: a
// thread that changes such a value asks the system to wake sleepers only
// when there are some.
std::atomic<int> g_sleepers{0};

// The team's times, kept only after keep_times(). Kinds are added by the
// thread that hands out pieces, and only read by the others.
using Clock = std::chrono::steady_clock;
struct KindTimes {
  const char* kind = nullptr;
  long pieces = 0;
  std::atomic<long> caller_work{0}, caller_barrier{0}, caller_end{0}, others_work{0}, others_barrier{0};
};
struct Times {
  static constexpr int kKinds = 8;
  std::atomic<bool> on{false};
  KindTimes kinds[kKinds];
  int used = 0;
  std::atomic<long> others_idle{0}, sleeps{0};
  Clock::time_point first{}, last{};
  int threads = 0;
};
Times g_times;

bool timing() { return g_times.on.load(std::memory_order_relaxed); }

long nanoseconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
long nanoseconds_since(Clock::time_point start) { return nanoseconds(Clock::now() - start); }

// The times of a kind; a kind past the last slot shares the last slot.
KindTimes& times_of(const char* kind) {
  for (int k = 0; k < g_times.used; ++k)
    if (std::strcmp(g_times.kinds[k].kind, kind) == 0) return g_times.kinds[k];
  if (g_times.used == Times::kKinds) return g_times.kinds[Times::kKinds - 1];
  g_times.kinds[g_times.used].kind = kind;
  return g_times.kinds[g_times.used++];
}

// A piece handed out at start, whose calling thread was done with its part
// at done and found the others done just now.
void note_piece(KindTimes& times, int threads, Clock::time_point start, Clock::time_point done) {
  g_times.last = Clock::now();
  if (g_times.first == Clock::time_point{}) g_times.first = start;
  g_times.threads = std::max(g_times.threads, threads);
  ++times.pieces;
  times.caller_work.fetch_add(nanoseconds(done - start), std::memory_order_relaxed);
  times.caller_end.fetch_add(nanoseconds(g_times.last - done), std::memory_order_relaxed);
}

// The system's own sleep until a word changes, and wake-up. Not
// std::atomic::wait: the standard library yields the processor a dozen
// times before it sleeps, and beside other busy programs every yield can
// cost a whole time slice.
template <typename T>
void sleep_while(const std::atomic<T>& value, T old) {
  static_assert(sizeof(std::atomic<T>) == sizeof(int) && std::atomic<T>::is_always_lock_free);
  ::syscall(SYS_futex, reinterpret_cast<const int*>(&value), FUTEX_WAIT_PRIVATE, static_cast<int>(old), nullptr,
            nullptr, 0);
}

template <typename T>
void wake_all(std::atomic<T>& value) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&value), FUTEX_WAKE_PRIVATE, kMaxThreads, nullptr, nullptr, 0);
}

// Returns once value no longer holds old.
template <typename T>
void wait_while(const std::atomic<T>& value, T old) {
  const int spin = g_spin_microseconds.load(std::memory_order_relaxed);
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(spin);
  for (int round = 1; value.load(std::memory_order_acquire) == old; ++round) {
    spin_pause();
    if (round % 64 != 0 || Clock::now() < until) continue;
    // Sequentially consistent, as in wake(): either this thread sees the
    // new value, or the thread that stores it sees this one sleeping.
    g_sleepers.fetch_add(1);
    if (timing()) g_times.sleeps.fetch_add(1, std::memory_order_relaxed);
    const Clock::time_point asleep = Clock::now();
    while (value.load() == old) sleep_while(value, old);
    g_sleepers.fetch_sub(1);
    // Woken soon after: a longer spin would have caught it, so the next
    // one spins longer. Halving alone would leave the spinning at nothing
    // for good once waits had been long for a while, and every short wait
    // after that would cost a sleep and a wake-up.
    const bool soon = Clock::now() - asleep < std::chrono::microseconds(kMostSpinMicroseconds);
    g_spin_microseconds.store(soon ? std::min(kMostSpinMicroseconds, 2 * spin + 1) : spin / 2,
                              std::memory_order_relaxed);
    return;
  }
  if (spin < kMostSpinMicroseconds) g_spin_microseconds.store(spin + spin / 4 + 1, std::memory_order_relaxed);
}

template <typename T>
void wake(std::atomic<T>& value) {
  if (g_sleepers.load() > 0) wake_all(value);
}

struct Team {
  int started = 0;  // worker threads 1 to started
  detail::Job job{};
  std::atomic<unsigned> generation{0};  // counts the pieces handed out
  std::atomic<int> unfinished{0};       // workers not yet done with the piece
  std::atomic<int> arrived{0};          // threads at the current barrier
  std::atomic<unsigned> barriers{0};    // counts the barriers passed
  KindTimes* times = nullptr;           // of the current piece, when timing
  std::atomic<bool> failed{false};      // a part of the current piece threw
  std::exception_ptr failure;           // what the first part that threw threw
};

// Thrown by a barrier of a piece that has failed: it ends the other parts.
struct Abandoned {};

// Keeps what a part threw for the caller of the piece, and releases the
// threads that wait at a barrier for the part that threw.
void fail(Team& team, std::exception_ptr thrown) {
  if (!team.failed.exchange(true)) team.failure = std::move(thrown);
  team.barriers.fetch_add(1);
  wake(team.barriers);
}

void run_part(Team& team, const detail::Job& job, int index) {
  try {
    job.call(job.body, Part{index, job.threads});
  } catch (const Abandoned&) {
  } catch (...) {
    fail(team, std::current_exception());
  }
}

// The team lives as long as the process; its worker threads are never joined.
alignas(Team) unsigned char g_storage[sizeof(Team)];
Team* g_team = new (g_storage) Team;
std::atomic<int> g_threads{0};  // 0: not decided yet

// A worker's life: it takes every piece handed out after the first `seen`.
// A worker started for a piece is given the count of the pieces handed out
// before it, so that it reads the job only once the caller has handed that
// piece out, as the workers already there do.
void work(Team* team, int index, unsigned seen) {
  for (;;) {
    const Clock::time_point idle = timing() ? Clock::now() : Clock::time_point{};
    wait_while(team->generation, seen);
    seen = team->generation.load(std::memory_order_acquire);
    const detail::Job job = team->job;
    KindTimes* times = team->times;
    Clock::time_point start{};
    if (times != nullptr) {
      start = Clock::now();
      if (idle != Clock::time_point{})
        g_times.others_idle.fetch_add(nanoseconds(start - idle), std::memory_order_relaxed);
    }
    if (index < job.threads) run_part(*team, job, index);
    if (times != nullptr) times->others_work.fetch_add(nanoseconds_since(start), std::memory_order_relaxed);
    if (team->unfinished.fetch_sub(1) == 1) wake(team->unfinished);
  }
}

// A child of fork() has none of its parent's workers: it starts anew.
void after_fork_in_child() {
  g_team = new (g_storage) Team;
  g_sleepers.store(0);
}

// Called by the thread that hands out pieces, between two pieces.
void start_workers(Team& team, int workers) {
  static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  (void)registered;
  const unsigned handed_out = team.generation.load(std::memory_order_relaxed);
  for (; team.started < workers; ++team.started) {
    try {
      std::thread(work, &team, team.started + 1, handed_out).detach();
    } catch (const std::system_error& e) {
      throw CannotStart(e.code(), "cannot start thread " + std::to_string(team.started + 2) + " of " +
                                      std::to_string(workers + 1));
    }
  }
}

int threads_from_environment() {
  if (const char* value = std::getenv("OMP_NUM_THREADS")) {
    int threads = 0;
    const char* end = value + std::strlen(value);
    if (std::from_chars(value, end, threads).ec == std::errc() && threads > 0) return threads;
  }
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int thread_count() {
  int threads = g_threads.load(std::memory_order_relaxed);
  if (threads == 0) {
    threads = std::clamp(threads_from_environment(), 1, kMaxThreads);
    g_threads.store(threads, std::memory_order_relaxed);
  }
  return threads;
}

void set_thread_count(int threads) { g_threads.store(std::clamp(threads, 1, kMaxThreads), std::memory_order_relaxed); }

// A failing part bumps the barrier count too (see fail()): a thread that
// then wakes, or arrives after the failure, throws instead of going on.
void Part::barrier() const {
  if (threads <= 1) return;
  Team& team = *g_team;
  const unsigned passed = team.barriers.load(std::memory_order_acquire);
  if (team.failed.load()) throw Abandoned{};
  if (team.arrived.fetch_add(1) + 1 < threads) {
    KindTimes* times = team.times;
    const Clock::time_point start = times != nullptr ? Clock::now() : Clock::time_point{};
    wait_while(team.barriers, passed);
    if (times != nullptr)
      (thread == 0 ? times->caller_barrier : times->others_barrier)
          .fetch_add(nanoseconds_since(start), std::memory_order_relaxed);
    if (team.failed.load()) throw Abandoned{};
    return;
  }
  team.arrived.store(0);
  team.barriers.fetch_add(1);
  wake(team.barriers);
}

void detail::run(const Job& piece) {
  Team& team = *g_team;
  Job job = piece;
  job.threads = std::min(job.threads, kMaxThreads);
  start_workers(team, job.threads - 1);
  team.job = job;
  KindTimes* times = timing() ? &times_of(job.kind) : nullptr;
  team.times = times;
  const Clock::time_point start = times != nullptr ? Clock::now() : Clock::time_point{};
  team.unfinished.store(team.started);
  team.generation.fetch_add(1);
  wake(team.generation);
  run_part(team, job, 0);
  const Clock::time_point done = times != nullptr ? Clock::now() : Clock::time_point{};
  for (int left; (left = team.unfinished.load(std::memory_order_acquire)) != 0;) wait_while(team.unfinished, left);
  if (times != nullptr) note_piece(*times, job.threads, start, done);
  if (!team.failed.load()) return;
  // Every part has ended: the team is left as a piece that ran through leaves it.
  team.arrived.store(0);
  team.failed.store(false);
  std::rethrow_exception(std::exchange(team.failure, nullptr));
}

void wait_for_change(const std::atomic<unsigned>& value, unsigned old) { wait_while(value, old); }

void announce_change(std::atomic<unsigned>& value) { wake(value); }

void keep_times() { g_times.on.store(true, std::memory_order_relaxed); }

void print_times(std::FILE* out) {
  if (!timing()) return;
  if (g_times.used == 0) return (void)std::fprintf(out, "team times: no work was shared between threads\n");
  auto seconds = [](long ns) { return static_cast<double>(ns) / 1e9; };
  std::fprintf(out, "team times: %d threads, %.3f s from the first piece to the end of the last\n", g_times.threads,
               std::chrono::duration<double>(g_times.last - g_times.first).count());
  for (int k = 0; k < g_times.used; ++k) {
    const KindTimes& t = g_times.kinds[k];
    std::fprintf(out,
                 "  %-9s %8ld pieces: thread 0 worked %.3f s, waited %.3f s at barriers and %.3f s for the others "
                 "to finish; the others worked %.3f s, waited %.3f s at barriers\n",
                 t.kind, t.pieces, seconds(t.caller_work - t.caller_barrier), seconds(t.caller_barrier),
                 seconds(t.caller_end), seconds(t.others_work - t.others_barrier), seconds(t.others_barrier));
  }
  std::fprintf(out, "  the other threads waited %.3f s for pieces; %ld waits of any thread ended in sleep\n",
               seconds(g_times.others_idle), g_times.sleeps.load());
}

}  // namespace quorin::workers
