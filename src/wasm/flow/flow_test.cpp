#include "flow/flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Frame = std::vector<unsigned char>;

// Hashed white noise, 0 … 255.
double white(int x, int y) {
  unsigned u = static_cast<unsigned>(x + 1000) * 73856093u ^ static_cast<unsigned>(y + 1000) * 19349663u;
  u ^= u >> 13;
  u *= 0x5bd1e995u;
  u ^= u >> 15;
  return u & 255;
}

// The noise blurred by an n-tap binomial each way, centred on 0.
double blur(int x, int y, int n, int seed) {
  std::vector<double> k(static_cast<std::size_t>(n));
  double c = 1;
  for (int i = 0; i < n; ++i) {
    k[static_cast<std::size_t>(i)] = c;
    c = c * (n - 1 - i) / (i + 1);
  }
  double s = 0;
  double total = 0;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double weight = k[static_cast<std::size_t>(i)] * k[static_cast<std::size_t>(j)];
      s += weight * white(x + i - n / 2 + seed, y + j - n / 2);
      total += weight;
    }
  }
  return s / total - 127.5;
}

// Texture at two scales (fine detail for the exact match, coarse shapes so that no far block looks
// alike), moved by (sx, sy): the pixel at (x, y) shows the texture's point (x - sx, y - sy).
Frame textured(int w, int h, int sx, int sy) {
  Frame f(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double g = 128 + 3 * blur(x - sx, y - sy, 9, 0) + 6 * blur(x - sx, y - sy, 33, 500);
      g = g < 0 ? 0 : (g > 255 ? 255 : g);
      unsigned char* p = &f[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = static_cast<unsigned char>(g);
      p[3] = 255;
    }
  }
  return f;
}

std::vector<float> field_of(const Frame& a, const Frame& b, int w, int h, int block, int radius, int levels) {
  std::vector<unsigned char> scratch(static_cast<std::size_t>(vx_flow_scratch_bytes(w, h, block, levels)));
  std::vector<float> out(static_cast<std::size_t>((w + block - 1) / block) * ((h + block - 1) / block) * 2);
  vx_flow_field(a.data(), b.data(), w, h, block, radius, levels, out.data(), scratch.data());
  return out;
}

TEST(Flow, FindsAShiftInInteriorBlocksAndNoneBetweenEqualFrames) {
  // Full-resolution matching: a 64 × 64 frame is too small for a pyramid's coarse levels to guide it.
  const int w = 64;
  const int h = 64;
  const Frame a = textured(w, h, 0, 0);
  const Frame b = textured(w, h, 3, -2);
  const std::vector<float> moved = field_of(a, b, w, h, 8, 24, 1);
  const std::vector<float> still = field_of(a, a, w, h, 8, 24, 1);
  for (int by = 1; by < 7; ++by) {
    for (int bx = 1; bx < 7; ++bx) {
      const std::size_t i = (static_cast<std::size_t>(by) * 8 + bx) * 2;
      EXPECT_EQ(moved[i], 3.0f) << bx << "," << by;
      EXPECT_EQ(moved[i + 1], -2.0f) << bx << "," << by;
      EXPECT_EQ(still[i], 0.0f);
      EXPECT_EQ(still[i + 1], 0.0f);
    }
  }
}

TEST(Flow, WarpGivesEitherFrameAtTheEndsAndFollowsTheMotionBetween) {
  const int w = 32;
  const int h = 16;
  const Frame a = textured(w, h, 0, 0);
  const Frame b = textured(w, h, 4, 0);
  std::vector<float> field((w / 8) * (h / 8) * 2, 0.0f);
  for (std::size_t i = 0; i < field.size(); i += 2) field[i] = 4.0f;
  Frame out(a.size());
  vx_flow_warp(a.data(), b.data(), w, h, field.data(), w / 8, h / 8, 8, 0.0, out.data());
  EXPECT_EQ(out, a);
  vx_flow_warp(a.data(), b.data(), w, h, field.data(), w / 8, h / 8, 8, 1.0, out.data());
  EXPECT_EQ(out, b);
  // Halfway, a pixel well inside shows the texture moved by 2: both samples land on it.
  vx_flow_warp(a.data(), b.data(), w, h, field.data(), w / 8, h / 8, 8, 0.5, out.data());
  const Frame mid = textured(w, h, 2, 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[(8 * w + 16) * 4 + c], mid[(8 * w + 16) * 4 + c]);
  EXPECT_EQ(out[3], 255);
}

TEST(Flow, SmallAndOddFramesStayInBounds) {
  const Frame a = textured(5, 3, 0, 0);
  const std::vector<float> f = field_of(a, a, 5, 3, 8, 16, 4);
  EXPECT_EQ(f.size(), 2u);
}

}  // namespace
