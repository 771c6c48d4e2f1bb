// The effect kernels natively: rounding of the script reference, untouched borders, shifts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
void vx_sharpen(unsigned char* d, const unsigned char* src, int w, int h, double k, double radius, int* scratch);
void vx_vignette(unsigned char* d, int w, int h, double s, double m, double f);
void vx_chromatic_aberration(unsigned char* d, const unsigned char* src, int w, int h, int dx, int dy);
void vx_tint(unsigned char* d, int n, double value);
void vx_chroma_key(unsigned char* d, int n, double kr, double kg, double kb, double t, double s);
}

TEST(EffectKernels, SharpenLeavesNarrowFramesAndBordersAlone) {
  std::vector<unsigned char> frame(2 * 5 * 4);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 37);
  const auto before = frame;
  vx_sharpen(frame.data(), before.data(), 2, 5, 1.0, 1.0, nullptr);
  EXPECT_EQ(frame, before);

  std::vector<unsigned char> square(3 * 3 * 4, 100);
  square[(1 * 3 + 1) * 4] = 110;
  const auto copy = square;
  vx_sharpen(square.data(), copy.data(), 3, 3, 0.5, 1.0, nullptr);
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
  vx_chromatic_aberration(row.data(), copy.data(), 8, 1, 3, 0);
  EXPECT_EQ(row[0], 30);
  EXPECT_EQ(row[7 * 4], 70);
  EXPECT_EQ(row[4 * 4 + 2], 20);
  EXPECT_EQ(row[2 * 4 + 2], 0);
}

// A wider radius averages a longer cross: a lone bright pixel two columns away enters the mean at
// radius 2 (weighed 1), at radius 1.5 (weighed 0.5) and not at radius 1; below one pixel the
// strength falls with the radius.
TEST(EffectKernels, SharpenRadiusWidensTheCross) {
  const int w = 7, h = 5;
  auto run = [&](double radius) {
    std::vector<unsigned char> frame(w * h * 4, 100);
    frame[(2 * w + 5) * 4] = 200;  // red, two to the right of (3, 2)
    frame[(2 * w + 3) * 4] = 120;  // red of the centre
    const auto copy = frame;
    std::vector<int> scratch(2 * w * h + w + 2 * 10 + 1);
    vx_sharpen(frame.data(), copy.data(), w, h, 1.0, radius, scratch.data());
    return frame[(2 * w + 3) * 4];
  };
  EXPECT_EQ(run(1.0), 5 * 120 - 400);         // the four neighbours are 100
  EXPECT_EQ(run(2.0), 5 * 120 - 4 * 900 / 8);  // mean of eight: seven 100s and the 200
  EXPECT_EQ(run(1.5), 5 * 120 - 4 * 650 / 6);  // weights 1 ×4 and 0.5 ×4
  EXPECT_EQ(run(0.5), 3 * 120 - 2 * 100);      // g = 2: (1 + 2)·120 − 2·mean
}

