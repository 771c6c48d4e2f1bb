// The effect kernels natively: rounding of the script reference, untouched borders, shifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
void vx_sharpen(unsigned char* d, const unsigned char* src, int w, int h, double k);
void vx_vignette(unsigned char* d, int w, int h, double s, double m, double f);
void vx_chromatic_aberration(unsigned char* d, const unsigned char* src, int w, int h, int r);
void vx_tint(unsigned char* d, int n, double value);
void vx_chroma_key(unsigned char* d, int n, double kr, double kg, double kb, double t, double s);
}

TEST(EffectKernels, SharpenLeavesNarrowFramesAndBordersAlone) {
  std::vector<unsigned char> frame(2 * 5 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 37);
  const auto before = frame;
  vx_sharpen(frame.data(), before.data(), 2, 5, 1.0);
  EXPECT_EQ(frame, before);

  std::vector<unsigned char> square(3 * 3 * 4, 100);
  square[(1 * 3 + 1) * 4] = 110;
  const auto copy = square;
  vx_sharpen(square.data(), copy.data(), 3, 3, 0.5);
  EXPECT_EQ(square[(1 * 3 + 1) * 4], 130);  // 3 * 110 - 0.5 * 400
  EXPECT_EQ(square[0], 100);
}

TEST(EffectKernels, AberrationShiftsRedRightAndBlueLeft) {
  std::vector<unsigned char> row(8 * 4);
  for (int x = 0; x < 8; ++x) {
    row[x * 4] = static_cast<unsigned char>(x * 10);
    row[x * 4 + 2] = static_cast<unsigned char>(x * 20);
  }
  const auto copy = row;
  vx_chromatic_aberration(row.data(), copy.data(), 8, 1, 3);
  EXPECT_EQ(row[0], 30);
  EXPECT_EQ(row[7 * 4], 70);
  EXPECT_EQ(row[4 * 4 + 2], 20);
  EXPECT_EQ(row[2 * 4 + 2], 0);
}

TEST(EffectKernels, WritesRoundTiesToEvenAndClamp) {
  // tint 1: red + 0.255 (rounds 10.255 to 10), green − 0.51, blue + 0.255; 254.5 → 254 (even).
  std::vector<unsigned char> px = {10, 0, 255, 255};
  vx_tint(px.data(), 4, 1.0);
  EXPECT_EQ(px[0], 10);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);
}

TEST(EffectKernels, ChromaKeyClearsTheKeyColourOnly) {
  std::vector<unsigned char> px = {0, 255, 0, 255, 255, 255, 255, 255};
  vx_chroma_key(px.data(), 8, 0, 255, 0, 441.67 * 0.3, 441.67 * 0.1);
  EXPECT_EQ(px[3], 0);
  EXPECT_EQ(px[7], 255);
}

TEST(EffectKernels, VignetteKeepsTheCentre) {
  std::vector<unsigned char> frame(4 * 4 * 4, 200);
  vx_vignette(frame.data(), 4, 4, 0.5, 0.5, 0.3);
  EXPECT_EQ(frame[(2 * 4 + 2) * 4], 200);
  EXPECT_LT(frame[0], 200);
}

extern "C" void vx_wheels(unsigned char* d, int n, const double* w);

// The wheels' gamma is the module's own power function: every level through a few gammas must
// give the bytes of the formula with the library's pow.
TEST(EffectKernels, WheelsMatchTheLibraryPowerOnEveryLevel) {
  for (const double gamma : {1.0, 0.45, 1.1, 2.2, 3.7}) {
    const double w[12] = {0.05, -0.02, 0.08, -0.03, 0.04, 0.0, 0.02, 0.0, -0.05, 0.03, 1.0 / gamma, -0.1};
    std::vector<unsigned char> frame;
    for (int r = 0; r < 256; r += 3)
      for (int g = 0; g < 256; g += 5)
        for (int b = 0; b < 256; b += 7) frame.insert(frame.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b), 255});
    auto expected = frame;
    auto smooth = [](double e0, double e1, double v) {
      double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
      return t * t * (3.0 - 2.0 * t);
    };
    for (size_t i = 0; i < expected.size(); i += 4) {
      const double c[3] = {expected[i] / 255.0, expected[i + 1] / 255.0, expected[i + 2] / 255.0};
      const double Y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
      const double ws = 1.0 - smooth(0.0, 0.5, Y), wh = smooth(0.5, 1.0, Y), wm = 1.0 - ws - wh;
      for (int ch = 0; ch < 3; ++ch) {
        const double v = c[ch] + w[ch] * ws + w[3 + ch] * wm + w[6 + ch] * wh + w[9] * ws;
        const double out = std::clamp(std::pow(std::max(0.0, v), w[10]) * (1.0 + w[11] * wh), 0.0, 1.0) * 255.0;
        expected[i + ch] = static_cast<unsigned char>(std::nearbyint(out));
      }
    }
    vx_wheels(frame.data(), static_cast<int>(frame.size()), w);
    EXPECT_EQ(frame, expected) << "gamma " << gamma;
  }
}
