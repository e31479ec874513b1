// The vectorised logistic against the scalar formula, for every single-
// precision input: the readers and every network unit rely on the two being
// the same function.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "simd/kernel_path.hpp"
#include "input/logistic.hpp"

namespace quorin {
namespace {

#ifdef QUORIN_SANITIZED
constexpr std::uint64_t kStride = 4099;  // the instrumented build checks a spread sample
#else
constexpr std::uint64_t kStride = 1;
#endif
// One chunk spans kChunk * kStride bit patterns: 65536 at stride 1, 268632064 at stride 4099,
// where 16 chunks cover the 2^32 patterns.
constexpr std::uint64_t kChunk = 1 << 16;

struct Mismatch {
  long count = 0;
  std::uint32_t input = 0;  // one of them
};

// Comparing bits lets a NaN equal an identical NaN and tells 0.0 from -0.0; == on floats does
// neither.
std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Compares the inputs start, start + kStride, ... (kChunk of them) on every path.
void compare_chunk(std::uint64_t start, const std::vector<KernelPath>& paths, std::vector<float>& x,
                   std::vector<float>& want, std::vector<float>& got, Mismatch& mismatch) {
  for (std::uint64_t k = 0; k < kChunk; ++k) {
    // The cast wraps modulo 2^32: at stride 4099 the last chunk runs past the end and takes its
    // final inputs from the low patterns again.
    const auto b = static_cast<std::uint32_t>(start + k * kStride);
    std::memcpy(&x[k], &b, sizeof b);
    want[k] = logistic(x[k]);
  }
  for (KernelPath path : paths) {
    kernel_set(path).logistic_many(x.data(), got.data(), kChunk);
    for (std::uint64_t k = 0; k < kChunk; ++k)
      if (bits_of(got[k]) != bits_of(want[k])) {
        // Counts per path, so an input that differs on two paths adds 2.
        ++mismatch.count;
        mismatch.input = bits_of(x[k]);
      }
  }
}

TEST(LogisticMany, EqualsTheScalarFormulaForEveryFloat) {
  std::vector<KernelPath> paths;
  for (KernelPath path : {KernelPath::avx512, KernelPath::avx2})
    if (processor_offers(path)) paths.push_back(path);
  if (paths.empty()) GTEST_SKIP() << "this processor has no vector path";

  // Needs 64 bits, as does the counter, which goes past 2^32 when each thread makes its last,
  // failing claim.
  constexpr std::uint64_t kAll = std::uint64_t{1} << 32;
  Mismatch total;
  std::mutex total_lock;
  std::atomic<std::uint64_t> next{0};
  auto compare_chunks = [&] {
    std::vector<float> x(kChunk), want(kChunk), got(kChunk);
    Mismatch mine;
    // fetch_add returns the old value, so no two threads get the same start.
    for (std::uint64_t start; (start = next.fetch_add(kChunk * kStride)) < kAll;)
      compare_chunk(start, paths, x, want, got, mine);
    const std::lock_guard<std::mutex> hold(total_lock);
    // Without this test a thread that found nothing would overwrite the recorded input with 0.
    if (mine.count > 0) {
      total.count += mine.count;
      total.input = mine.input;
    }
  };
  // hardware_concurrency may return 0, and with no thread the test would pass unchecked.
  std::vector<std::thread> threads(std::max(1u, std::thread::hardware_concurrency()));
  for (std::thread& t : threads) t = std::thread(compare_chunks);
  // After the joins total can be read without the lock.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total.count, 0) << "an input that differs: bits 0x" << std::hex << total.input;
}

TEST(LogisticMany, OutputMayBeTheInputAndLengthsNeedNotFillAVector) {
  for (KernelPath path : kKernelPaths) {
    if (!processor_offers(path)) continue;
    // An AVX2 vector holds 8 floats and an AVX-512 one 16, so 7, 9 and 17 leave a partial vector.
    for (int n : {0, 1, 3, 7, 8, 9, 17, 100}) {
      std::vector<float> x(n), want(n);
      for (int k = 0; k < n; ++k) {
        x[k] = 0.37f * static_cast<float>(k) - 11.0f;
        // Taken before the call below, which overwrites x.
        want[k] = logistic(x[k]);
      }
      kernel_set(path).logistic_many(x.data(), x.data(), x.size());
      for (int k = 0; k < n; ++k) ASSERT_EQ(bits_of(x[k]), bits_of(want[k])) << name_of(path) << " n " << n << " k " << k;
    }
  }
}

}  // namespace
}  // namespace quorin
