// logistic_many for processors with AVX-512: eight doubles per vector.
// exp(t) = 2^(n/16) * exp(r) with n = round(16 t / ln 2) and |r| <= ln2/32:
// the power of two from a 16-entry table and a scale, exp(r) from its Taylor
// polynomial of degree 6 (truncation below 2^-50). No fused multiply-add.
#include <immintrin.h>

#include "simd/logistic_kernels.hpp"

namespace quorin::logistic_kernels {
namespace {

struct Lanes {
  __m256 value;     // rounded results
  __mmask8 unsafe;  // lanes the scalar formula must redo
};

__m512d set(double v) { return _mm512_set1_pd(v); }

__attribute__((always_inline)) inline __m512d exp_of(__m512d t) {
  // 2^(j/16) for j = 0..15, low half and high half.
  const __m512d low = _mm512_setr_pd(0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0,
                                     0x1.2387a6e756238p+0, 0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0,
                                     0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0);
  const __m512d high = _mm512_setr_pd(0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0,
                                      0x1.9c49182a3f090p+0, 0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0,
                                      0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0);
  const __m512d n = _mm512_roundscale_pd(_mm512_mul_pd(t, set(0x1.71547652b82fep+4)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln2/16 in two parts; the first has few enough bits that n times it is exact.
  __m512d r = _mm512_sub_pd(t, _mm512_mul_pd(n, set(0x1.62e42fee00000p-5)));
  r = _mm512_sub_pd(r, _mm512_mul_pd(n, set(0x1.a39ef35793c76p-37)));
  __m512d p = set(1.0 / 720);
  constexpr double kTaylor[] = {1.0 / 120, 1.0 / 24, 1.0 / 6, 0.5, 1.0, 1.0};
#pragma GCC unroll 8
  for (double c : kTaylor) p = _mm512_add_pd(_mm512_mul_pd(p, r), set(c));
  // The index uses the low four bits of n (also for negative n); the scale
  // takes floor(n/16).
  const __m512d table = _mm512_permutex2var_pd(low, _mm512_cvtpd_epi64(n), high);
  return _mm512_scalef_pd(_mm512_mul_pd(table, p), _mm512_mul_pd(n, set(1.0 / 16)));
}

// 1/d for d >= 1 from the 14-bit estimate and two Newton steps, each
// r = r * (2 - d * r): relative error below 2^-50, well inside the margin,
// and much cheaper than a division.
__attribute__((always_inline)) inline __m512d reciprocal(__m512d d) {
  const __m512d two = set(2.0);
  __m512d r = _mm512_rcp14_pd(d);
  r = _mm512_mul_pd(r, _mm512_sub_pd(two, _mm512_mul_pd(d, r)));
  return _mm512_mul_pd(r, _mm512_sub_pd(two, _mm512_mul_pd(d, r)));
}

__attribute__((always_inline)) inline Lanes logistic8(__m256 xf) {
  const __m512d wide = _mm512_cvtps_pd(xf);
  const __mmask8 number = _mm512_cmp_pd_mask(wide, wide, _CMP_ORD_Q);
  const __m512d x = _mm512_min_pd(_mm512_max_pd(wide, set(kLowest)), set(kHighest));
  const __m512d one = set(1.0);
  const __m512d t = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL))));
  const __m512d y = reciprocal(_mm512_add_pd(one, exp_of(t)));

  // Rounding to single precision drops the low 29 bits of y's mantissa; it
  // could go the other way for the scalar formula only when they lie close
  // to half of the float's last place. Below the normal floats the step of
  // the rounding is coarser: those lanes, as NaN, take the scalar formula.
  const __m256 f = _mm512_cvtpd_ps(y);
  const __m512i dropped = _mm512_and_si512(_mm512_castpd_si512(y), _mm512_set1_epi64(kDroppedBits));
  const __m512i off_half = _mm512_abs_epi64(_mm512_sub_epi64(dropped, _mm512_set1_epi64(kHalfOfDropped)));
  const __mmask8 close = _mm512_cmple_epi64_mask(off_half, _mm512_set1_epi64(kMidpointUnits)) |
                         _mm512_cmp_pd_mask(y, set(kSmallestNormalFloat), _CMP_LT_OQ);
  return {f, static_cast<__mmask8>(~number | close)};
}

// Redoes the unsafe lanes of the 8 results at y with the scalar formula.
void redo(const float* inputs, float* y, unsigned unsafe, std::size_t count) {
  for (std::size_t l = 0; l < count; ++l)
    if (unsafe & (1u << l)) y[l] = scalar(inputs[l]);
}

}  // namespace

void avx512(const float* x, float* y, std::size_t n) {
  // Four independent groups of eight per round keep the units busy while
  // each group works through its long chain of dependent steps.
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    __m256 xf[4];
    Lanes lanes[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      xf[g] = _mm256_loadu_ps(x + k + 8 * g);
      lanes[g] = logistic8(xf[g]);
    }
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      if (lanes[g].unsafe == 0) {
        _mm256_storeu_ps(y + k + 8 * g, lanes[g].value);
        continue;
      }
      alignas(32) float inputs[8];  // y may be x: keep the inputs before redoing lanes
      _mm256_store_ps(inputs, xf[g]);
      _mm256_storeu_ps(y + k + 8 * g, lanes[g].value);
      redo(inputs, y + k + 8 * g, lanes[g].unsafe, 8);
    }
  }
  for (; k < n; k += 8) {
    const std::size_t count = n - k < 8 ? n - k : 8;
    const __mmask8 live = static_cast<__mmask8>((1u << count) - 1);
    const __m256 xf = _mm256_maskz_loadu_ps(live, x + k);
    const Lanes lanes = logistic8(xf);
    alignas(32) float inputs[8];
    _mm256_store_ps(inputs, xf);
    _mm256_mask_storeu_ps(y + k, live, lanes.value);
    redo(inputs, y + k, lanes.unsafe & live, count);
  }
}

}  // namespace quorin::logistic_kernels
