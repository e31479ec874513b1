// A training run allocates nothing on the heap once its first epoch is done:
// list reading, path composition, the readers (also on damaged and missing
// files), the skip lines, the report line and the per-epoch outputs all reuse
// what the first epoch made. Every allocation of the process is counted, C's
// malloc family and so C++'s new, from the line that opens epoch 2 to the end
// of the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/train_run.hpp"
#include "net/workers.hpp"
#include "tests/test_util.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void counted() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef QUORIN_SANITIZED
// The sanitizer's allocator owns malloc: it reports every allocation to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
void on_malloc(const volatile void*, std::size_t) { counted(); }
void on_free(const volatile void*) {}
const int kHooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
// glibc's allocator under its own names; these definitions stand in for the
// public ones in the whole process.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t n) {
  counted();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  counted();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  counted();
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  counted();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  counted();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  counted();
  *p = __libc_memalign(alignment, n);
  return *p == nullptr ? ENOMEM : 0;
}
}
#endif

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Standard output of the run: marks the allocation count where each epoch
// begins ("N===" is its first line). Unbuffered, so that a mark is taken
// when the line is printed.
struct EpochMarks {
  std::vector<long> at_start;
  static ssize_t write(void* cookie, const char* text, std::size_t size) {
    auto* marks = static_cast<EpochMarks*>(cookie);
    const std::string_view chunk(text, size);
    if (chunk.size() >= 4 && chunk.substr(chunk.size() - 4) == "===\n")
      marks->at_start.push_back(g_allocations.load());
    return static_cast<ssize_t>(size);
  }
};

TEST(Allocation, NoneInTheEpochsAfterTheFirst) {
  TempDir root;
  const fs::path data = root.path() / "data";
  // Well-formed chains, one with a damaged file, one with a missing file,
  // one whose files disagree on the count, one whose files disagree on a
  // residue's letter, and an identifier refused as a path.
  testing::make_data_dir(data, {"1ii7A", "1ejgA", "damaged", "missing", "mismatch", "mixed", "../1ii7A"},
                         {"1a8oA", "damaged", "1adzA", "mixed"});
  for (const char* id : {"damaged", "missing", "mismatch"}) fs::copy(fs::path(QUORIN_REAL_DATA) / "1adzA", data / id);
  write_file(data / "damaged/profw", "71\n1 M 0.1 nan\n");
  fs::remove(data / "missing/freqccwG");
  fs::copy_file(fs::path(QUORIN_REAL_DATA) / "1a8oA/profw", data / "mismatch/profw",
                fs::copy_options::overwrite_existing);
  fs::copy(fs::path(QUORIN_REAL_DATA) / "1tiiC", data / "mixed");
  fs::copy_file(fs::path(QUORIN_REAL_DATA) / "1viiA/profw", data / "mixed/profw",
                fs::copy_options::overwrite_existing);

  // Two threads read a protein's files side by side and share the passes;
  // one thread runs the passes without a parallel region.
  const int saved = workers::thread_count();
  for (int threads : {2, 1}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    const fs::path out_root = root.path() / ("out" + std::to_string(threads));
    testing::make_out_dirs(out_root);
    EpochMarks marks;
    marks.at_start.reserve(8);  // the marks themselves allocate nothing while counting
    cookie_io_functions_t io{nullptr, &EpochMarks::write, nullptr, nullptr};
    std::FILE* out = ::fopencookie(&marks, "w", io);
    ASSERT_NE(out, nullptr);
    std::setvbuf(out, nullptr, _IONBF, 0);
    TrainSettings s;
    s.data_root = (data / "").string();
    s.out_root = (out_root / "").string();
    s.tag = "t";
    s.epochs = 3;
    s.out = out;
    s.errors = stderr;
    workers::set_thread_count(threads);

    g_counting = true;
    const int status = train_run(s);
    const long at_end = g_allocations.load();
    g_counting = false;
    std::fclose(out);

    ASSERT_EQ(status, 0);
    ASSERT_EQ(marks.at_start.size(), 3u);
    std::printf("%d thread(s): allocations in epoch 1: %ld, in epochs 2 and 3: %ld\n", threads,
                marks.at_start[1] - marks.at_start[0], at_end - marks.at_start[1]);
    EXPECT_GT(marks.at_start[1] - marks.at_start[0], 0) << "the counting sees the first epoch's allocations";
    EXPECT_EQ(at_end - marks.at_start[1], 0) << "allocations after epoch 1";
  }
  workers::set_thread_count(saved);
}

}  // namespace
}  // namespace quorin
