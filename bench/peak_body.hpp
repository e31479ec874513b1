// Included by peak_<set>.cpp inside an anonymous namespace after defining
// QUORIN_LANES and CHAINS: CHAINS independent multiply chains and as many add
// chains, enough to cover the latency of both units.
constexpr int L = QUORIN_LANES;
typedef float Vf __attribute__((vector_size(4 * L)));

long peak_rounds(long rounds, float* sink) {
  Vf m[CHAINS], a[CHAINS];
  Vf x, y;
  for (int i = 0; i < L; ++i) x[i] = 1.0000001f, y[i] = 1e-7f;
  for (int c = 0; c < CHAINS; ++c)
    for (int i = 0; i < L; ++i) m[c][i] = 1.0f + c, a[c][i] = 0.5f * c;
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
    for (int c = 0; c < CHAINS; ++c) {
      m[c] = m[c] * x;
      a[c] = a[c] + y;
    }
    __asm__ volatile("" : "+x"(x), "+x"(y));  // keeps the loop from being folded away
  }
  Vf total = m[0] + a[0];
  for (int c = 1; c < CHAINS; ++c) total = total + m[c] + a[c];
  for (int i = 0; i < L; ++i) sink[i] = total[i];
  return rounds * 2 * CHAINS * L;
}
