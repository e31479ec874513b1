/*
 * Stands in for the system's read while a ReadFaults is active: faulty_read looks up the path
 * behind each descriptor and lets the read through, cuts it short or fails it. Both factories set
 * the one shared state and its counters through install, so a new set of faults replaces the one
 * before. The active object's destructor puts ::read back.
 */
#include "tests/read_faults.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "input/input_file.hpp"

namespace quorin::testing {
namespace {

// One set of faults at a time; the readers of a protein may read on two threads.
struct Faults {
  std::mutex lock;
  std::string name;
  long offset = 0;
  int spared = 0;
  int error = EIO;
  bool interrupt = false;
  int readings = 0;       // times a matching file was read from its start
  bool interrupted = false;  // the last matching read was interrupted
  int faults = 0;
} state;

// Compares only the end of the path, so "weights" also matches "old_weights". It reads state.name,
// so the caller must hold the lock.
bool matches(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  const std::string target(path, static_cast<std::size_t>(length));
  return target.size() >= state.name.size() &&
         target.compare(target.size() - state.name.size(), state.name.size(), state.name) == 0;
}

ssize_t faulty_read(int fd, void* into, std::size_t size) {
  std::unique_lock<std::mutex> guard(state.lock);
  if (!matches(fd)) return ::read(fd, into, size);
  if (state.interrupt) {
    // The flag flips on every matching read, so the first fails, its retry goes through, and the
    // next fails again.
    state.interrupted = !state.interrupted;
    if (state.interrupted) {
      ++state.faults;
      errno = EINTR;
      return -1;
    }
    return ::read(fd, into, size);
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at == 0) ++state.readings;
  if (state.readings <= state.spared || at + static_cast<off_t>(size) <= state.offset) return ::read(fd, into, size);
  // Shortens the read that would cross offset. With offset 9003 and a 65536-byte request at 0,
  // 9003 bytes arrive and the next read, at 9003, fails.
  if (at < state.offset) return ::read(fd, into, static_cast<std::size_t>(state.offset - at));
  ++state.faults;
  errno = state.error;
  return -1;
}

void install(std::string name, long offset, int spared, int error, bool interrupt) {
  std::unique_lock<std::mutex> guard(state.lock);
  state.name = std::move(name);
  state.offset = offset;
  state.spared = spared;
  state.error = error;
  state.interrupt = interrupt;
  state.readings = 0;
  state.interrupted = false;
  state.faults = 0;
  read_call = faulty_read;
}

}  // namespace

ReadFaults ReadFaults::failing(std::string name, long offset, int spared, int error) {
  install(std::move(name), offset, spared, error, false);
  ReadFaults faults;
  faults.active_ = true;
  return faults;
}

ReadFaults ReadFaults::interrupting(std::string name) {
  install(std::move(name), 0, 0, EINTR, true);
  ReadFaults faults;
  faults.active_ = true;
  return faults;
}

// Only one object may stay active, or the source's destructor would end the faults early.
ReadFaults::ReadFaults(ReadFaults&& other) noexcept : active_(other.active_) { other.active_ = false; }

ReadFaults::~ReadFaults() {
  if (active_) read_call = ::read;
}

int ReadFaults::faults() const {
  std::unique_lock<std::mutex> guard(state.lock);
  return state.faults;
}

}  // namespace quorin::testing
