// The plane conversion natively: known colours through both matrices and ranges, interleaved and
// planar chroma, the alpha plane, and chroma shared by each 2 × 2 block.
#include <gtest/gtest.h>

#include <array>
#include <vector>

extern "C" void vx_yuv_to_rgba(const unsigned char* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, unsigned char* out, double yo, double ys, double rv, double bu, double gu, double gv);

namespace {

struct Terms {
  double yo, ys, rv, bu, gu, gv;
};

Terms terms(bool bt709, bool full) {
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const double cs = full ? 1 : 255.0 / 224;
  return {full ? 0.0 : 16.0, full ? 1 : 255.0 / 219, 2 * (1 - kr) * cs, 2 * (1 - kb) * cs, 2 * kb * (1 - kb) / kg * cs, 2 * kr * (1 - kr) / kg * cs};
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
