// Every kernel set the processor offers against plain loops, on shapes other
// than the programs' own: odd row, depth and column counts, so that narrow
// tiles, chunks of the summed index and remainders all run. Every bit must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "simd/kernel_path.hpp"
#include "simd/words.hpp"

namespace quorin {
namespace {

using kernels::Scalars;

std::vector<KernelPath> offered_paths() {
  std::vector<KernelPath> paths;
  for (KernelPath path : kKernelPaths)
    if (path != KernelPath::reference && processor_offers(path)) paths.push_back(path);
  return paths;
}

std::vector<float> random_floats(std::size_t n, float low, float high, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(low, high);
  std::vector<float> v(n);
  for (float& x : v) x = value(rng);
  return v;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The plain loops: one running sum per element in order of the summed index.
float plain_sum(Scalars a, int m, int depth, const float* b, long ldb, int n) {
  float s = 0.0f;
  for (int k = 0; k < depth; ++k) s += a.data[m * a.row_step + k * a.depth_step] * b[k * ldb + n];
  return s;
}

void plain_step(float& w, float g, float& D) {
  const float s = static_cast<float>(0.9 * static_cast<double>(D) + 0.001 * static_cast<double>(g));
  w += s;
  D = s;
}

struct Shape {
  int rows, depth, cols;
  bool transposed;  // a read down its columns, as the gradients read the windows
};

// Rows below, at and above a tile's height; depths of none, one, odd, and
// longer than a chunk of every set; columns of one grain up to several tiles.
const Shape kShapes[] = {
    {1, 1, 16, false},   {3, 7, 16, false},   {5, 33, 48, false},  {7, 129, 80, true},
    {13, 65, 160, true}, {4, 300, 32, false}, {9, 301, 144, true}, {2, 0, 16, true},
    {11, 17, 112, false}, {6, 257, 48, true},
};

// a as a rows x depth matrix in a wider array, so that neither step is 1 by accident.
Scalars matrix_of(const std::vector<float>& storage, const Shape& s) {
  const long wide = s.transposed ? s.rows + 3 : s.depth + 5;
  return s.transposed ? Scalars{storage.data(), 1, wide} : Scalars{storage.data(), wide, 1};
}

std::size_t storage_for(const Shape& s) {
  return static_cast<std::size_t>(s.transposed ? (s.rows + 3) * (s.depth + 1) : s.rows * (s.depth + 5)) + 1;
}

TEST(KernelSets, ProductMatchesThePlainLoops) {
  for (const Shape& s : kShapes) {
    const std::vector<float> a_store = random_floats(storage_for(s), 0.0f, 1.0f, 1);
    const Scalars a = matrix_of(a_store, s);
    const long ldb = s.cols + 16;
    const std::vector<float> b = random_floats(static_cast<std::size_t>(s.depth + 1) * ldb, -0.1f, 0.1f, 2);
    const long ldc = s.cols + 32;
    std::vector<float> want(static_cast<std::size_t>(s.rows) * ldc, -7.0f);  // past cols: left alone
    for (int m = 0; m < s.rows; ++m)
      for (int n = 0; n < s.cols; ++n) want[m * ldc + n] = plain_sum(a, m, s.depth, b.data(), ldb, n);
    for (KernelPath path : offered_paths()) {
      std::vector<float> got(want.size(), -7.0f);
      kernel_set(path).blocked.product(a, s.rows, s.depth, b.data(), ldb, s.cols, got.data(), ldc);
      EXPECT_TRUE(same_bits(got, want)) << name_of(path) << ": " << s.rows << " x " << s.depth << " x " << s.cols
                                        << (s.transposed ? " transposed" : "");
    }
  }
}

TEST(KernelSets, ProductStepMatchesThePlainLoopsAndLeavesTheGradientsZero) {
  for (const Shape& s : kShapes) {
    const std::vector<float> a_store = random_floats(storage_for(s), 0.0f, 1.0f, 3);
    const Scalars a = matrix_of(a_store, s);
    const long ldb = s.cols;
    const std::vector<float> b = random_floats(static_cast<std::size_t>(s.depth + 1) * ldb, -0.01f, 0.01f, 4);
    const long ld = s.cols + 16;
    const std::size_t size = static_cast<std::size_t>(s.rows) * ld;
    const std::vector<float> w0 = random_floats(size, -0.1f, 0.1f, 5), D0 = random_floats(size, -1e-3f, 1e-3f, 6);
    std::vector<float> want_w = w0, want_D = D0;
    for (int m = 0; m < s.rows; ++m)
      for (int n = 0; n < s.cols; ++n)
        plain_step(want_w[m * ld + n], plain_sum(a, m, s.depth, b.data(), ldb, n), want_D[m * ld + n]);
    for (KernelPath path : offered_paths()) {
      std::vector<float> w = w0, D = D0, g(size, 0.0f);
      kernel_set(path).blocked.product_step(a, s.rows, s.depth, b.data(), ldb, s.cols, w.data(), D.data(), g.data(),
                                            ld);
      const std::string where = std::string(name_of(path)) + ": " + std::to_string(s.rows) + " x " +
                                std::to_string(s.depth) + " x " + std::to_string(s.cols);
      EXPECT_TRUE(same_bits(w, want_w)) << where << ", weights";
      EXPECT_TRUE(same_bits(D, want_D)) << where << ", momenta";
      EXPECT_TRUE(same_bits(g, std::vector<float>(size, 0.0f))) << where << ", gradients";
    }
  }
}

TEST(KernelSets, UnitDeltasMatchTheFormulaAndMayOverwriteTheErrors) {
  for (long count : {16L, 48L, 160L}) {
    const std::vector<float> a = random_floats(count, 0.0f, 1.0f, 7), e = random_floats(count, -0.5f, 0.5f, 8);
    std::vector<float> want(count);
    for (long k = 0; k < count; ++k)
      want[k] = static_cast<float>(static_cast<double>(a[k] * e[k]) * (1.0 - static_cast<double>(a[k])));
    for (KernelPath path : offered_paths()) {
      std::vector<float> got = e;
      kernel_set(path).blocked.unit_deltas(a.data(), got.data(), got.data(), count);
      EXPECT_TRUE(same_bits(got, want)) << name_of(path) << ", " << count;
    }
  }
}

// The plain rule: a word begins at a character that is not blank after one that is.
int plain_words(const std::string& text, bool& zero_byte) {
  int words = 0;
  bool previous_blank = true;
  zero_byte = false;
  for (char c : text) {
    const bool blank = c == ' ' || (c >= '\t' && c <= '\r');
    words += !blank && previous_blank;
    previous_blank = blank;
    zero_byte = zero_byte || c == '\0';
  }
  return words;
}

TEST(KernelSets, WordCountsMatchThePlainRule) {
  std::vector<std::string> texts = {
      "", " ", "x", "  0.25 0.5\t1\r\n", "a\vb\fc", std::string(40, ' '), std::string(40, 'x'),
      std::string("12 \0 34", 7), std::string(17, '\0'),
      // the bytes next to the blanks, which are not blank, and bytes above 0x7F
      "\x08\x0e\x1f\x21\xa0\x89\x8d\xff \x08 \x0e", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 w17",
  };
  // Random texts whose words and blanks cross the 8- and 16-character steps.
  std::mt19937 rng(9);
  const char alphabet[] = {' ', '\t', '\n', '\r', '\v', '\f', 'x', '0', '.', '\0', '\x08', '\x0e', '\x80', '\xa0'};
  for (int t = 0; t < 2000; ++t) {
    std::string text(rng() % 70, ' ');
    for (char& c : text) c = alphabet[rng() % sizeof alphabet];
    texts.push_back(text);
  }
  for (KernelPath path : kKernelPaths) {
    if (!processor_offers(path)) continue;
    for (const std::string& text : texts) {
      bool want_zero, got_zero;
      const int want = plain_words(text, want_zero);
      ASSERT_EQ(kernel_set(path).count_words(text.data(), text.data() + text.size(), got_zero), want)
          << name_of(path) << ": \"" << text << "\"";
      ASSERT_EQ(got_zero, want_zero) << name_of(path) << ": \"" << text << "\"";
    }
  }
}

}  // namespace
}  // namespace quorin
