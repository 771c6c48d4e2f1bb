// The plane conversions natively. To RGBA: known colours through both matrices and ranges,
// interleaved and planar chroma, the alpha plane, and chroma shared by each 2 × 2 block; reduced by a
// whole factor, block means against the exact conversion. From RGBA:
// known colours in either channel order, odd sizes and strides against a plain per-block reference.
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" void vx_rgba_to_i420(const unsigned char* src, int stride, int bgra, int width, int height, unsigned char* y, int y_stride, unsigned char* u, int u_stride, unsigned char* v, int v_stride);
extern "C" void vx_yuv_to_rgba(const unsigned char* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int a_offset, int a_stride, int nv12, int width, int height, unsigned char* out, int yo, int ys, int rv, int bu, int gu, int gv);
extern "C" void vx_reduce_to_rgba(const unsigned char* src, int y_offset, int y_stride, int u_offset, int u_stride, int v_offset, int v_stride, int nv12, int src_width, int src_height, int k, unsigned char* out, int yo, int ys, int rv, int bu, int gu, int gv);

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

// Random frames reduced by k (at 2, eight pixels a step and a remainder), planar and interleaved,
// against the block mean and centre chroma worked in double precision: every level within one of
// it, opaque, and nothing written past the reduced picture.
TEST(ReduceToRgba, BlockMeansAndCentreChromaWithinOneLevel) {
  unsigned state = 5;
  const auto next = [&state] { return static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24); };
  const int shapes[][3] = {{37, 9, 2}, {64, 36, 2}, {35, 20, 3}, {48, 32, 4}, {40, 33, 16}};
  for (const auto& shape : shapes) {
    const int w = shape[0], h = shape[1], k = shape[2], cw = (w + 1) / 2, ch = (h + 1) / 2, ow = w / k, oh = h / k;
    for (const bool nv12 : {false, true}) {
      const int yStride = w + 5, cStride = nv12 ? cw * 2 + 3 : cw + 1;
      const int uOffset = yStride * h, vOffset = nv12 ? 0 : uOffset + cStride * ch;
      std::vector<unsigned char> src(uOffset + cStride * ch * (nv12 ? 1 : 2));
      for (auto& b : src) b = next();
      const Terms t = terms(true, false);
      std::vector<unsigned char> out(ow * oh * 4 + 8, 0xEE);
      vx_reduce_to_rgba(src.data(), 0, yStride, uOffset, cStride, vOffset, cStride, nv12 ? 1 : 0, w, h, k, out.data(), t.yo, t.ys, t.rv, t.bu, t.gu, t.gv);
      const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb, cs = 255.0 / 224;
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + " by " + std::to_string(k) + (nv12 ? " NV12" : " I420");
      for (int row = 0; row < oh; ++row) {
        for (int x = 0; x < ow; ++x) {
          double sum = 0;
          for (int j = 0; j < k; ++j)
            for (int i = 0; i < k; ++i) sum += src[(row * k + j) * yStride + x * k + i];
          const double y = (sum / (k * k) - 16) * 255.0 / 219;
          const int c = ((row * k + k / 2) / 2) * cStride + ((x * k + k / 2) / 2) * (nv12 ? 2 : 1);
          const double u = src[uOffset + c] - 128.0, v = src[(nv12 ? uOffset + 1 : vOffset) + c] - 128.0;
          const double exact[3] = {y + 2 * (1 - kr) * cs * v, y - (2 * kb * (1 - kb) / kg * cs) * u - (2 * kr * (1 - kr) / kg * cs) * v, y + 2 * (1 - kb) * cs * u};
          const unsigned char* p = &out[(row * ow + x) * 4];
          for (int n = 0; n < 3; ++n) EXPECT_LE(std::abs(p[n] - std::clamp(exact[n], 0.0, 255.0)), 1.0) << what << " at " << x << "," << row << " channel " << n;
          EXPECT_EQ(p[3], 255) << what;
        }
      }
      for (int i = ow * oh * 4; i < static_cast<int>(out.size()); ++i) EXPECT_EQ(out[i], 0xEE) << what << ": past the picture";
    }
  }
}

namespace {

struct Planes {
  int width, height, cw, ch, yStride, cStride;
  std::vector<unsigned char> y, u, v;
};

// Converts a frame of `stride`-byte rows into planes whose rows have a few bytes to spare (marked
// 0xEE, which nothing may write over).
Planes toI420(const std::vector<unsigned char>& src, int stride, bool bgra, int width, int height) {
  Planes p{width, height, (width + 1) / 2, (height + 1) / 2, width + 5, (width + 1) / 2 + 3, {}, {}, {}};
  p.y.assign(p.yStride * height, 0xEE);
  p.u.assign(p.cStride * p.ch, 0xEE);
  p.v.assign(p.cStride * p.ch, 0xEE);
  vx_rgba_to_i420(src.data(), stride, bgra ? 1 : 0, width, height, p.y.data(), p.yStride, p.u.data(), p.cStride, p.v.data(), p.cStride);
  return p;
}

struct Colour {
  const char* name;
  int r, g, b;
};

}  // namespace

