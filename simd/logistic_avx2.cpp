// logistic_many for processors with AVX2: four doubles per vector.
// exp(t) = 2^n * exp(r) with n = round(t / ln 2) and |r| <= ln2/2, exp(r) from
// its Taylor polynomial of degree 12 (truncation below 2^-52), 2^n built in
// the exponent bits. No fused multiply-add.
#include <immintrin.h>

#include "simd/logistic_kernels.hpp"

namespace quorin::logistic_kernels {
namespace {

__m256d set(double v) { return _mm256_set1_pd(v); }

__attribute__((always_inline)) inline __m256d exp_of(__m256d t) {
  const __m256d n = _mm256_round_pd(_mm256_mul_pd(t, set(0x1.71547652b82fep+0)),
                                    _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_sub_pd(t, _mm256_mul_pd(n, set(0x1.62e42fee00000p-1)));
  r = _mm256_sub_pd(r, _mm256_mul_pd(n, set(0x1.a39ef35793c76p-33)));
  constexpr double kTaylor[] = {1.0 / 479001600, 1.0 / 39916800, 1.0 / 3628800, 1.0 / 362880, 1.0 / 40320,
                                1.0 / 5040,      1.0 / 720,      1.0 / 120,     1.0 / 24,     1.0 / 6,
                                0.5,             1.0,            1.0};
  __m256d p = set(kTaylor[0]);
#pragma GCC unroll 16
  for (int k = 1; k < 13; ++k) p = _mm256_add_pd(_mm256_mul_pd(p, r), set(kTaylor[k]));
  // 2^n: adding 1.5 * 2^52 leaves n in the low mantissa bits; shifting them
  // into the exponent field and adding the bias gives the power of two.
  const __m256i bits = _mm256_slli_epi64(_mm256_castpd_si256(_mm256_add_pd(n, set(0x1.8p52))), 52);
  const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(bits, _mm256_set1_epi64x(1023LL << 52)));
  return _mm256_mul_pd(p, scale);
}

// Four results and a bit mask of the lanes the scalar formula must redo.
__attribute__((always_inline)) inline __m128 logistic4(__m128 xf, int& unsafe) {
  const __m256d wide = _mm256_cvtps_pd(xf);
  const __m256d not_number = _mm256_cmp_pd(wide, wide, _CMP_UNORD_Q);
  const __m256d x = _mm256_min_pd(_mm256_max_pd(wide, set(kLowest)), set(kHighest));
  const __m256d one = set(1.0);
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ULL)));
  const __m256d y = _mm256_div_pd(one, _mm256_add_pd(one, exp_of(_mm256_xor_pd(x, sign))));

  // As in the AVX-512 form: the 29 mantissa bits the rounding drops must lie
  // clear of half their range, and the result must be a normal float.
  const __m128 f = _mm256_cvtpd_ps(y);
  const __m256i dropped = _mm256_and_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(kDroppedBits));
  const __m256i above_low = _mm256_cmpgt_epi64(dropped, _mm256_set1_epi64x(kHalfOfDropped - kMidpointUnits - 1));
  const __m256i below_high = _mm256_cmpgt_epi64(_mm256_set1_epi64x(kHalfOfDropped + kMidpointUnits + 1), dropped);
  const __m256d close = _mm256_or_pd(_mm256_castsi256_pd(_mm256_and_si256(above_low, below_high)),
                                     _mm256_cmp_pd(y, set(kSmallestNormalFloat), _CMP_LT_OQ));
  unsafe = _mm256_movemask_pd(_mm256_or_pd(close, not_number));
  return f;
}

}  // namespace

void avx2(const float* x, float* y, std::size_t n) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m128 xf = _mm_loadu_ps(x + k);
    int unsafe;
    const __m128 f = logistic4(xf, unsafe);
    _mm_storeu_ps(y + k, f);
    if (unsafe == 0) continue;
    alignas(16) float inputs[4];  // y may be x: keep the inputs before redoing lanes
    _mm_store_ps(inputs, xf);
    for (int l = 0; l < 4; ++l)
      if (unsafe & (1 << l)) y[k + l] = scalar(inputs[l]);
  }
  for (; k < n; ++k) y[k] = scalar(x[k]);
}

}  // namespace quorin::logistic_kernels
