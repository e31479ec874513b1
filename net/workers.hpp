#pragma once
// A small team of persistent threads that run a piece of work together: the
// layers of a protein's passes and the reading of a protein's files in two
// groups. The caller is thread 0 and works too. Between pieces the workers
// wait: they spin for a short while, since the next piece usually follows
// within microseconds (the next layer, the next protein), and then sleep, so
// that a team that has nothing to do leaves the cores to other programs.
// A worker is started at the first piece that needs it and then waits for
// that piece like the others; after that nothing is allocated. After fork()
// the child starts a team of its own.
#include <atomic>
#include <cstdio>
#include <system_error>
#include <type_traits>

namespace quorin::workers {

// Threads a run uses: the OMP_NUM_THREADS environment variable when it holds
// a positive number, otherwise every core the process may run on.
int thread_count();
// Sets it for the rest of the process (at least 1; tests and benchmarks).
void set_thread_count(int threads);

// One thread's share of a piece of work.
struct Part {
  int thread;   // 0 to threads - 1; 0 is the caller
  int threads;  // threads working on the piece
  // Returns when every thread of the piece has reached it. Once a part of
  // the piece has thrown, it throws on every thread instead, so that no
  // thread waits for a part that will never come.
  void barrier() const;
};

// The system refused a thread the team needed: "cannot start thread 3 of 8:
// Resource temporarily unavailable" (the caller is thread 1). The piece did
// not run; the threads already started stay in the team.
class CannotStart : public std::system_error {
 public:
  using std::system_error::system_error;
};

namespace detail {
struct Job {
  void (*call)(void* body, const Part& part);
  void* body;
  int threads;
  const char* kind;
};
void run(const Job& job);
}  // namespace detail

// Calls body(part) on `threads` threads at once and returns when every call
// has returned. With one thread, body simply runs here. Pieces do not nest:
// a body never calls run. `kind` names the work in the team's times. When a
// call throws, run throws that exception (the first one) once every call has
// ended; CannotStart when a thread could not be started.
template <typename Body>
void run(int threads, Body&& body, const char* kind = "other") {
  if (threads <= 1) return body(Part{0, 1});
  using B = std::remove_reference_t<Body>;
  detail::run({[](void* b, const Part& part) { (*static_cast<B*>(b))(part); }, &body, threads, kind});
}

// For the threads of a piece that hand work to each other through a counter
// of their own: waits as the team waits between pieces (a short spin, then
// sleep) until value no longer holds old; and, after changing value, wakes
// the threads that sleep on it.
void wait_for_change(const std::atomic<unsigned>& value, unsigned old);
void announce_change(std::atomic<unsigned>& value);

// Where the threads' time goes, to find what keeps a second thread from
// halving a run: once keep_times() is called, the team measures, per kind of
// piece, how long the calling thread and the others worked and waited, and
// how long the others waited for pieces; print_times writes that out (or
// that nothing was shared, with one thread). Off by default: then nothing is
// measured.
void keep_times();
void print_times(std::FILE* out);

}  // namespace quorin::workers
