// The team of worker threads: every thread takes its part once, a barrier
// separates what comes before it from what comes after it on every thread,
// a child of fork() gets workers of its own, idle workers sleep, and the
// team's times name each kind of piece with its waits.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <regex>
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
