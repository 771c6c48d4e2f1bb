/*
 * Runs the kernel natively through its exported functions and compares the results with direct
 * formulas from the standard library. Host vectors are copied into kernel arrays, the kernel works
 * on those handles, and the results are copied back for checking. The selected size, the last
 * fault message and the arena are global to the process, so each test that transforms picks its
 * size with vx_fft_init first, and the arrays it takes are not given back. Faults can be tested
 * because the native build records a message and returns.
 */
#include "fft/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

using vx_fft::ArrayHeader;

// A handle in kernel memory filled from (or read into) a host vector.
ArrayHeader* array(const std::vector<float>& values) {
  ArrayHeader* h = vx_fft_allocate_f32(static_cast<vx_fft::u32>(values.size()));
  std::memcpy(reinterpret_cast<float*>(h->dataStart), values.data(), values.size() * sizeof(float));
  return h;
}

std::vector<float> read(const ArrayHeader* h) {
  const float* data = reinterpret_cast<const float*>(h->dataStart);
  return {data, data + h->byteLength / sizeof(float)};
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (auto& v : x) v = dist(rng);
  return x;
}

struct Spectrum {
  std::vector<float> re, im;
};

// n must equal the size last given to vx_fft_init, since here it only sets the length of the
// output arrays.
Spectrum forward(const std::vector<float>& input, vx_fft::u32 n) {
  ArrayHeader* re = vx_fft_allocate_f32(n);
  ArrayHeader* im = vx_fft_allocate_f32(n);
  vx_fft_forward(array(input), re, im);
  return {read(re), read(im)};
}

// An impulse at sample 0 has the value 1 in each bin, while 64 ones add up to 64 in bin 0 and
// cancel elsewhere.
TEST(FftKernel, ImpulseAndConstantHaveTheirTextbookSpectra) {
  vx_fft_init(64);
  std::vector<float> impulse(64, 0.0f);
  impulse[0] = 1.0f;
  const Spectrum a = forward(impulse, 64);
  const Spectrum b = forward(std::vector<float>(64, 1.0f), 64);
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(a.re[k], 1.0f, 1e-6f) << k;
    EXPECT_NEAR(a.im[k], 0.0f, 1e-6f) << k;
    EXPECT_NEAR(b.re[k], k == 0 ? 64.0f : 0.0f, 1e-4f) << k;
    EXPECT_NEAR(b.im[k], 0.0f, 1e-4f) << k;
  }
}

TEST(FftKernel, MatchesTheDirectTransformAndZeroPadsShortInput) {
  // 1 and 2 take the paths outside the general loops, 8 is the smallest size to reach the twiddled
  // passes, and from 8 up the input lacks three samples, which must count as zeros.
  for (vx_fft::u32 n : {1u, 2u, 8u, 256u, 2048u}) {
    vx_fft_init(n);
    ASSERT_EQ(vx_fft_get_size(), n);
    std::vector<float> x = noise(n > 4 ? n - 3 : n, n);  // shorter than n where possible
    const Spectrum s = forward(x, n);
    for (vx_fft::u32 k = 0; k < n; k += (n > 64 ? 37 : 1)) {
      std::complex<double> sum = 0;
      // Reducing k * t modulo n keeps the angle within one turn without moving its point on the
      // circle: k = 3, t = 5, n = 8 uses 7 instead of 15.
      for (std::size_t t = 0; t < x.size(); ++t) sum += double(x[t]) * std::polar(1.0, -2 * M_PI * double(k * t % n) / n);
      EXPECT_NEAR(s.re[k], sum.real(), 2e-4 * std::sqrt(double(n))) << n << " bin " << k;
      EXPECT_NEAR(s.im[k], sum.imag(), 2e-4 * std::sqrt(double(n))) << n << " bin " << k;
    }
  }
}

