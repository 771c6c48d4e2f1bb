// The shell's native in-between frames: the kernel's work shared between threads gives the kernel's
// own field and pixels, so the frames are as close to the true middle frame as the page's; and the
// plug-in that carries them checks everything the page sends.
#include "media/frame_interpolation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "channel_fixture.hpp"
#include "flow/flow.hpp"
#include "media/interpolation_plugin.hpp"

namespace vexmoor::testing {
namespace {

using Frame = std::vector<uint8_t>;

// The interpolation tests' picture moved by (dx, dy), stored as a Uint8ClampedArray stores it
// (clamped, rounded to nearest with ties to even).
Frame pattern(int w, int h, double dx, double dy) {
  Frame f(static_cast<size_t>(w) * h * 4);
  const auto store = [](double v) -> uint8_t {
    return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(std::nearbyint(v));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = x - dx;
      const double v = y - dy;
      const double g =
          128 + 60 * std::sin(u * 0.21 + std::sin(v * 0.13) * 3) + 50 * std::sin(v * 0.17 + std::sin(u * 0.11) * 2);
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = store(g);
      p[1] = store(255 - g);
      p[2] = static_cast<uint8_t>(static_cast<int64_t>(u * v) & 255);
      p[3] = 255;
    }
  return f;
}

// PSNR of the colour channels against the truth, over the pixels `margin` or more from the edges.
double psnr(const uint8_t* got, const Frame& truth, int w, int h, int margin) {
  double sum = 0;
  int64_t n = 0;
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d =
            double(got[(static_cast<size_t>(y) * w + x) * 4 + c]) - truth[(static_cast<size_t>(y) * w + x) * 4 + c];
        sum += d * d;
        ++n;
      }
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

struct Quality {
  const char* name;
  int block, radius, levels;
};
// The page's three qualities.
constexpr Quality kQualities[] = {{"low", 16, 16, 2}, {"medium", 8, 24, 3}, {"high", 8, 32, 4}};

TEST(FrameInterpolation, ThreadsGiveTheKernelsFieldAndFramesAndItsDistanceToTheTrueMiddle) {
  // The browser tests' size, and one whose edges cut blocks and rows of parts.
  for (const auto& [w, h] : {std::pair{160, 96}, std::pair{333, 187}}) {
    const Frame a = pattern(w, h, 0, 0);
    const Frame b = pattern(w, h, 4, -2);
    const Frame middle = pattern(w, h, 2, -1);
    for (const Quality& q : kQualities) {
      SCOPED_TRACE(std::string(q.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      // The kernel as the page's worker runs it.
      std::vector<uint8_t> scratch(static_cast<size_t>(vx_flow_scratch_bytes(w, h, q.block, q.levels)));
      const int fw = (w + q.block - 1) / q.block;
      const int fh = (h + q.block - 1) / q.block;
      std::vector<float> field(static_cast<size_t>(fw) * fh * 2);
      vx_flow_field(a.data(), b.data(), w, h, q.block, q.radius, q.levels, field.data(), scratch.data());
      Frame kernelMiddle(a.size());
      vx_flow_warp(a.data(), b.data(), w, h, field.data(), fw, fh, q.block, 0.5, kernelMiddle.data());

      media::RowPool pool(5);
      media::FrameInterpolator interpolator({w, h, q.block, q.radius, q.levels});
      ASSERT_EQ(interpolator.frameBytes(), a.size());
      std::copy(a.begin(), a.end(), interpolator.pair());
      std::copy(b.begin(), b.end(), interpolator.pair() + a.size());
      interpolator.computeField(pool);
      EXPECT_EQ(interpolator.field(), field);
      Frame out(a.size());
      for (const double t : {0.0, 0.25, 0.5, 1.0}) {
        Frame kernel(a.size());
        vx_flow_warp(a.data(), b.data(), w, h, field.data(), fw, fh, q.block, t, kernel.data());
        interpolator.warp(pool, t, out.data());
        EXPECT_EQ(out, kernel) << "t " << t;
      }
      // A new pair in the same buffers: the field follows it.
      std::copy(b.begin(), b.end(), interpolator.pair());
      std::copy(a.begin(), a.end(), interpolator.pair() + a.size());
      interpolator.computeField(pool);
      vx_flow_field(b.data(), a.data(), w, h, q.block, q.radius, q.levels, field.data(), scratch.data());
      EXPECT_EQ(interpolator.field(), field);

      // The moved frames come closer to the true middle than a cross-fade of the two does (the
      // four-level pyramid of "high" is too deep for frames this small, at the kernel's and here).
      if (q.levels > 3) continue;
      Frame fade(a.size());
      for (size_t i = 0; i < a.size(); ++i) fade[i] = static_cast<uint8_t>((a[i] + b[i] + 1) / 2);
      EXPECT_GT(psnr(kernelMiddle.data(), middle, w, h, q.block), psnr(fade.data(), middle, w, h, q.block) + 3);
    }
  }
}

TEST(FrameInterpolation, ThePoolRunsEveryPartOnceAndOneThreadServesAlone) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    media::RowPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (const int parts : {0, 1, 7, 1000}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(parts));
      pool.run(parts, [&](int part) { seen[static_cast<size_t>(part)].fetch_add(1); });
      for (const auto& s : seen) ASSERT_EQ(s.load(), 1) << threads << " threads, " << parts << " parts";
    }
    // Short pieces of work one after another, each over its own counts: a thread that wakes late
    // for one never runs a part of the next with the last one's work.
    for (int round = 0; round < 2000; ++round) {
      std::vector<int> seen(3, 0);
      pool.run(3, [&](int part) { ++seen[static_cast<size_t>(part)]; });
      ASSERT_EQ(seen, std::vector<int>(3, 1)) << threads << " threads, round " << round;
    }
  }
}

// The plug-in as the page drives it: sessions through the channel, frames through the local scheme.
class InterpolationSessions : public ::testing::Test {
 protected:
  InterpolationSessions() {
    plugin = std::make_shared<InterpolationPlugin>(uploads, 4);
    channel.router.registerModule("interpolation", plugin);
  }
  Json call(const std::string& command, const Json& args) {
    return channel.call("plugin:interpolation|" + command, args);
  }
  SchemeResponse post(const std::string& url, std::span<const uint8_t> body) {
    const std::vector<uint8_t> bytes(body.begin(), body.end());
    platform::SchemeUpload upload;
    upload.url = url;
    upload.method = "POST";
    upload.origin = "vexmoor://localhost";
    upload.pageUrl = "vexmoor://localhost/index.html";
    upload.length = static_cast<int64_t>(bytes.size());
    upload.read = [bytes](uint8_t* into, size_t capacity) -> std::optional<size_t> {
      if (bytes.size() > capacity) return std::nullopt;
      std::copy(bytes.begin(), bytes.end(), into);
      return bytes.size();
    };
    return uploads->answer(upload);
  }
  std::string refused(const std::string& url, std::span<const uint8_t> body = {}) {
    const SchemeResponse r = post(url, body);
    return std::to_string(r.status) + " " + r.body;
  }

