#include "upscale/upscale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Picture = std::vector<unsigned char>;

Picture filled(int w, int h, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  Picture p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = a;
  }
  return p;
}

// Black left of column `edge`, white from it on (opaque).
Picture vertical_step(int w, int h, int edge) {
  Picture p = filled(w, h, 0, 0, 0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = edge; x < w; ++x)
      for (int c = 0; c < 3; ++c) p[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 255;
  return p;
}

Picture upscale(const Picture& src, int sw, int sh, int dw, int dh, int quality, double sharpening, int* ran = nullptr) {
  std::vector<unsigned char> scratch(static_cast<std::size_t>(vx_upscale_scratch_bytes(sw, sh, dw, dh)));
  Picture out(static_cast<std::size_t>(dw) * dh * 4, 7);
  const int r = vx_upscale(src.data(), sw, sh, dw, dh, quality, sharpening, out.data(), scratch.data());
  if (ran) *ran = r;
  return out;
}

const unsigned char* px(const Picture& p, int w, int x, int y) { return &p[(static_cast<std::size_t>(y) * w + x) * 4]; }

TEST(Upscale, AFlatColourStaysThatColourThroughEveryChainAndShape) {
  struct Case {
    int sw, sh, dw, dh, quality;
  };
  // Both axes enlarged, one axis only, one enlarged while the other shrinks (wider taps), a
  // single pixel, and a quality number outside the three.
  const Case cases[] = {{8, 6, 16, 12, 0}, {8, 6, 16, 12, 1}, {8, 6, 16, 12, 2}, {8, 6, 8, 9, 1}, {8, 8, 16, 3, 2}, {1, 1, 3, 2, 2}, {5, 3, 7, 7, 9}};
  for (const Case& c : cases) {
    const Picture src = filled(c.sw, c.sh, 10, 128, 250, 200);
    int ran = 0;
    const Picture out = upscale(src, c.sw, c.sh, c.dw, c.dh, c.quality, 1.0, &ran);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(out, filled(c.dw, c.dh, 10, 128, 250, 200)) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " q" << c.quality;
  }
}

TEST(Upscale, ATargetThatIsNotLargerRunsNothing) {
  const Picture src = filled(8, 6, 1, 2, 3, 4);
  for (auto [dw, dh] : {std::pair{8, 6}, std::pair{4, 6}, std::pair{8, 3}}) {
    int ran = 1;
    const Picture out = upscale(src, 8, 6, dw, dh, 1, 0.3, &ran);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(out, Picture(static_cast<std::size_t>(dw) * dh * 4, 7));
  }
}

TEST(Upscale, AnAxisAtScaleOneKeepsItsPixelsExactly) {
  // Noise, so that any tap but the centre one would show.
  Picture src(16 * 6 * 4);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  std::vector<unsigned char> scratch(static_cast<std::size_t>(vx_upscale_scratch_bytes(16, 6, 16, 9)));
  Picture rows(src.size());
  vx_upscale_lanczos(src.data(), 16, 6, 16, 9, 0, rows.data(), scratch.data());
  EXPECT_EQ(rows, src);
  Picture columns(src.size());
  vx_upscale_lanczos(src.data(), 16, 6, 16, 6, 1, columns.data(), scratch.data());
  EXPECT_EQ(columns, src);
}

TEST(Upscale, AStepDoublesWithoutOvershootAndKeepsItsFlatSides) {
  // 16 × 4, the step at column 8, to 32 × 8. Negative lobes are left out, so nothing rings: only
  // the small positive third lobe reaches a few pixels further.
  const Picture src = vertical_step(16, 4, 8);
  const Picture fast = upscale(src, 16, 4, 32, 8, 0, 0.0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 32; ++x) {
      const unsigned char* p = px(fast, 32, x, y);
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[3], 255);
      if (x <= 13) {
        EXPECT_LT(p[0], 10) << x;
      }
      if (x >= 18) {
        EXPECT_GT(p[0], 245) << x;
      }
    }
    for (int x = 14; x < 18; ++x) EXPECT_LT(px(fast, 32, x, y)[0], px(fast, 32, x + 1, y)[0]) << x;
    EXPECT_EQ(px(fast, 32, 0, y)[0], 0);
    EXPECT_EQ(px(fast, 32, 10, y)[0], 0);
    EXPECT_EQ(px(fast, 32, 21, y)[0], 255);
    EXPECT_EQ(px(fast, 32, 31, y)[0], 255);
  }
  // Along a straight vertical edge both neighbours along it are alike: the refinement changes nothing.
  EXPECT_EQ(upscale(src, 16, 4, 32, 8, 1, 0.0), fast);
}

