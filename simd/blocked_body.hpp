// The blocked kernels, written once for a vector of L floats and built once
// per kernel set: each blocked_<set>.cpp includes simd/vectors.hpp, defines
// multiply and add, the tile shape and the depth of a chunk, and then this
// file, all inside an anonymous namespace, so that nothing compiled for one
// instruction set can be shared with code built for another. No standard
// header may be included here for the same reason.
//
// A tile holds MR rows by NV vectors of output in registers and walks the
// summed index once; every element's sum stays in one register from the
// first product to the last, so the order of its additions is that of the
// summed index.

template <int MR, int NV>
struct Tile {
  Vf acc[MR][NV];

  void zero() {
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m)
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[m][v] = splat(0.0f);
  }
  void load_from(const float* c, long ldc) {
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m)
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[m][v] = load(c + m * ldc + v * L);
  }
  void store_to(float* c, long ldc) const {
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m)
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) store(c + m * ldc + v * L, acc[m][v]);
  }
  // Adds a(m, k) * b[k][...] for k = 0..depth-1 in order. One step of a is
  // 1, known here, which spares the registers and loads of its multiples:
  // the rows' when kRowsAdjacent, the summed index's otherwise; `step` is the other.
  template <bool kRowsAdjacent>
  void accumulate(const float* a, long step, int depth, const float* b, long ldb) {
    for (int k = 0; k < depth; ++k) {
      Vf bv[NV];
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) bv[v] = load(b + v * L);
#pragma GCC unroll 8
      for (int m = 0; m < MR; ++m) {
        const Vf av = splat(kRowsAdjacent ? a[m] : a[m * step]);
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) acc[m][v] = add(acc[m][v], multiply(av, bv[v]));
      }
      a += kRowsAdjacent ? step : 1;
      b += ldb;
    }
  }
  void clear(float* c, long ldc) const {
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m)
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) store(c + m * ldc + v * L, splat(0.0f));
  }
  // The momentum step of every element, with acc holding the summed gradients.
  void step(float* w, float* D, long ld) const {
#pragma GCC unroll 8
    for (int m = 0; m < MR; ++m)
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) {
        const long at = m * ld + v * L;
        const Vd wide = 0.9 * __builtin_convertvector(load(D + at), Vd) +
                        0.001 * __builtin_convertvector(acc[m][v], Vd);
        const Vf s = __builtin_convertvector(wide, Vf);
        store(w + at, load(w + at) + s);
        store(D + at, s);
      }
  }
};

// The summed index is walked in chunks of DEPTH_CHUNK so that the chunk of
// the other operand stays in the first-level cache while every tile of the
// output passes over it; between chunks a tile's sums wait in memory
// (`carried`) and carry on from there, so each element still has one running sum.
template <int MR, int NV, bool kRowsAdjacent>
__attribute__((always_inline)) inline Tile<MR, NV> sums_of_chunk(Scalars a, int k0, int k1, const float* b, long ldb,
                                                                 const float* carried, long ld) {
  Tile<MR, NV> t;
  if (k0 == 0)
    t.zero();
  else
    t.load_from(carried, ld);
  t.template accumulate<kRowsAdjacent>(a.data + k0 * a.depth_step, kRowsAdjacent ? a.depth_step : a.row_step,
                                       k1 - k0, b + k0 * ldb, ldb);
  return t;
}

template <int MR, int NV, bool kRowsAdjacent>
void product_tile(Scalars a, int k0, int k1, const float* b, long ldb, float* c, long ldc) {
  sums_of_chunk<MR, NV, kRowsAdjacent>(a, k0, k1, b, ldb, c, ldc).store_to(c, ldc);
}

// g is zero on entry and on return; it holds a tile's sums only between
// chunks, so a protein that fits in one chunk never touches it.
template <int MR, int NV, bool kRowsAdjacent>
void product_step_tile(Scalars a, int k0, int k1, int depth, const float* b, long ldb, float* w, float* D, float* g,
                       long ld) {
  const Tile<MR, NV> t = sums_of_chunk<MR, NV, kRowsAdjacent>(a, k0, k1, b, ldb, g, ld);
  if (k1 < depth) return t.store_to(g, ld);
  t.step(w, D, ld);
  if (k0 > 0) t.clear(g, ld);
}

// Calls body<mr, nv, rows_adjacent> for run-time mr <= MR and nv <= NV.
template <int MR, int NV, typename Body>
void dispatch_tile(int mr, int nv, bool rows_adjacent, Body body) {
  if constexpr (MR > 1)
    if (mr < MR) return dispatch_tile<MR - 1, NV>(mr, nv, rows_adjacent, body);
  if constexpr (NV > 1)
    if (nv < NV) return dispatch_tile<MR, NV - 1>(mr, nv, rows_adjacent, body);
  if (rows_adjacent) return body.template operator()<MR, NV, true>();
  body.template operator()<MR, NV, false>();
}

// Walks the output in tiles of up to TILE_ROWS x TILE_VECTORS vectors, for
// each chunk of the summed index in turn (at least once, also for depth 0).
template <typename Body>
void for_each_tile(int rows, int depth, int cols, Body body) {
  const int vectors = cols / L;
  for (int n = 0; n < vectors; n += TILE_VECTORS) {
    const int nv = vectors - n < TILE_VECTORS ? vectors - n : TILE_VECTORS;
    int k0 = 0;
    do {
      const int k1 = depth - k0 < DEPTH_CHUNK ? depth : k0 + DEPTH_CHUNK;
      for (int m = 0; m < rows; m += TILE_ROWS) {
        const int mr = rows - m < TILE_ROWS ? rows - m : TILE_ROWS;
        body(m, n * L, mr, nv, k0, k1);
      }
      k0 = k1;
    } while (k0 < depth);
  }
}

void product(Scalars a, int rows, int depth, const float* b, long ldb, int cols, float* c, long ldc) {
  for_each_tile(rows, depth, cols, [&](int m, int n, int mr, int nv, int k0, int k1) {
    const Scalars at{a.data + m * a.row_step, a.row_step, a.depth_step};
    dispatch_tile<TILE_ROWS, TILE_VECTORS>(mr, nv, a.row_step == 1, [&]<int MR, int NV, bool kRowsAdjacent>() {
      product_tile<MR, NV, kRowsAdjacent>(at, k0, k1, b + n, ldb, c + m * ldc + n, ldc);
    });
  });
}

void product_step(Scalars a, int rows, int depth, const float* b, long ldb, int cols, float* w, float* D, float* g,
                  long ld) {
  for_each_tile(rows, depth, cols, [&](int m, int n, int mr, int nv, int k0, int k1) {
    const Scalars at{a.data + m * a.row_step, a.row_step, a.depth_step};
    const long off = m * ld + n;
    dispatch_tile<TILE_ROWS, TILE_VECTORS>(mr, nv, a.row_step == 1, [&]<int MR, int NV, bool kRowsAdjacent>() {
      product_step_tile<MR, NV, kRowsAdjacent>(at, k0, k1, depth, b + n, ldb, w + off, D + off, g + off, ld);
    });
  });
}

void unit_deltas(const float* a, const float* e, float* delta, long count) {
  for (long k = 0; k < count; k += L) {
    const Vf av = load(a + k);
    const Vd wide = __builtin_convertvector(av * load(e + k), Vd) * (1.0 - __builtin_convertvector(av, Vd));
    store(delta + k, __builtin_convertvector(wide, Vf));
  }
}
