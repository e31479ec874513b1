#pragma once
// Forward pass and gradient step of a fully connected net with one logistic
// hidden layer, three logistic outputs and no bias, for one residue, with the
// loops in the order the arithmetic is defined in: each weighted sum is a
// single-precision running sum in increasing input order. Shared by both
// stages; this is the straightforward path that the blocked whole-protein
// kernels are held to, bit for bit.
#include "input/logistic.hpp"
#include "net/params.hpp"

namespace quorin::layers {

// Weight rows are Stride floats apart; the first Hid columns are hidden units.
template <int In, int Hid, int Stride>
void hidden_sums(const float (&x)[In], const float (&w)[In][Stride], float (&sum)[Hid]) {
  for (int h = 0; h < Hid; ++h) {
    float s = 0.0f;
    for (int j = 0; j < In; ++j) s += w[j][h] * x[j];
    sum[h] = s;
  }
}

template <int Hid>
void outputs(const float (&hidden)[Hid], const float (&w)[Hid][NOUT], float (&sum)[NOUT],
             float (&act)[NOUT]) {
  for (int o = 0; o < NOUT; ++o) {
    float s = 0.0f;
    for (int h = 0; h < Hid; ++h) s += w[h][o] * hidden[h];
    sum[o] = s;
    act[o] = logistic(s);
  }
}

template <int Hid>
void squash(const float (&sum)[Hid], float (&act)[Hid]) {
  for (int h = 0; h < Hid; ++h) act[h] = logistic(sum[h]);
}

// Error term of a logistic unit: the first product in single precision, the
// factor (1 - y) and the second product in double, rounded once.
inline float delta(float error_times_y, float y) {
  return static_cast<float>(static_cast<double>(error_times_y) * (1.0 - static_cast<double>(y)));
}

// Adds the output layer's gradient to dw2 and returns, per hidden unit, its
// error term (delta_h).
template <int Hid>
void output_step(const float (&target)[NOUT], const float (&out)[NOUT], const float (&hidden)[Hid],
                 const float (&w2)[Hid][NOUT], float (&dw2)[Hid][NOUT], float (&delta_h)[Hid]) {
  float e[Hid] = {};
  for (int o = 0; o < NOUT; ++o) {
    const float y = out[o];
    const float d = delta((target[o] - y) * y, y);
    for (int h = 0; h < Hid; ++h) {
      dw2[h][o] += d * hidden[h];
      e[h] += d * w2[h][o];
    }
  }
  for (int h = 0; h < Hid; ++h) delta_h[h] = delta(hidden[h] * e[h], hidden[h]);
}

template <int In, int Hid, int Stride>
void hidden_step(const float (&x)[In], const float (&delta_h)[Hid], float (&dw1)[In][Stride]) {
  for (int h = 0; h < Hid; ++h)
    for (int j = 0; j < In; ++j) dw1[j][h] += delta_h[h] * x[j];
}

}  // namespace quorin::layers
