// The register-only ceiling of a kernel set, included after vectors.hpp and
// the set's multiply and add (see blocked_body.hpp): PEAK_CHAINS independent
// chains of products and as many of sums, so that every unit that multiplies
// or adds always has an operand ready. A unit needs as many chains as its
// latency in cycles times the units of its kind: 6 for the two 3-cycle
// multipliers of the processors this runs on; the register file sets the
// upper bound (two chains a register, two registers for the operands).

long peak_rounds(long rounds, float* sink) {
  // Operands the compiler cannot see, so it cannot fold the chains away.
  volatile float factor = 1.0000001f, term = 1e-7f;
  const Vf x = splat(factor), y = splat(term);
  Vf m[PEAK_CHAINS], a[PEAK_CHAINS];
#pragma GCC unroll 16
  for (int c = 0; c < PEAK_CHAINS; ++c) {
    m[c] = splat(1.0f + static_cast<float>(c));
    a[c] = splat(0.5f * static_cast<float>(c));
  }
  for (long r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
    for (int c = 0; c < PEAK_CHAINS; ++c) {
      m[c] = multiply(m[c], x);
      a[c] = add(a[c], y);
    }
  }
  Vf total = add(m[0], a[0]);
#pragma GCC unroll 16
  for (int c = 1; c < PEAK_CHAINS; ++c) total = add(total, add(m[c], a[c]));
  store(sink, total);
  return rounds * 2 * PEAK_CHAINS * L;
}