  Channel channel;
  std::shared_ptr<UploadRoutes> uploads = std::make_shared<UploadRoutes>("vexmoor://localhost");
  std::shared_ptr<InterpolationPlugin> plugin;
};

TEST_F(InterpolationSessions, RefuseSettingsOutsideTheirBounds) {
  const Json good = {{"width", 64}, {"height", 32}, {"block", 8}, {"radius", 24}, {"levels", 3}};
  const auto with = [&](const char* key, const Json& value) {
    Json args = good;
    if (value.is_null())
      args.erase(key);
    else
      args[key] = value;
    return args;
  };
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {with("width", nullptr), "width must be a whole number 1 … 8192"},
      {with("width", 0), "width must be a whole number 1 … 8192"},
      {with("width", 8193), "width must be a whole number 1 … 8192"},
      {with("width", 64.5), "width must be a whole number 1 … 8192"},
      {with("height", "32"), "height must be a whole number 1 … 8192"},
      {with("height", int64_t{1} << 33), "height must be a whole number 1 … 8192"},
      {with("block", 1), "block must be a whole number 2 … 64"},
      {with("radius", -1), "radius must be a whole number 0 … 64"},
      {with("levels", 9), "levels must be a whole number 1 … 8"},
      {Json::array({64, 32}), "width must be a whole number 1 … 8192"},
      {{{"width", 8192}, {"height", 4321}, {"block", 8}, {"radius", 24}, {"levels", 3}},
       "the frame size must be 1 … 8192 pixels a side and at most 8192 × 4320 pixels"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("open", c.args), error(c.error)) << c.args.dump();
  EXPECT_EQ(call("close", {{"session", 1}}), error("no such session"));
  EXPECT_EQ(call("close", {{"session", "1"}}), error("session must be a session's number"));
  // Sessions are bounded; closing one makes room.
  std::vector<int> open;
  for (size_t i = 0; i < kMaxInterpolationSessions; ++i) {
    const Json opened = call("open", good);
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_EQ(opened["value"]["frameBytes"], 64 * 32 * 4);
    open.push_back(opened["value"]["session"]);
  }
  EXPECT_EQ(call("open", good), error("too many interpolation sessions open"));
  EXPECT_EQ(call("close", {{"session", open[0]}}), ok(nullptr));
  EXPECT_EQ(call("open", good)["ok"], true);
}

TEST_F(InterpolationSessions, CarryThePairInAndTheKernelsFramesOut) {
  const int w = 160;
  const int h = 96;
  const Frame a = pattern(w, h, 0, 0);
  const Frame b = pattern(w, h, 4, -2);
  Frame pair(a);
  pair.insert(pair.end(), b.begin(), b.end());
  const Json opened = call("open", {{"width", w}, {"height", h}, {"block", 16}, {"radius", 16}, {"levels", 2}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const std::string upload = opened["value"]["upload"];
  const std::string prefix =
      "vexmoor://localhost/interpolation/" + std::to_string(opened["value"]["session"].get<int>()) + "/";
  ASSERT_EQ(upload.substr(0, prefix.size()), prefix);
  const std::string token = upload.substr(prefix.size());
  EXPECT_EQ(token.size(), 64u);

  // Addresses not the session's, and requests it does not take.
  const std::string noSession = "403 refused: not an interpolation session's address";
  EXPECT_EQ(refused(prefix + std::string(64, '0') + "/pair", pair), noSession);
  EXPECT_EQ(refused("vexmoor://localhost/interpolation/99/" + token + "/pair", pair), noSession);
  EXPECT_EQ(refused("vexmoor://localhost/interpolation/x1/" + token + "/pair", pair), noSession);
  EXPECT_EQ(refused(prefix + "pair", pair), noSession);
  EXPECT_EQ(refused(upload + "/frame/0.5"), "409 no pair of frames is held");
  EXPECT_EQ(refused(upload + "/pair", std::span(pair).first(pair.size() - 1)),
            "422 a pair of 122879 bytes where 122880 were expected");
  Frame longer(pair);
  longer.push_back(0);
  EXPECT_EQ(refused(upload + "/pair", longer),
            "422 a pair of more than 122880 bytes, or one that could not be read whole");
  EXPECT_EQ(refused(upload + "/fields"), "404 no such interpolation request");

  const SchemeResponse held = post(upload + "/pair", pair);
  ASSERT_EQ(held.status, 200) << held.body;
  for (const char* t : {"1.5", "-0", "nan", "0x1", "1e-1", "", "0.5/1"})
    EXPECT_EQ(refused(upload + "/frame/" + t), "422 the frame's fraction must be a decimal number 0 … 1") << t;
  EXPECT_EQ(refused(upload + "/frame/0.5", a), "422 a frame's request carries no body");

  // The frames are the kernel's.
  std::vector<uint8_t> scratch(static_cast<size_t>(vx_flow_scratch_bytes(w, h, 16, 2)));
  std::vector<float> field(10 * 6 * 2);
  vx_flow_field(a.data(), b.data(), w, h, 16, 16, 2, field.data(), scratch.data());
  ASSERT_EQ(held.body.size(), field.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(held.body.data(), field.data(), held.body.size()), 0);
  for (const double t : {0.25, 0.5, 1.0}) {
    Frame kernel(a.size());
    vx_flow_warp(a.data(), b.data(), w, h, field.data(), 10, 6, 16, t, kernel.data());
    std::string text = std::to_string(t);
    const SchemeResponse frame = post(upload + "/frame/" + text.substr(0, text.find_last_not_of('0') + 1), {});
    ASSERT_EQ(frame.status, 200) << frame.body;
    EXPECT_EQ(frame.contentType, "application/octet-stream");
    EXPECT_EQ(Frame(frame.body.begin(), frame.body.end()), kernel) << t;
  }
  // A pair cut short leaves no pair held: no frame of the one before is answered in its place.
  EXPECT_EQ(post(upload + "/pair", std::span(pair).first(100)).status, 422);
  EXPECT_EQ(refused(upload + "/frame/0.5"), "409 no pair of frames is held");
  // Once closed, the address is refused.
  EXPECT_EQ(call("close", {{"session", opened["value"]["session"]}}), ok(nullptr));
  EXPECT_EQ(refused(upload + "/pair", pair), noSession);
}

}  // namespace
}  // namespace vexmoor::testing
