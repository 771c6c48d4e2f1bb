// The matte kernel natively: a disc grows and shrinks by the radius, and the transform agrees
// with testing every neighbour within the radius on a scattered matte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
// The kernel is declared by hand, and C linkage carries no parameter types, so a signature changed
// in masks.cpp would still link here.
int vx_mask_scratch_bytes(int w, int h);
void vx_mask_expand(unsigned char* alpha, int w, int h, int r, unsigned char* scratch);
}

namespace {

std::vector<unsigned char> disc(int w, int h, double cx, double cy, double radius) {
  std::vector<unsigned char> a(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) a[y * w + x] = 255;
  return a;
}

void expand(std::vector<unsigned char>& a, int w, int h, int r) {
  // A vector of doubles gives the 8-byte alignment the kernel asks for; the extra element covers
  // the remainder lost in the division by 8.
  std::vector<double> scratch(vx_mask_scratch_bytes(w, h) / 8 + 1);
  vx_mask_expand(a.data(), w, h, r, reinterpret_cast<unsigned char*>(scratch.data()));
}

// Reads seeds from `a` and writes to a copy, so that a pixel changed here cannot spread further as
// a seed of its own.
std::vector<unsigned char> literal(const std::vector<unsigned char>& a, int w, int h, int r) {
  auto out = a;
  const int rr = std::abs(r);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool hit = false;
      for (int dy = -rr; dy <= rr && !hit; ++dy)
        for (int dx = -rr; dx <= rr && !hit; ++dx) {
          const int nx = x + dx, ny = y + dy;
          // Positions outside the frame are no seeds, so shrinking does not eat inwards from the
          // frame's border.
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || dx * dx + dy * dy > rr * rr) continue;
          const unsigned char v = a[ny * w + nx];
          // Both comparisons are strict: a value of exactly 128 spreads in neither direction.
          hit = r > 0 ? v > 128 : v < 128;
        }
      if (hit) out[y * w + x] = r > 0 ? 255 : 0;
    }
  return out;
}

}  // namespace

// Within a pixel of the ideal circle the grid decides; inside and outside of that ring it must not.
void expectRing(const std::vector<unsigned char>& a, int w, int h, double radius) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - 150.0, y - 150.0);
      if (d <= radius - 1) {
        ASSERT_EQ(a[y * w + x], 255) << x << "," << y;
      }
      if (d > radius + 1) {
        ASSERT_EQ(a[y * w + x], 0) << x << "," << y;
      }
    }
}

TEST(MaskExpansion, GrowsAndShrinksADiscByTheRadius) {
  const int w = 300, h = 300;
  auto grown = disc(w, h, 150, 150, 100);
  expand(grown, w, h, 10);
  expectRing(grown, w, h, 110);
  EXPECT_EQ(grown[150 * w + 150 + 110], 255);
  EXPECT_EQ(grown[150 * w + 150 + 111], 0);
  auto shrunk = disc(w, h, 150, 150, 100);
  expand(shrunk, w, h, -10);
  expectRing(shrunk, w, h, 90);
  // The nearest cleared pixel on this axis is 101 from the centre. The one at 91 lies 10 from it
  // and is cleared; the one at 90 lies 11 away and stays.
  EXPECT_EQ(shrunk[150 * w + 150 + 90], 255);
  EXPECT_EQ(shrunk[150 * w + 150 + 91], 0);
}

TEST(MaskExpansion, MatchesTheNeighbourTestOnAScatteredMatte) {
  const int w = 61, h = 37;
  std::vector<unsigned char> a(w * h);
  uint32_t s = 7;
  for (auto& v : a) {
    s = s * 1103515245u + 12345u;
    // About four pixels in a hundred become 255; the rest fall in 0 … 128, so the neutral value
    // 128 can occur too.
    v = ((s >> 16) % 100) < 4 ? 255 : static_cast<unsigned char>((s >> 8) % 129);
  }
  for (int r : {1, 3, 7, -2, -5}) {
    auto mine = a;
    expand(mine, w, h, r);
    EXPECT_EQ(mine, literal(a, w, h, r)) << "r = " << r;
  }
}

TEST(MaskExpansion, LeavesTheMatteAloneWithoutSeedsOrRadius) {
  std::vector<unsigned char> a(20 * 10, 100);
  const auto before = a;
  expand(a, 20, 10, 0);
  // With no seed every column distance stays at "none", and the row pass returns before it writes.
  expand(a, 20, 10, 5);  // nothing above 128 to spread
  EXPECT_EQ(a, before);
}