// Every pixel one colour, in frames both narrower and wider than the eight pixels taken at a time:
// each level within one of BT.709's exact limited-range value, greys with chroma exactly 128, the
// same levels whichever channel comes first.
TEST(RgbaToI420, KnownColoursInEitherChannelOrder) {
  const Colour colours[] = {
      {"black", 0, 0, 0}, {"white", 255, 255, 255}, {"mid grey", 128, 128, 128}, {"dark grey", 37, 37, 37}, {"red", 255, 0, 0},
      {"green", 0, 255, 0}, {"blue", 0, 0, 255}, {"yellow", 255, 255, 0}, {"cyan", 0, 255, 255}, {"magenta", 255, 0, 255},
  };
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  for (const Colour& c : colours) {
    const double luma = kr * c.r + kg * c.g + kb * c.b;
    const double want[3] = {16 + luma * 219 / 255, 128 + (c.b - luma) / (2 * (1 - kb)) * 224 / 255, 128 + (c.r - luma) / (2 * (1 - kr)) * 224 / 255};
    const bool grey = c.r == c.g && c.g == c.b;
    for (const int width : {2, 16}) {
      for (const bool bgra : {false, true}) {
        std::vector<unsigned char> src;
        for (int i = 0; i < width * 2; ++i) {
          const unsigned char px[4] = {static_cast<unsigned char>(bgra ? c.b : c.r), static_cast<unsigned char>(c.g), static_cast<unsigned char>(bgra ? c.r : c.b), 255};
          src.insert(src.end(), px, px + 4);
        }
        const Planes p = toI420(src, width * 4, bgra, width, 2);
        const std::string what = std::string(c.name) + (bgra ? " BGRA" : " RGBA") + " width " + std::to_string(width);
        for (int x = 0; x < width; ++x) {
          EXPECT_LE(std::abs(p.y[x] - want[0]), 1.0) << what << " luma at " << x;
          EXPECT_EQ(p.y[p.yStride + x], p.y[x]) << what;
        }
        for (int x = 0; x < width / 2; ++x) {
          EXPECT_LE(std::abs(p.u[x] - want[1]), 1.0) << what << " Cb";
          EXPECT_LE(std::abs(p.v[x] - want[2]), 1.0) << what << " Cr";
          if (grey) {
            EXPECT_TRUE(p.u[x] == 128 && p.v[x] == 128) << what << ": a grey has no chroma";
          }
        }
      }
    }
  }
}

// Random frames of odd and even sizes (under, at and past eight pixels a row, with a remainder),
// rows with bytes to spare, against the formula worked one block at a time: every byte the same,
// an odd last column or row averaged as if repeated, and nothing written past a plane's row.
TEST(RgbaToI420, OddSizesAndStridesGiveThePerBlockFormulaExactly) {
  unsigned state = 11;
  const auto next = [&state] { return static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24); };
  const int sizes[][2] = {{1, 1}, {3, 3}, {8, 2}, {9, 5}, {21, 4}, {24, 7}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1], stride = w * 4 + 12;
    std::vector<unsigned char> src(stride * h);
    for (auto& b : src) b = next();
    for (const bool bgra : {false, true}) {
      const Planes p = toI420(src, stride, bgra, w, h);
      const auto at = [&](int x, int row, int k) {
        const int channel = bgra && k != 1 ? 2 - k : k;
        return static_cast<int>(src[std::min(row, h - 1) * stride + std::min(x, w - 1) * 4 + channel]);
      };
      const std::string what = std::to_string(w) + "x" + std::to_string(h) + (bgra ? " BGRA" : " RGBA");
      for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(p.y[row * p.yStride + x], (47 * at(x, row, 0) + 157 * at(x, row, 1) + 16 * at(x, row, 2) + 4224) >> 8) << what << " luma " << x << "," << row;
        for (int x = w; x < p.yStride; ++x) EXPECT_EQ(p.y[row * p.yStride + x], 0xEE) << what << " past the luma row";
      }
      for (int row = 0; row < p.ch; ++row) {
        for (int x = 0; x < p.cw; ++x) {
          int s[3] = {0, 0, 0};
          for (int k = 0; k < 3; ++k) s[k] = at(2 * x, 2 * row, k) + at(2 * x + 1, 2 * row, k) + at(2 * x, 2 * row + 1, k) + at(2 * x + 1, 2 * row + 1, k);
          EXPECT_EQ(p.u[row * p.cStride + x], (-26 * s[0] - 86 * s[1] + 112 * s[2] + 131584) >> 10) << what << " Cb " << x << "," << row;
          EXPECT_EQ(p.v[row * p.cStride + x], (112 * s[0] - 102 * s[1] - 10 * s[2] + 131584) >> 10) << what << " Cr " << x << "," << row;
        }
        for (int x = p.cw; x < p.cStride; ++x) EXPECT_TRUE(p.u[row * p.cStride + x] == 0xEE && p.v[row * p.cStride + x] == 0xEE) << what << " past the chroma row";
      }
    }
  }
}
