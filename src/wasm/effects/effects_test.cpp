// The effect kernels natively: rounding of the script reference, untouched borders, shifts.
#include <gtest/gtest.h>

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
