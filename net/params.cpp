#include "net/params.hpp"

#include <cstdlib>
#include <cstring>

namespace quorin {
namespace {

float draw_weight() { return static_cast<float>((0.5 - ::drand48()) * 0.2); }

template <int Rows, int Cols>
void draw(float (&w)[Rows][Cols], float (&D)[Rows][Cols]) {
  for (int i = 0; i < Rows; ++i)
    for (int j = 0; j < Cols; ++j) {
      w[i][j] = draw_weight();
      D[i][j] = 0.0f;
    }
}

template <int Rows, int Cols>
void apply(float (&w)[Rows][Cols], float (&dw)[Rows][Cols], float (&D)[Rows][Cols]) {
  for (int i = 0; i < Rows; ++i)
    for (int j = 0; j < Cols; ++j) change(w[i][j], dw[i][j], D[i][j]);
  std::memset(dw, 0, sizeof dw);
}

}  // namespace

void initNet(Params& p) {
  draw(p.w1, p.Dw1);
  draw(p.w2, p.Dw2);
  std::memset(p.dw1, 0, sizeof p.dw1);
  std::memset(p.dw2, 0, sizeof p.dw2);
}

void initNet1(Params& p) {
  draw(p.v1, p.Dv1);
  draw(p.v2, p.Dv2);
}

void change(float& w, const float& dw, float& D) {
  const float s = static_cast<float>(0.9 * static_cast<double>(D) + 0.001 * static_cast<double>(dw));
  w = w + s;
  D = s;
}

void changeWgt(Params& p) {
  apply(p.w1, p.dw1, p.Dw1);
  apply(p.w2, p.dw2, p.Dw2);
}

void changeWgt1(Params& p) {
  apply(p.v1, p.dv1, p.Dv1);
  apply(p.v2, p.dv2, p.Dv2);
}

}  // namespace quorin