TEST(FftKernel, InverseOfForwardIsTheInputAcrossSizeSwitches) {
  const std::vector<float> a = noise(2048, 1), b = noise(512, 2);
  // The second round switches back to sizes whose plans already exist, so it checks that the kept
  // tables are still intact.
  for (int round = 0; round < 2; ++round) {
    for (const auto* x : {&a, &b}) {
      const auto n = static_cast<vx_fft::u32>(x->size());
      vx_fft_init(n);
      ArrayHeader* re = vx_fft_allocate_f32(n);
      ArrayHeader* im = vx_fft_allocate_f32(n);
      ArrayHeader* out = vx_fft_allocate_f32(n);
      vx_fft_forward(array(*x), re, im);
      vx_fft_inverse(re, im, out);
      const auto y = read(out);
      for (vx_fft::u32 i = 0; i < n; ++i) ASSERT_NEAR(y[i], (*x)[i], 1e-5f) << n << " sample " << i;
    }
  }
}

TEST(FftKernel, InitIgnoresSizesThatAreNotPowersOfTwo) {
  vx_fft_init(256);
  vx_fft_init(1000);
  vx_fft_init(0);
  EXPECT_EQ(vx_fft_get_size(), 256u);
}

TEST(FftKernel, MagnitudeAndPhaseRoundTripWithAConjugateSymmetricSpectrum) {
  constexpr vx_fft::u32 n = 128;
  vx_fft_init(n);
  const Spectrum s = forward(noise(n, 7), n);
  ArrayHeader* mags = vx_fft_allocate_f32(n / 2);
  ArrayHeader* phases = vx_fft_allocate_f32(n / 2);
  ArrayHeader* onlyMags = vx_fft_allocate_f32(n / 2);
  vx_fft_get_magnitude_and_phase(array(s.re), array(s.im), mags, phases);
  vx_fft_get_magnitude(array(s.re), array(s.im), onlyMags);
  const auto m = read(mags), p = read(phases);
  // Exact equality is fair because both functions evaluate the same square-root expression on the
  // same bins.
  EXPECT_EQ(read(onlyMags), m);
  for (vx_fft::u32 k = 0; k < n / 2; ++k) {
    EXPECT_NEAR(m[k], std::hypot(s.re[k], s.im[k]), 1e-5f * (1 + m[k]));
    EXPECT_NEAR(p[k], std::atan2(s.im[k], s.re[k]), 1e-6f);
  }
  ArrayHeader* re = vx_fft_allocate_f32(n);
  ArrayHeader* im = vx_fft_allocate_f32(n);
  vx_fft_from_magnitude_and_phase(mags, phases, re, im);
  const auto r = read(re), i = read(im);
  EXPECT_EQ(r[n / 2], 0.0f);
  EXPECT_EQ(i[n / 2], 0.0f);
  for (vx_fft::u32 k = 1; k < n / 2; ++k) {
    EXPECT_NEAR(r[k], s.re[k], 1e-4f);
    EXPECT_NEAR(i[k], s.im[k], 1e-4f);
    // Mirrored bins are copies, so they match exactly, unlike the values recomputed from magnitude
    // and phase above.
    EXPECT_EQ(r[n - k], r[k]);
    EXPECT_EQ(i[n - k], -i[k]);
  }
}

TEST(FftKernel, Atan2FollowsTheSignConventions) {
  // Size 2 leaves a single bin, so each case tests one phase. The -0.0f entries need the sign bit:
  // (-1, -0) must give -pi where (-1, 0) gives pi.
  vx_fft_init(2);
  struct Case {
    float re, im, phase;
  } cases[] = {{1, 0, 0}, {-1, 0, float(M_PI)}, {-1, -0.0f, float(-M_PI)}, {0, 1, float(M_PI / 2)},
               {0, -1, float(-M_PI / 2)}, {-0.0f, 0, float(M_PI)}, {3, 4, std::atan2(4.0f, 3.0f)},
               {-2, -5, std::atan2(-5.0f, -2.0f)}};
  for (const Case& c : cases) {
    ArrayHeader* m = vx_fft_allocate_f32(1);
    ArrayHeader* p = vx_fft_allocate_f32(1);
    vx_fft_get_magnitude_and_phase(array({c.re, 0}), array({c.im, 0}), m, p);
    EXPECT_FLOAT_EQ(read(p)[0], c.phase) << c.re << "," << c.im;
  }
}