TEST(EffectKernels, SharpenRadiusTakesSamplesPastTheEdgeFromTheEdge) {
  // A 4 × 3 frame, radius 3: the arms of (1, 1) reach past every edge.
  const int w = 4, h = 3;
  std::vector<unsigned char> frame(w * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame[(y * w + x) * 4 + 1] = static_cast<unsigned char>(10 * x + 50 * y);
  const auto copy = frame;
  std::vector<int> scratch(2 * w * h + w + 2 * 3 + 1);
  vx_sharpen(frame.data(), copy.data(), w, h, 0.25, 3.0, scratch.data());
  // row y = 1: samples at x = -2, -1, 0 | 2, 3, 4 → 50, 50, 50 | 70, 80, 80
  // column x = 1: y = -2, -1, 0 | 2, 3, 4 → 10, 10, 10 | 110, 110, 110
  const double sum = 50 * 3 + 70 + 80 * 2 + 10 * 3 + 110 * 3;
  const double expected = 2.0 * 60 - (1.0 / 12.0) * sum;
  EXPECT_EQ(frame[(1 * w + 1) * 4 + 1], static_cast<unsigned char>(__builtin_rint(expected)));
  EXPECT_EQ(frame[1], copy[1]);  // border
}

TEST(EffectKernels, AberrationShiftsAlongTheAngle) {
  // dx 0, dy 2: red from two rows down, blue from two rows up, clamped at the frame's edges.
  const int w = 2, h = 6;
  std::vector<unsigned char> frame(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      frame[(y * w + x) * 4] = static_cast<unsigned char>(y * 10);
      frame[(y * w + x) * 4 + 1] = 77;
      frame[(y * w + x) * 4 + 2] = static_cast<unsigned char>(y * 20);
    }
  const auto copy = frame;
  vx_chromatic_aberration(frame.data(), copy.data(), w, h, 0, 2);
  std::vector<int> reds, blues;
  for (int y = 0; y < h; ++y) {
    reds.push_back(frame[(y * w + 1) * 4]);
    blues.push_back(frame[(y * w + 1) * 4 + 2]);
    EXPECT_EQ(frame[(y * w) * 4 + 1], 77);
  }
  EXPECT_EQ(reds, (std::vector<int>{20, 30, 40, 50, 50, 50}));
  EXPECT_EQ(blues, (std::vector<int>{0, 0, 0, 20, 40, 60}));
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

// ---- the fused grading pass against the step-by-step reference -----------------------------------

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
void vx_curves(unsigned char* d, int n, const unsigned char* tables);
void vx_lut3d(unsigned char* d, int n, const unsigned char* lut, int size, double intensity, double* scratch);
void vx_grade(unsigned char* d, int n, const float* prog, const unsigned char* tables, const float* lut);
void vx_grade_lut(const unsigned char* lut, int size, float* out);
}

namespace {

using Bytes = std::vector<unsigned char>;

// The script passes of the wheels and HSL, in double precision (the other steps have kernels).
unsigned char clamped(double v) {
  v = v > 0 ? v : 0;
  v = v < 255 ? v : 255;
  return static_cast<unsigned char>(std::nearbyint(v));
}
double round_up(double v) { return std::floor(v + 0.5); }
double smooth(double e0, double e1, double v) {
  double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

void reference_wheels(Bytes& d, const float* p) {
  for (size_t i = 0; i < d.size(); i += 4) {
    double r = d[i] / 255.0, g = d[i + 1] / 255.0, b = d[i + 2] / 255.0;
    double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    double ws = 1 - smooth(0, 0.5, Y), wh = smooth(0.5, 1, Y), wm = 1 - ws - wh;
    double k = 1 + p[11] * wh;
    double c[3] = {r, g, b};
    for (int j = 0; j < 3; ++j) {
      double v = c[j] + p[j] * ws + p[3 + j] * wm + p[6 + j] * wh + p[9] * ws;
      d[i + j] = clamped(std::min(1.0, std::max(0.0, std::pow(std::max(0.0, v), static_cast<double>(p[10])) * k)) * 255);
    }
  }
}

double hue_to_rgb(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

void reference_hsl(Bytes& d, const float* p) {
  for (size_t i = 0; i < d.size(); i += 4) {
    int R = d[i], G = d[i + 1], B = d[i + 2];
    int mx = std::max({R, G, B}), mn = std::min({R, G, B});
    double l = (mx + mn) / 510.0, s = 0, sixths = 0;
    int k = 0;
    if (mx != mn) {
      int span = mx - mn;
      s = l > 0.5 ? span / double(510 - mx - mn) : span / double(mx + mn);
      int whole = 4, part = R - G;
      if (mx == R) {
        whole = G < B ? 6 : 0;
        part = G - B;
      } else if (mx == G) {
        whole = 2;
        part = B - R;
      }
      sixths = whole + part / double(span);
      k = static_cast<int>(std::floor((4.0 * (whole * span + part)) / (3.0 * span))) % 8;
    }
    double h = std::fmod(sixths / 6 + p[k] / 360.0 + 1, 1.0);
    s = std::clamp(s + p[8 + k], 0.0, 1.0);
    l = std::clamp(l + p[16 + k], 0.0, 1.0);
    if (s == 0) {
      d[i] = d[i + 1] = d[i + 2] = clamped(round_up(255 * l));
      continue;
    }
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s, pp = 2 * l - q;
    d[i] = clamped(round_up(255 * hue_to_rgb(pp, q, h + 1.0 / 3)));
    d[i + 1] = clamped(round_up(255 * hue_to_rgb(pp, q, h)));
    d[i + 2] = clamped(round_up(255 * hue_to_rgb(pp, q, h - 1.0 / 3)));
  }
}

void reference_matrix(Bytes& d, const float* m) {
  for (size_t i = 0; i < d.size(); i += 4) {
    double r = d[i], g = d[i + 1], b = d[i + 2];
    d[i] = clamped(m[0] * r + m[1] * g + m[2] * b + m[9] * 255.0);
    d[i + 1] = clamped(m[3] * r + m[4] * g + m[5] * b + m[10] * 255.0);
    d[i + 2] = clamped(m[6] * r + m[7] * g + m[8] * b + m[11] * 255.0);
  }
}

// A LUT of `size` entries per axis: a bent identity, or the identity itself at `bend` 0.
Bytes make_lut(int size, double bend) {
  Bytes lut(size * size * size * 3);
  for (int b = 0; b < size; ++b)
    for (int g = 0; g < size; ++g)
      for (int r = 0; r < size; ++r) {
        double f[3] = {r / double(size - 1), g / double(size - 1), b / double(size - 1)};
        double out[3] = {std::pow(f[0], 1 + bend), f[1] * (1 - bend) + f[0] * f[2] * bend, 1 - std::pow(1 - f[2], 1 + bend)};
        for (int c = 0; c < 3; ++c) lut[((b * size + g) * size + r) * 3 + c] = static_cast<unsigned char>(std::lround(out[c] * 255));
      }
  return lut;
}

// Every level of each channel in mixed combinations, some translucent, and a count of pixels that is
// not a multiple of four.
Bytes fixture() {
  Bytes d;
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245 + 12345) >> 16 & 255; };
  for (int i = 0; i < 256 * 64 + 3; ++i) {
    d.push_back(static_cast<unsigned char>(i & 255));
    d.push_back(static_cast<unsigned char>((i * 7 + (i >> 8)) & 255));
    d.push_back(static_cast<unsigned char>(next()));
    d.push_back(static_cast<unsigned char>(i % 5 == 0 ? next() : 255));
  }
  return d;
}

struct Step {
  int op;
  std::vector<float> params;
};

// The per-channel curves of a table step (master, red, green, blue) and its folded form.
Bytes curve_tables(double lift) {
  Bytes t(1024);
  for (int v = 0; v < 256; ++v) {
    t[v] = static_cast<unsigned char>(std::lround(255 * std::pow(v / 255.0, 0.8)));
    t[256 + v] = static_cast<unsigned char>(std::min(255.0, v + lift));
    t[512 + v] = static_cast<unsigned char>(v);
    t[768 + v] = static_cast<unsigned char>(255 - (255 - v) * 0.9);
  }
  return t;
}

struct Outcome {
  int max_diff = 0;
  int differing = 0;  // channels off by any amount
  bool alpha_kept = true;
};

Outcome run_both(const std::vector<Step>& steps, const Bytes& lut, int lut_size) {
  const Bytes input = fixture();
  Bytes expected = input;
  Bytes tables;
  std::vector<float> prog;
  std::vector<double> scratch(lut.size() + 8);
  for (const Step& s : steps) {
    prog.push_back(static_cast<float>(s.op));
    switch (s.op) {
      case 1: {
        const Bytes t = curve_tables(s.params[0]);
        vx_curves(expected.data(), static_cast<int>(expected.size()), t.data());
        prog.push_back(static_cast<float>(tables.size() / 768));
        for (int c = 1; c < 4; ++c)
          for (int v = 0; v < 256; ++v) tables.push_back(t[t[c * 256 + v]]);
        continue;
      }
      case 2:
        reference_wheels(expected, s.params.data());
        break;
      case 3:
        vx_lut3d(expected.data(), static_cast<int>(expected.size()), lut.data(), lut_size, s.params[1], scratch.data());
        break;
      case 4:
        reference_hsl(expected, s.params.data());
        break;
      case 5:
        reference_matrix(expected, s.params.data());
        break;
    }
    prog.insert(prog.end(), s.params.begin(), s.params.end());
  }
  prog.push_back(0);
  std::vector<float> lut_floats(std::max<size_t>(4, lut.size() / 3 * 4));
  if (!lut.empty()) vx_grade_lut(lut.data(), lut_size, lut_floats.data());
  Bytes got = input;
  vx_grade(got.data(), static_cast<int>(got.size()), prog.data(), tables.data(), lut_floats.data());
  Outcome o;
  for (size_t i = 0; i < got.size(); ++i) {
    if (i % 4 == 3) {
      o.alpha_kept = o.alpha_kept && got[i] == input[i];
      continue;
    }
    const int diff = std::abs(got[i] - expected[i]);
    o.max_diff = std::max(o.max_diff, diff);
    o.differing += diff != 0;
  }
  return o;
}

const std::vector<float> kWheels = {0.05f, -0.02f, 0.08f, -0.03f, 0.04f, 0, 0.02f, 0, -0.05f, 0.03f, 1 / 1.2f, -0.1f};
const std::vector<float> kWheelsNoGamma = {0.04f, 0, 0.06f, 0, 0.02f, -0.02f, 0.03f, 0, -0.03f, 0.02f, 1, -0.05f};
const std::vector<float> kHsl = {20, -15, 0, 30, 0, -40, 10, 0, 0.1f, 0, -0.2f, 0, 0.15f, 0, 0, -0.1f, 0, 0.05f, 0, -0.05f, 0, 0, 0.1f, 0};
// one range moved: pixels of the other seven come back as they were
const std::vector<float> kHslOneRange = {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0, 0, 0, -0.05f, 0, 0, 0, 0};
const std::vector<float> kSaturate = {0.7639f, 0.2145f, 0.0216f, 0.0639f, 0.9145f, 0.0216f, 0.0639f, 0.2145f, 0.7216f, 0.02f, 0, -0.01f};

}  // namespace

// Each step alone and the whole chain against the steps one by one: at most a level where the
// exact value lies on a rounding edge, and so rarely that a real fault (a wrong weight, a swapped
// channel, an entry off by one) cannot hide in it.
TEST(FusedGrading, MatchesTheStepsOneByOne) {
  const Bytes lut = make_lut(33, 0.3);
  struct Case {
    std::string name;
    std::vector<Step> steps;
    int max_diff;
    int per_mille;  // of the channels that may be off
  };
  const std::vector<Case> cases = {
      {"table", {{1, {20}}}, 0, 0},
      {"wheels", {{2, kWheels}}, 1, 2},
      {"wheels without gamma", {{2, kWheelsNoGamma}}, 1, 2},
      {"lut", {{3, {33, 0.8f}}}, 1, 2},
      {"lut at full intensity", {{3, {33, 1}}}, 1, 2},
      // lightness offsets of a tenth or a twentieth put many exact values on a half level
      {"hsl", {{4, kHsl}}, 1, 15},
      {"hsl on one range", {{4, kHslOneRange}}, 1, 15},
      {"matrix", {{5, kSaturate}}, 1, 2},
      {"graded", {{2, kWheels}, {1, {10}}, {3, {33, 0.8f}}, {4, kHsl}, {1, {-5}}}, 2, 15},
  };
  const int channels = (256 * 64 + 3) * 3;
  for (const Case& c : cases) {
    const Outcome o = run_both(c.steps, lut, 33);
    EXPECT_LE(o.max_diff, c.max_diff) << c.name;
    EXPECT_LE(o.differing, channels * c.per_mille / 1000) << c.name;
    EXPECT_TRUE(o.alpha_kept) << c.name;
  }
}

// Neutral settings give the picture back byte for byte, and a table's last entry is reached at
// level 255 (the trilinear step past it is 0): an identity LUT of any size is the identity.
TEST(FusedGrading, NeutralStepsAndTheLutsEdgesAreExact) {
  const std::vector<float> still_wheels = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const std::vector<float> still_hsl(24, 0.0f);
  const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (int size : {2, 3, 17, 33}) {
    const Bytes lut = make_lut(size, 0);
    const Outcome o = run_both({{2, still_wheels}, {3, {float(size), 1}}, {4, still_hsl}, {5, identity}}, lut, size);
    EXPECT_EQ(o.max_diff, 0) << size;
    const Bytes input = fixture();
    Bytes got = input;
    std::vector<float> floats(lut.size() / 3 * 4);
    vx_grade_lut(lut.data(), size, floats.data());
    const std::vector<float> prog = {3, float(size), 1, 0};
    vx_grade(got.data(), static_cast<int>(got.size()), prog.data(), nullptr, floats.data());
    EXPECT_EQ(got, input) << size;
  }
  // corners of a table that is not the identity: black and white land on its first and last entries
  const Bytes lut = make_lut(5, 0.5);
  std::vector<float> floats(lut.size() / 3 * 4);
  vx_grade_lut(lut.data(), 5, floats.data());
  Bytes px = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 7};
  const std::vector<float> prog = {3, 5, 1, 0};
  vx_grade(px.data(), static_cast<int>(px.size()), prog.data(), nullptr, floats.data());
  const size_t last = lut.size() - 3, red = 4 * 3;
  EXPECT_EQ(Bytes(px.begin(), px.begin() + 3), Bytes(lut.begin(), lut.begin() + 3));
  EXPECT_EQ(Bytes(px.begin() + 4, px.begin() + 7), Bytes(lut.begin() + last, lut.end()));
  EXPECT_EQ(Bytes(px.begin() + 8, px.begin() + 12), (Bytes{lut[red], lut[red + 1], lut[red + 2], 7}));
}
