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
#include <new>
#include <thread>

#include "simd/spin.hpp"

namespace quorin::workers {
namespace {

constexpr int kMaxThreads = 256;
// How long a waiting thread spins at most before it sleeps: longer than the
// gaps between the layers of a protein and between two proteins, so that
// those cost no sleep and wake-up. Where other programs keep the cores busy,
// the thread waited for is often not running at all and spinning only takes
// time from it: every wait that spins in vain halves the spinning of the
// next, every wait that ends while spinning lengthens it again.
constexpr int kMostSpinMicroseconds = 100;
std::atomic<int> g_spin_microseconds{kMostSpinMicroseconds};

// Threads of the whole process that sleep on one of the values below: a
// thread that changes such a value asks the system to wake sleepers only
// when there are some.
std::atomic<int> g_sleepers{0};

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
  using Clock = std::chrono::steady_clock;
  const int spin = g_spin_microseconds.load(std::memory_order_relaxed);
  const Clock::time_point until = Clock::now() + std::chrono::microseconds(spin);
  for (int round = 1; value.load(std::memory_order_acquire) == old; ++round) {
    spin_pause();
    if (round % 64 != 0 || Clock::now() < until) continue;
    g_spin_microseconds.store(spin / 2, std::memory_order_relaxed);
    // Sequentially consistent, as in wake(): either this thread sees the
    // new value, or the thread that stores it sees this one sleeping.
    g_sleepers.fetch_add(1);
    while (value.load() == old) sleep_while(value, old);
    g_sleepers.fetch_sub(1);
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
};

// The team lives as long as the process; its worker threads are never joined.
alignas(Team) unsigned char g_storage[sizeof(Team)];
Team* g_team = new (g_storage) Team;
std::atomic<int> g_threads{0};  // 0: not decided yet

void work(Team* team, int index) {
  unsigned seen = 0;
  for (;;) {
    wait_while(team->generation, seen);
    seen = team->generation.load(std::memory_order_acquire);
    const detail::Job& job = team->job;
    if (index < job.threads) job.call(job.body, Part{index, job.threads});
    if (team->unfinished.fetch_sub(1) == 1) wake(team->unfinished);
  }
}

// A child of fork() has none of its parent's workers: it starts anew.
void after_fork_in_child() {
  g_team = new (g_storage) Team;
  g_sleepers.store(0);
}

void start_workers(Team& team, int workers) {
  static const bool registered = pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  (void)registered;
  for (; team.started < workers; ++team.started) std::thread(work, &team, team.started + 1).detach();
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

void Part::barrier() const {
  if (threads <= 1) return;
  Team& team = *g_team;
  const unsigned passed = team.barriers.load(std::memory_order_acquire);
  if (team.arrived.fetch_add(1) + 1 < threads) return wait_while(team.barriers, passed);
  team.arrived.store(0);
  team.barriers.store(passed + 1);
  wake(team.barriers);
}

void detail::run(const Job& piece) {
  Team& team = *g_team;
  Job job = piece;
  job.threads = std::min(job.threads, kMaxThreads);
  start_workers(team, job.threads - 1);
  team.job = job;
  team.unfinished.store(team.started);
  team.generation.fetch_add(1);
  wake(team.generation);
  job.call(job.body, Part{0, job.threads});
  for (int left; (left = team.unfinished.load(std::memory_order_acquire)) != 0;) wait_while(team.unfinished, left);
}

}  // namespace quorin::workers
