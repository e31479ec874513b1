// logistic_many for processors with AVX-512: eight doubles per vector.
// exp(t) = 2^(n/16) * exp(r) with n = round(16 t / ln 2) and |r| <= ln2/32:
// the power of two from a 16-entry table and a scale, exp(r) from its Taylor
// polynomial of degree 6 (truncation below 2^-50). No fused multiply-add.
#include <immintrin.h>

#include "input/logistic_kernels.hpp"

namespace quorin::logistic_kernels {
namespace {

struct Lanes {
  __m256 value;     // rounded results
  __mmask8 unsafe;  // lanes the scalar formula must redo
};

__m512d set(double v) { return _mm512_set1_pd(v); }

__m512d exp_of(__m512d t) {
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
  for (double c : kTaylor) p = _mm512_add_pd(_mm512_mul_pd(p, r), set(c));
  // The index uses the low four bits of n (also for negative n); the scale
  // takes floor(n/16).
  const __m512d table = _mm512_permutex2var_pd(low, _mm512_cvtpd_epi64(n), high);
  return _mm512_scalef_pd(_mm512_mul_pd(table, p), _mm512_mul_pd(n, set(1.0 / 16)));
}

Lanes logistic8(__m256 xf) {
  const __m512d wide = _mm512_cvtps_pd(xf);
  const __mmask8 number = _mm512_cmp_pd_mask(wide, wide, _CMP_ORD_Q);
  const __m512d x = _mm512_min_pd(_mm512_max_pd(wide, set(kLowest)), set(kHighest));
  const __m512d one = set(1.0);
  const __m512d t = _mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL))));
  const __m512d y = _mm512_div_pd(one, _mm512_add_pd(one, exp_of(t)));

  // Round to single precision, then find the midpoint between that float and
  // its neighbour on y's side, and how far y lies from it.
  const __m256 f = _mm512_cvtpd_ps(y);
  const __m512d fd = _mm512_cvtps_pd(f);
  const __mmask8 above = _mm512_cmp_pd_mask(y, fd, _CMP_GE_OQ);
  const __m256i step = _mm256_mask_blend_epi32(above, _mm256_set1_epi32(-1), _mm256_set1_epi32(1));
  const __m256 neighbour = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(f), step));
  const __m512d mid = _mm512_mul_pd(_mm512_add_pd(fd, _mm512_cvtps_pd(neighbour)), set(0.5));
  const __m512d distance = _mm512_abs_pd(_mm512_sub_pd(y, mid));
  const __mmask8 close = _mm512_cmp_pd_mask(distance, _mm512_mul_pd(y, set(kMidpointMargin)), _CMP_LE_OQ);
  return {f, static_cast<__mmask8>(~number | close)};
}

}  // namespace

void avx512(const float* x, float* y, std::size_t n) {
  for (std::size_t k = 0; k < n; k += 8) {
    const std::size_t count = n - k < 8 ? n - k : 8;
    const __mmask8 live = static_cast<__mmask8>((1u << count) - 1);
    const __m256 xf = _mm256_maskz_loadu_ps(live, x + k);
    const Lanes lanes = logistic8(xf);
    _mm256_mask_storeu_ps(y + k, live, lanes.value);
    if ((lanes.unsafe & live) == 0) continue;
    alignas(32) float inputs[8];  // y may be x: keep the inputs before redoing lanes
    _mm256_store_ps(inputs, xf);
    for (std::size_t l = 0; l < count; ++l)
      if (lanes.unsafe & (1u << l)) y[k + l] = scalar(inputs[l]);
  }
}

}  // namespace quorin::logistic_kernels
