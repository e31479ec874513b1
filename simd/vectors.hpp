// Vectors of L = QUORIN_LANES floats and doubles in the compiler's portable
// vector types, for the kernel bodies; included inside each kernel set's
// anonymous namespace (see blocked_body.hpp), so no standard header here.
constexpr int L = QUORIN_LANES;
typedef float Vf __attribute__((vector_size(4 * L)));
typedef double Vd __attribute__((vector_size(8 * L)));

inline Vf load(const float* p) {
  Vf v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, Vf v) { __builtin_memcpy(p, &v, sizeof v); }
// Every lane set to s: s - (+0) is s for every s, -0 included.
inline Vf splat(float s) { return s - Vf{}; }
