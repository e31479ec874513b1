// The team of worker threads: every thread takes its part once, also in the
// pieces that start new workers, a barrier separates what comes before it
// from what comes after it on every thread, what a part throws reaches the
// caller, a thread the system refuses is an error, a child of fork() gets
// workers of its own, idle workers sleep, and the team's times name each
// kind of piece with its waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/workers.hpp"
#include "tests/test_util.hpp"

namespace quorin {
namespace {

// Many pieces in a row, as the passes hand them out: each thread writes its
// slot, and after the barrier every thread must see every slot of the piece.
bool pieces_run_whole(int threads, int pieces) {
  std::vector<std::atomic<int>> slots(threads);
  std::atomic<int> calls{0}, wrong{0};
  for (int piece = 1; piece <= pieces; ++piece) {
    workers::run(threads, [&](const workers::Part& part) {
      calls.fetch_add(1);
      if (part.threads != threads) wrong.fetch_add(1);
      slots[part.thread].store(piece, std::memory_order_relaxed);
      part.barrier();
      for (const auto& slot : slots)
        if (slot.load(std::memory_order_relaxed) != piece) wrong.fetch_add(1);
      part.barrier();  // no thread writes the next piece's slot before all have read
    });
  }
  return calls.load() == threads * pieces && wrong.load() == 0;
}

TEST(Workers, EveryThreadTakesItsPartOnceAndBarriersHoldOnEveryThread) {
  for (int threads : {1, 2, 3, 5}) EXPECT_TRUE(pieces_run_whole(threads, 500)) << threads << " threads";
}

// Every piece that asks for more threads than the pieces before it starts
// workers while the others wait for it. A child process starts from an empty
// team: each grows it from 1 to 8 threads, a few pieces at each size, and a
// piece that ran a part twice, skipped one or hung at a barrier fails it.
TEST(Workers, PiecesThatStartWorkersRunEveryPartOnce) {
  constexpr int kChildren = 300, kMostThreads = 8, kPiecesPerSize = 3;
  int failed = 0;
  for (int child = 0; child < kChildren; ++child) {
    failed += testing::in_child([] {
      alarm(20);  // a hang ends the child with a signal
      for (int threads = 1; threads <= kMostThreads; ++threads)
        if (!pieces_run_whole(threads, kPiecesPerSize)) return 1;
      return 0;
    }) != 0;
  }
  EXPECT_EQ(failed, 0) << "of " << kChildren << " children, each starting " << kMostThreads - 1 << " workers";
}

// Counts the parts that have ended, however they ended.
struct Ended {
  std::atomic<int>& count;
  ~Ended() { count.fetch_add(1); }
};

TEST(Workers, WhatAPartThrowsReachesTheCallerOnceEveryPartHasEnded) {
  constexpr int kThreads = 4, kEveryPart = -1;
  const struct {
    int thrower;  // the part that throws, or every part
    bool before_barrier;
  } cases[] = {{0, true}, {0, false}, {1, true}, {3, false}, {kEveryPart, true}};
  for (const auto& c : cases) {
    std::atomic<int> ended{0};
    std::string caught;
    try {
      workers::run(kThreads, [&](const workers::Part& part) {
        const Ended end{ended};
        const bool throws = c.thrower == kEveryPart || part.thread == c.thrower;
        if (throws && c.before_barrier) throw std::runtime_error("part " + std::to_string(part.thread));
        part.barrier();
        if (throws) throw std::runtime_error("part " + std::to_string(part.thread));
        part.barrier();
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
      EXPECT_EQ(ended.load(), kThreads) << "run returned while a part still ran";
    }
    const std::string where = "part " + std::to_string(c.thrower) + (c.before_barrier ? " before" : " after");
    if (c.thrower == kEveryPart)
      EXPECT_TRUE(std::regex_match(caught, std::regex("part [0-3]"))) << where << ": " << caught;
    else
      EXPECT_EQ(caught, "part " + std::to_string(c.thrower)) << where;
    EXPECT_TRUE(pieces_run_whole(kThreads, 50)) << where << ": the team must stay usable";
  }
}

// A thread stack larger than the address space: the system refuses every
// new thread, as it does when a process runs out of threads or memory.
TEST(Workers, AThreadTheSystemRefusesIsAnErrorAndTheTeamStaysUsable) {
  const int status = testing::in_child([] {
    alarm(20);
    pthread_attr_t usual, huge;
    pthread_getattr_default_np(&usual);
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 47);
    if (pthread_setattr_default_np(&huge) != 0) return 10;
    std::atomic<int> calls{0};
    std::string error;
    try {
      workers::run(3, [&](const workers::Part&) { calls.fetch_add(1); });
    } catch (const workers::CannotStart& e) {
      error = e.what();
    }
    if (error.rfind("cannot start thread 2 of 3: ", 0) != 0 || error.size() <= 28) return 11;
    if (calls.load() != 0) return 12;  // the piece did not run
    pthread_setattr_default_np(&usual);
    return pieces_run_whole(3, 20) ? 0 : 13;
  });
  EXPECT_EQ(status, 0) << "10: no huge stacks; 11: no message naming the thread; 12: a part ran; 13: team broken";
}

TEST(Workers, AChildOfForkRunsPiecesOnWorkersOfItsOwn) {
  ASSERT_TRUE(pieces_run_whole(3, 10));  // the parent's workers exist
  const int status = testing::in_child([] {
    alarm(20);  // waiting for the parent's workers would hang: end with a signal instead
    return pieces_run_whole(3, 100) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// The scheduler's state of every thread of this process but the calling one.
std::vector<char> other_threads_states() {
  std::vector<char> states;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < text.size()) states.push_back(text[name_end + 2]);
  }
  return states;
}

TEST(Workers, IdleWorkersSleep) {
  ASSERT_TRUE(pieces_run_whole(3, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // far past the spinning
  const std::vector<char> states = other_threads_states();
  EXPECT_GE(states.size(), 2u);
  for (char state : states) EXPECT_EQ(state, 'S') << "a worker that waits for work must sleep";
}

TEST(Workers, TimesNameEachKindOfPieceWithTheWaitsAtItsBarriers) {
  workers::keep_times();
  for (int piece = 0; piece < 3; ++piece)
    workers::run(
        2,
        [](const workers::Part& part) {
          if (part.thread == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          part.barrier();  // thread 0 waits here for about 20 ms
        },
        "timed-a");
  workers::run(2, [](const workers::Part&) {}, "timed-b");

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  workers::print_times(file);
  std::rewind(file);
  std::string report;
  for (int c; (c = std::fgetc(file)) != EOF;) report.push_back(static_cast<char>(c));
  std::fclose(file);

  std::smatch m;
  const std::regex waits(R"(timed-a +3 pieces: thread 0 worked [0-9.]+ s, waited ([0-9.]+) s at barriers)");
  ASSERT_TRUE(std::regex_search(report, m, waits)) << report;
  EXPECT_GE(std::stod(m[1]), 0.05) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(timed-b +1 pieces: )"))) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex(R"(the other threads waited [0-9.]+ s for pieces)"))) << report;
}

}  // namespace
}  // namespace quorin
