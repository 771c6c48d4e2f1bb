/*
 * Checks the beat detection helpers natively with inputs small enough to work out by hand. Each
 * test first resets the shared allocator, then copies its input into module memory, calls the
 * kernel and compares the results. Pointers from one test therefore must not be used in another.
 */
#include "beats/beats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The returned block belongs to the bump allocator and stays valid until the next reset.
float* array(const std::vector<float>& values) {
  float* a = vx_beats_allocate_f32(static_cast<vx_beats::u32>(values.size()));
  for (std::size_t i = 0; i < values.size(); i++) a[i] = values[i];
  return a;
}

TEST(BeatsKernel, RmsEnergyDividesByTheWholeWindowAtTheEnd) {
  vx_beats_reset_allocator();
  float* samples = array({1, 1, 1, 1, 2, 2});
  float* out = vx_beats_allocate_f32(3);
  vx_beats_compute_rms_energies(samples, 6, 4, 2, out, 3);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  // Frame 1 covers samples 2 to 5, whose squares are 1 + 1 + 4 + 4 = 10.
  EXPECT_FLOAT_EQ(out[1], std::sqrt(10.0f / 4));
  EXPECT_FLOAT_EQ(out[2], std::sqrt(8.0f / 4));  // two samples left, still over 4
}

TEST(BeatsKernel, SmoothingClampsIndicesAtTheEnds) {
  vx_beats_reset_allocator();
  float* in = array({5, 0, 0, 0, 10});
  float* out = vx_beats_allocate_f32(5);
  vx_beats_smooth_array(in, out, 5, 3);
  EXPECT_FLOAT_EQ(out[0], 10.0f / 3);  // 5, 5, 0
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[4], 20.0f / 3);  // 0, 10, 10
}

TEST(BeatsKernel, StatisticsOfOddEvenAndEmptyLists) {
  vx_beats_reset_allocator();
  float* odd = array({3, 1, 2});
  float* even = array({4, 1, 3, 2});
  EXPECT_DOUBLE_EQ(vx_beats_calculate_median(odd, 3), 2);
  EXPECT_DOUBLE_EQ(vx_beats_calculate_median(even, 4), 2.5);
  // With a count of 0 the pointer is never read.
  EXPECT_DOUBLE_EQ(vx_beats_calculate_median(odd, 0), 0);
  EXPECT_DOUBLE_EQ(vx_beats_calculate_mean(even, 4), 2.5);
  EXPECT_DOUBLE_EQ(vx_beats_calculate_mean(even, 0), 0);
  // Squared distances from the mean 2.5 are 2.25, 0.25, 0.25 and 2.25; their sum 5 over 4 values
  // gives 1.25.
  EXPECT_DOUBLE_EQ(vx_beats_calculate_std_dev(even, 4), std::sqrt(1.25));
  // The median sorts a copy: the input keeps its order.
  EXPECT_FLOAT_EQ(odd[0], 3.0f);
}

TEST(BeatsKernel, ThresholdAtDefaultSensitivityIsOneAndAQuarterTimesMedianAndMeanAveraged) {
  vx_beats_reset_allocator();
  float* energies = array({0, 0, 0, 4});
  float* out = vx_beats_allocate_f32(4);
  // Sensitivity 0.5 gives (0 + (1 - 0) * 0.5) * (1.5 - 0.25) = 0.625 for every frame.
  vx_beats_calculate_adaptive_threshold(energies, 4, 0.5, 50, out);
  // Every window holds all four values: median 0, mean 1.
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(out[i], 1.25f * 0.5f);
}

TEST(BeatsKernel, PeaksNeedASharpRiseAboveTheThresholdAndTheMinimumSpacing) {
  vx_beats_reset_allocator();
  //                       0  1  2  3  4  5  6  7  8  9
  float* energies = array({0, 5, 0, 5, 0, 0, 5, 5, 0, 0});
  float* thresholds = array({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  vx_beats::i32* out = vx_beats_allocate_i32(10);
  // Frame 3 passes the height checks, but 3 - 1 = 2 is below the spacing of 3. Frame 7 does not
  // rise over frame 6.
  const auto count = vx_beats_find_peaks(energies, thresholds, 10, 3, out);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(out[0], 1);  // frame 3 is too close to it
  EXPECT_EQ(out[1], 6);  // a plateau counts at its first frame
}

}  // namespace
