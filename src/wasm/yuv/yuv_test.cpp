// The plane conversion natively: known colours through both matrices and ranges, interleaved and
// planar chroma, the alpha plane, and chroma shared by each 2 × 2 block.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

extern "C" void vx_yuv_to_rgba(const unsigned char* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, unsigned char* out, int yo, int ys, int rv, int bu, int gu, int gv);

namespace {

struct Terms {
  int yo, ys, rv, bu, gu, gv;
};

// The terms in units of 1/65536, as the page makes them.
Terms terms(bool bt709, bool full) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double cs = full ? 1 : 255.0 / 224;
  const auto fixed = [](double v) { return static_cast<int>(v * 65536 + 0.5); };
  return {full ? 0 : 16, fixed(full ? 1 : 255.0 / 219), fixed(2 * (1 - kr) * cs), fixed(2 * (1 - kb) * cs), fixed(2 * kb * (1 - kb) / kg * cs), fixed(2 * kr * (1 - kr) / kg * cs)};
}

// A 2 × 2 frame of one colour: Y plane, then U and V (planar) or UV (interleaved), then alpha.
std::array<unsigned char, 16> convert(unsigned char y, unsigned char u, unsigned char v, bool bt709, bool full, bool nv12, int alpha = -1) {
  std::vector<unsigned char> src = {y, y, y, y, u, v, static_cast<unsigned char>(alpha), static_cast<unsigned char>(alpha), static_cast<unsigned char>(alpha), static_cast<unsigned char>(alpha)};
  std::array<unsigned char, 16> out{};
  const Terms t = terms(bt709, full);
  vx_yuv_to_rgba(src.data(), 0, 2, 4, nv12 ? 2 : 1, nv12 ? 0 : 5, 1, alpha >= 0 ? 6 : -1, 2, nv12 ? 1 : 0, 2, 2, out.data(), t.yo, t.ys, t.rv, t.bu, t.gu, t.gv);
  return out;
}

struct Case {
  const char* name;
  unsigned char y, u, v;
  bool bt709, full;
  std::array<int, 3> rgb;
};

}  // namespace

TEST(YuvToRgba, KnownColoursInBothChromaLayouts) {
  const Case cases[] = {
      {"limited black", 16, 128, 128, true, false, {0, 0, 0}},
      {"limited white", 235, 128, 128, true, false, {255, 255, 255}},
      {"BT.709 red", 63, 102, 240, true, false, {255, 0, 0}},
      {"BT.601 red", 81, 90, 240, false, false, {255, 0, 0}},
      {"full-range grey", 128, 128, 128, true, true, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    for (bool nv12 : {false, true}) {
      const auto out = convert(c.y, c.u, c.v, c.bt709, c.full, nv12);
      for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[p * 4 + k], c.rgb[k], 2) << c.name << (nv12 ? " NV12" : " I420") << " pixel " << p << " channel " << k;
        EXPECT_EQ(out[p * 4 + 3], 255) << c.name;
      }
    }
  }
}

TEST(YuvToRgba, TakesAlphaFromItsPlaneAndClampsOutOfRangeColour) {
  const auto out = convert(235, 128, 255, true, true, false, 77);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(out[p * 4 + 3], 77);
    EXPECT_EQ(out[p * 4], 255);  // far past white in red
  }
}

// Frames wide enough for four pixels at a time and a remainder, against the exact conversion in
// double precision: every level within one of it, the alpha plane copied as it is.
TEST(YuvToRgba, WideFramesStayWithinOneLevelOfTheExactConversion) {
  const int w = 37, h = 5, cw = (w + 1) / 2, ch = (h + 1) / 2;
  unsigned state = 7;
  const auto next = [&state] { return static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24); };
  for (int layoutKind = 0; layoutKind < 3; ++layoutKind) {  // I420, NV12, I420A
    const bool nv12 = layoutKind == 1, alpha = layoutKind == 2;
    const int yStride = w + 3, cStride = nv12 ? cw * 2 + 1 : cw + 2;
    const int uOffset = yStride * h, vOffset = nv12 ? 0 : uOffset + cStride * ch;
    const int aOffset = alpha ? vOffset + cStride * ch : -1;
    std::vector<unsigned char> src((alpha ? aOffset + w * h : uOffset + 2 * cStride * ch) + 4);
    for (auto& b : src) b = next();
    for (bool bt709 : {true, false}) {
      for (bool full : {true, false}) {
        std::vector<unsigned char> out(w * h * 4);
        const Terms t = terms(bt709, full);
        vx_yuv_to_rgba(src.data(), 0, yStride, uOffset, cStride, vOffset, cStride, aOffset, w, nv12 ? 1 : 0, w, h, out.data(), t.yo, t.ys, t.rv, t.bu, t.gu, t.gv);
        const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
        const double cs = full ? 1 : 255.0 / 224, ys = full ? 1 : 255.0 / 219;
        for (int row = 0; row < h; ++row) {
          for (int x = 0; x < w; ++x) {
            const int c = (row / 2) * cStride + (nv12 ? (x / 2) * 2 : x / 2);
            const double y = (src[row * yStride + x] - (full ? 0 : 16)) * ys;
            const double u = src[uOffset + c] - 128.0, v = src[(nv12 ? uOffset + 1 : vOffset) + c] - 128.0;
            const double exact[3] = {y + 2 * (1 - kr) * cs * v, y - (2 * kb * (1 - kb) / kg * cs) * u - (2 * kr * (1 - kr) / kg * cs) * v, y + 2 * (1 - kb) * cs * u};
            const unsigned char* p = &out[(row * w + x) * 4];
            for (int k = 0; k < 3; ++k) {
              const double want = exact[k] < 0 ? 0 : exact[k] > 255 ? 255 : exact[k];
              EXPECT_LE(std::abs(p[k] - want), 1.0) << "layout " << layoutKind << " row " << row << " x " << x << " channel " << k;
            }
            EXPECT_EQ(p[3], alpha ? src[aOffset + row * w + x] : 255) << "row " << row << " x " << x;
          }
        }
      }
    }
  }
}
