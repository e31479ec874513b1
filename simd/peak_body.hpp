// The register-only ceiling of a vector width, included by each kernel set's
// file inside its anonymous namespace (see blocked_body.hpp): kChains
// independent chains of products and as many of sums, on vectors of type V,
// so that every unit that multiplies or adds always has an operand ready. A
// unit needs as many chains as its latency in cycles times the units of its
// kind; the register file sets the upper bound (two chains a register, two
// registers for the operands). Products and sums are separate instructions,
// as in the kernels.
template <typename V, int kChains>
long peak_rounds(long rounds, float* sink) {
  // Operands the compiler cannot see, so it cannot fold the chains away.
  volatile float factor = 1.0000001f, term = 1e-7f;
  const V x = factor - V{}, y = term - V{};
  V m[kChains], a[kChains];
#pragma GCC unroll 16
  for (int c = 0; c < kChains; ++c) {
    m[c] = (1.0f + static_cast<float>(c)) - V{};
    a[c] = (0.5f * static_cast<float>(c)) - V{};
  }
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
    for (int c = 0; c < kChains; ++c) {
      m[c] = m[c] * x;
      a[c] = a[c] + y;
    }
  }
  V total = m[0] + a[0];
#pragma GCC unroll 16
  for (int c = 1; c < kChains; ++c) total = total + (m[c] + a[c]);
  __builtin_memcpy(sink, &total, sizeof total);
  return rounds * 2 * kChains * static_cast<long>(sizeof(V) / sizeof(float));
}