TEST(FftKernel, HannWindowIsZeroAtTheEndsAndPeaksBetweenTheMiddleSamples) {
  // 2048 reads the kept table, while 1000, not a power of two, evaluates the formula for each
  // sample.
  for (std::size_t length : {2048u, 1000u}) {
    ArrayHeader* out = vx_fft_allocate_f32(static_cast<vx_fft::u32>(length));
    vx_fft_apply_hann_window(array(std::vector<float>(length, 1.0f)), out);
    const auto w = read(out);
    EXPECT_FLOAT_EQ(w.front(), 0.0f);
    EXPECT_NEAR(w.back(), 0.0f, 1e-7f);
    for (std::size_t i = 0; i < length; i += 97) {
      EXPECT_NEAR(w[i], 0.5 * (1 - std::cos(2 * M_PI * i / (length - 1))), 1e-7) << i;
    }
    if (length == 2048) {
      // The peak falls at 2047 / 2 = 1023.5, between two samples, so both neighbours are equal and
      // just below 1.
      EXPECT_LT(w[1023], 1.0f);
      EXPECT_LT(w[1024], 1.0f);
      EXPECT_FLOAT_EQ(w[1023], w[1024]);
    }
  }
}

TEST(FftKernel, FaultsAreReportedWithTheRuntimeMessages) {
  vx_fft_init(16);
  vx_fft_forward(nullptr, vx_fft_allocate_f32(16), vx_fft_allocate_f32(16));
  EXPECT_EQ(std::u16string(vx_fft::lastAbortMessage()), u"Unexpected 'null' (not assigned or failed cast)");
  vx_fft_forward(vx_fft_allocate_f32(16), vx_fft_allocate_f32(8), vx_fft_allocate_f32(16));
  EXPECT_EQ(std::u16string(vx_fft::lastAbortMessage()), u"Invalid length");
  // Over the limit of 2^28 elements, this fails the length check; 2^27 passes it, but its 512 MiB
  // do not fit the 64 MiB arena.
  EXPECT_EQ(vx_fft_allocate_f32(0x7fffffffu), nullptr);
  EXPECT_EQ(std::u16string(vx_fft::lastAbortMessage()), u"Invalid length");
  EXPECT_EQ(vx_fft_allocate_f32(1u << 27), nullptr);  // beyond the arena
  EXPECT_EQ(std::u16string(vx_fft::lastAbortMessage()), u"Allocation too large");
}

}  // namespace

namespace {

TEST(FftKernel, ReduceFrameWithNothingToRemoveGivesTheTwiceWindowedFrame) {
  constexpr vx_fft::u32 n = 1024;
  vx_fft_init(n);
  std::vector<float> x(n);
  for (vx_fft::u32 i = 0; i < n; ++i) x[i] = 0.5f * std::sin(2 * M_PI * 7 * i / n) + 0.25f * std::cos(2 * M_PI * 40 * i / n);
  ArrayHeader* out = vx_fft_allocate_f32(n);
  // With nothing subtracted and a floor of 0, cleaned equals m, and m * 0.7 + m * 0.3 is m again,
  // so the smoothing share has no effect and the gain is 1.
  vx_fft_reduce_frame(array(x), array(std::vector<float>(n / 2, 0.0f)), array(std::vector<float>(n / 2, 0.0f)), 0.3f, out);
  const auto y = read(out);
  for (vx_fft::u32 i = 0; i < n; ++i) {
    const double w = 0.5 * (1 - std::cos(2 * M_PI * i / (n - 1)));
    ASSERT_NEAR(y[i], x[i] * w * w, 2e-5) << i;
  }
}

TEST(FftKernel, ReduceFrameScalesEachBinToItsCleanedMagnitude) {
  constexpr vx_fft::u32 n = 256;
  vx_fft_init(n);
  std::vector<float> x(n);
  for (vx_fft::u32 i = 0; i < n; ++i) x[i] = std::sin(2 * M_PI * 16 * i / n);
  // Removing everything down to a floor of 0 leaves the smoothing share: 0.25 of the frame.
  ArrayHeader* out = vx_fft_allocate_f32(n);
  vx_fft_reduce_frame(array(x), array(std::vector<float>(n / 2, 1e6f)), array(std::vector<float>(n / 2, 0.0f)), 0.25f, out);
  const auto y = read(out);
  for (vx_fft::u32 i = 0; i < n; ++i) {
    const double w = 0.5 * (1 - std::cos(2 * M_PI * i / (n - 1)));
    ASSERT_NEAR(y[i], 0.25 * x[i] * w * w, 1e-3) << i;
  }
}

}  // namespace
