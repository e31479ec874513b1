#pragma once
// Blocked matrix products for whole proteins, the hot loops of training and
// prediction. Each output element has one single-precision running sum that
// receives its products (each rounded to single precision, never fused with
// the addition) in increasing order of the summed index, exactly as a plain
// loop would; the blocking only decides which elements are worked on
// together. One implementation per kernel set, chosen at run time.

namespace quorin::kernels {

// Width, in floats, that every column count handed to a kernel is a multiple of.
inline constexpr int kColumnGrain = 16;

// A matrix read one element at a time: element (m, k) is at
// data[m * row_step + k * depth_step], where one of the two steps is 1. A
// window view of per-position rows and its transpose are both such
// matrices, without copying.
struct Scalars {
  const float* data;
  long row_step;
  long depth_step;
};

struct Kernels {
  // c[m*ldc + n] = sum over k < depth of a(m, k) * b[k*ldb + n], for m < rows
  // and n < cols; each sum starts from zero.
  void (*product)(Scalars a, int rows, int depth, const float* b, long ldb, int cols, float* c, long ldc);
  // The same sum taken as a gradient g (all of g must be zero on entry; it is
  // zero again on return and serves between chunks of the summed index), then
  // the momentum step of every element: s = 0.9 * D + 0.001 * g in double,
  // rounded once; w += s; D = s. With depth 0 it is the momentum step alone.
  void (*product_step)(Scalars a, int rows, int depth, const float* b, long ldb, int cols, float* w, float* D,
                       float* g, long ld);
  // Error terms of logistic units from their activations a and the errors e
  // they receive: delta = (a * e in single precision) * (1 - a), the factor
  // and the product in double, rounded once. delta may be e. count is a
  // multiple of kColumnGrain.
  void (*unit_deltas)(const float* a, const float* e, float* delta, long count);
};

// The ceilings the benchmarks hold the kernels to: `rounds` rounds of
// independent multiplies and adds on operands in registers, as separate
// instructions; each returns the operations done. One per kernel set, of
// its vector width; with AVX-512, also of the narrower widths with its 32
// registers, which hold the chains that 16 registers cannot.
long peak_generic(long rounds, float* sink);
long peak_avx2(long rounds, float* sink);
long peak_avx512(long rounds, float* sink);
long peak_avx512_registers_4_lanes(long rounds, float* sink);
long peak_avx512_registers_8_lanes(long rounds, float* sink);
long peak_neon(long rounds, float* sink);

}  // namespace quorin::kernels