TEST(Upscale, TheEdgeMapCarriesStrengthAngleAndGradients) {
  const Picture src = vertical_step(6, 3, 3);
  Picture edges(src.size());
  std::vector<int> rows(3 * 6);
  vx_upscale_edges(src.data(), 6, 3, edges.data(), rows.data());
  // Flat: no strength, no angle, gradients at their midpoint.
  const unsigned char* flat = px(edges, 6, 0, 1);
  EXPECT_EQ((std::vector<int>{flat[0], flat[1], flat[2], flat[3]}), (std::vector<int>{0, 0, 128, 128}));
  // Beside the step: gx = 4 (clamped to full strength and full blue), gy = 0, angle 0 → 0.5.
  for (int x : {2, 3}) {
    const unsigned char* e = px(edges, 6, x, 1);
    EXPECT_EQ((std::vector<int>{e[0], e[1], e[2], e[3]}), (std::vector<int>{255, 128, 255, 128})) << x;
  }
  // A horizontal step (white below) points the gradient down: angle (π/2 + π) / 2π = 0.75.
  Picture h_step = filled(3, 6, 0, 0, 0, 255);
  for (std::size_t i = 3 * 3 * 4; i < h_step.size(); i += 4) h_step[i] = h_step[i + 1] = h_step[i + 2] = 255;
  Picture h_edges(h_step.size());
  std::vector<int> h_rows(3 * 3);
  vx_upscale_edges(h_step.data(), 3, 6, h_edges.data(), h_rows.data());
  const unsigned char* e = px(h_edges, 3, 1, 2);
  EXPECT_EQ((std::vector<int>{e[0], e[1], e[2], e[3]}), (std::vector<int>{255, 191, 128, 255}));
}

TEST(Upscale, TheRefinementSoftensADiagonalStaircase) {
  // A hard diagonal: white where x > y.
  const int w = 12;
  Picture src = filled(w, w, 0, 0, 0, 255);
  for (int y = 0; y < w; ++y)
    for (int x = y + 1; x < w; ++x)
      for (int c = 0; c < 3; ++c) src[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 255;
  Picture edges(src.size());
  std::vector<int> rows(3 * w);
  vx_upscale_edges(src.data(), w, w, edges.data(), rows.data());
  Picture refined(src.size());
  vx_upscale_edge_directed(src.data(), edges.data(), w, w, refined.data());
  // Away from the diagonal nothing changes; on it, pixels move towards their neighbours along it.
  EXPECT_EQ(px(refined, w, 0, 8)[0], 0);
  EXPECT_EQ(px(refined, w, 9, 1)[0], 255);
  int changed = 0;
  for (std::size_t i = 0; i < src.size(); i += 4) changed += refined[i] != src[i];
  EXPECT_GT(changed, 0);
  // In place over the edge map gives the same pixels.
  vx_upscale_edge_directed(src.data(), edges.data(), w, w, edges.data());
  EXPECT_EQ(edges, refined);
}

TEST(Upscale, SharpeningLiftsADotAndLeavesFlatAreasAlone) {
  Picture src = filled(5, 5, 100, 100, 100, 255);
  for (int c = 0; c < 3; ++c) src[(2 * 5 + 2) * 4 + c] = 160;
  Picture out(src.size());
  vx_upscale_sharpen(src.data(), 5, 5, 0.0005, out.data());
  EXPECT_EQ(out, src);
  vx_upscale_sharpen(src.data(), 5, 5, 1.0, out.data());
  // high = 60, contrast 60/255, a = 1 − 0.1176…: 160 + 60 × 0.88235 = 212.9 → 213.
  EXPECT_EQ(px(out, 5, 2, 2)[0], 213);
  EXPECT_LT(px(out, 5, 2, 1)[0], 100);
  EXPECT_EQ(px(out, 5, 0, 0)[0], 100);
  EXPECT_EQ(px(out, 5, 2, 2)[3], 255);
  // "quality" sharpens only above 0.01.
  const Picture step = vertical_step(8, 4, 4);
  EXPECT_EQ(upscale(step, 8, 4, 16, 8, 2, 0.005), upscale(step, 8, 4, 16, 8, 1, 0.0));
  EXPECT_NE(upscale(step, 8, 4, 16, 8, 2, 0.3), upscale(step, 8, 4, 16, 8, 1, 0.0));
}

}  // namespace
