// The export's native encoder: synthetic frames and a tone in, a file out, read back with ffprobe (codec,
// size, rate, frames, bit rate, sound, colours); failures and cancelled exports leave no file under the
// chosen name; and the plug-in's export job as the page drives it, frames as bytes beside the call or as
// request bodies on the local scheme (taken only with the job's token), the file written where the save
// dialog chose.
#include "media/native_export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "assets/text.hpp"
#include "media/media_plugin.hpp"
#include "tests/channel_fixture.hpp"

using namespace vexmoor;
using namespace vexmoor::testing;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

Json ffprobe(const fs::path& path) {
  return Json::parse(run("ffprobe -v error -count_frames -show_streams -show_format -of json '" + path.string() +
                         "' 2>/dev/null"),
                     nullptr, false);
}

const Json* streamOf(const Json& info, const std::string& type) {
  if (!info.is_object() || !info.contains("streams")) return nullptr;
  for (const auto& s : info["streams"])
    if (s["codec_type"] == type) return &s;
  return nullptr;
}

// Frame n of a moving picture: a gradient that slides, with noise where `noisy` (so a rate is needed).
void paint(std::vector<uint8_t>& rgba, int width, int height, int n, bool noisy, std::mt19937& random) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      const uint8_t grain = noisy ? static_cast<uint8_t>(random() & 63) : 0;
      p[0] = static_cast<uint8_t>((x + n * 4) & 255) ^ grain;
      p[1] = static_cast<uint8_t>((y * 2 + n) & 255);
      p[2] = static_cast<uint8_t>(((x + y) / 2) & 255) ^ grain;
      p[3] = 255;
    }
}

// Feeds `seconds` of frames and a 440 Hz tone in pieces of 1/10 s, as the page does.
media::Outcome feed(media::ExportEncoder& encoder, const media::ExportSettings& s, double seconds, bool noisy = false) {
  std::vector<uint8_t> rgba(encoder.frameBytes());
  std::mt19937 random(7);
  const int frames = static_cast<int>(std::lround(seconds * s.frameRate));
  const int piece = s.sampleRate / 10;
  std::vector<float> sound(static_cast<size_t>(piece) * s.channels);
  int64_t sample = 0;
  for (int n = 0; n < frames; ++n) {
    paint(rgba, s.width, s.height, n, noisy, random);
    if (auto o = encoder.addFrame(rgba.data(), rgba.size()); !o.ok) return o;
    while (!s.audioCodec.empty() && sample < static_cast<int64_t>((n + 1) / s.frameRate * s.sampleRate)) {
      for (int i = 0; i < piece; ++i, ++sample)
        for (int c = 0; c < s.channels; ++c)
          sound[static_cast<size_t>(i) * s.channels + c] =
              static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * sample / s.sampleRate));
      if (auto o = encoder.addAudio(sound.data(), piece); !o.ok) return o;
    }
  }
  return media::Outcome{true, false, {}};
}

class NativeExport : public ::testing::Test {
 protected:
  NativeExport() : tmp("native-export") {}
  TempFolder tmp;
};

struct Case {
  const char* format;
  const char* codec;
  const char* audio;
  int bitDepth;
  const char* videoName;  // ffprobe's codec_name
  const char* audioName;
  const char* formatName;  // ffprobe's format_name holds it
};

}  // namespace

TEST_F(NativeExport, WritesEachCodecAndContainerAsChosen) {
  const Case cases[] = {
      {"mp4", "h264", "aac", 16, "h264", "aac", "mp4"},
      {"mp4", "h265", "mp3", 16, "hevc", "mp3", "mp4"},
      {"mov", "h264", "wav", 24, "h264", "pcm_s24le", "mov"},
      {"mov", "prores", "wav", 16, "prores", "pcm_s16le", "mov"},
      {"webm", "vp9", "opus", 16, "vp9", "opus", "webm"},
      {"mp4", "av1", "aac", 16, "av1", "aac", "mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.codec + " " + c.audio);
    media::ExportSettings s;
    s.format = c.format;
    s.codec = c.codec;
    s.width = 320;
    s.height = 180;
    s.frameRate = 25;
    s.quality = 80;
    s.audioCodec = c.audio;
    s.bitDepth = c.bitDepth;
    s.sampleRate = 48000;
    s.audioBitrateKbps = 128;
    const fs::path out = tmp.path / (std::string("out-") + c.codec + "-" + c.audio + "." + c.format);
    std::string error;
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(feed(*encoder, s, 2).ok);
    const media::Outcome finished = encoder->finish();
    ASSERT_TRUE(finished.ok) << finished.error;
    EXPECT_FALSE(fs::exists(encoder->temporaryPath()));
    const Json info = ffprobe(out);
    const Json* v = streamOf(info, "video");
    const Json* a = streamOf(info, "audio");
    ASSERT_TRUE(v && a) << info;
    EXPECT_EQ((*v)["codec_name"], c.videoName);
    EXPECT_EQ((*v)["width"], 320);
    EXPECT_EQ((*v)["height"], 180);
    EXPECT_EQ((*v)["r_frame_rate"], "25/1");
    EXPECT_EQ((*v)["nb_read_frames"], "50");
    EXPECT_EQ((*a)["codec_name"], c.audioName);
    EXPECT_EQ((*a)["sample_rate"], "48000");
    EXPECT_EQ((*a)["channels"], 2);
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find(c.formatName), std::string::npos);
    // The sound lasts as long as the pictures (within a packet or two of the encoder's priming).
    // (WebM gives no stream durations: the file's is the longer of the two.)
    const Json& duration = a->contains("duration") ? (*a)["duration"] : info["format"]["duration"];
    EXPECT_NEAR(std::stod(duration.get<std::string>()), 2.0, 0.1);
  }
}

TEST_F(NativeExport, HoldsTheAskedBitRateAndTheQualityChangesTheFile) {
  // 10 s of a picture with grain at 640x360: the encoder needs all the bits it is given.
  const struct {
    const char* format;
    const char* codec;
    int kbps;
  } rates[] = {{"mp4", "h264", 800}, {"mp4", "h264", 3000}, {"mp4", "h265", 3000}, {"webm", "vp9", 3000}, {"mp4", "av1", 3000}};
  for (const auto& [format, codec, kbps] : rates) {
    SCOPED_TRACE(std::string(codec) + " " + std::to_string(kbps));
    media::ExportSettings s;
    s.format = format;
    s.codec = codec;
    s.width = 640;
    s.height = 360;
    s.frameRate = 30;
    s.bitrateKbps = kbps;
    const fs::path out = tmp.path / ("rate-" + std::string(codec) + std::to_string(kbps) + "." + format);
    std::string error;
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(feed(*encoder, s, 10, true).ok);
    ASSERT_TRUE(encoder->finish().ok);
    // The video's own rate: its packets' bytes over its length (WebM names no stream rate).
    const std::string sizes = run("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + out.string() + "'");
    double bits = 0;
    for (size_t at = 0; at < sizes.size();) {
      const size_t end = sizes.find('\n', at);
      bits += 8 * std::atof(sizes.substr(at, end - at).c_str());
      at = end == std::string::npos ? sizes.size() : end + 1;
    }
    EXPECT_NEAR(bits / 10, kbps * 1000.0, kbps * 150.0);
  }
  // Without a rate the quality decides: 50 makes a smaller file than 100.
  int64_t sizes[2] = {};
  for (const int quality : {50, 100}) {
    media::ExportSettings s;
    s.width = 320;
    s.height = 180;
    s.quality = quality;
    const fs::path out = tmp.path / ("quality-" + std::to_string(quality) + ".mp4");
    std::string error;
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(feed(*encoder, s, 2, true).ok);
    ASSERT_TRUE(encoder->finish().ok);
    sizes[quality == 100] = static_cast<int64_t>(fs::file_size(out));
  }
  EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST_F(NativeExport, AFailedOrAbandonedExportLeavesNoFileAndSaysWhy) {
  media::ExportSettings s;
  s.width = 320;
  s.height = 180;
  s.audioCodec = "aac";
  std::string error;
  // Settings the libraries cannot write are refused in words, before any file is made.
  struct Refused {
    const char* format;
    const char* codec;
    const char* audio;
    int width;
    const char* says;
  } refused[] = {
      {"webm", "h264", "opus", 320, "webm cannot carry h264 video"},
      {"mp4", "h264", "wav", 320, "mp4 cannot carry wav sound"},
      {"avi", "h264", "aac", 320, "the container avi cannot be written"},
      {"mp4", "h264", "aac", 321, "the size 321x180 cannot be encoded"},
      {"mp4", "theora", "aac", 320, "no encoder for theora is installed"},
  };
  for (const Refused& r : refused) {
    media::ExportSettings bad = s;
    bad.format = r.format;
    bad.codec = r.codec;
    bad.audioCodec = r.audio;
    bad.width = r.width;
    EXPECT_FALSE(media::ExportEncoder::open(bad, tmp.path / "refused.out", error));
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));

  const fs::path out = tmp.path / "Clip.mp4";
  {
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    ASSERT_TRUE(feed(*encoder, s, 1).ok);
    EXPECT_TRUE(fs::exists(encoder->temporaryPath()));
    EXPECT_EQ(encoder->temporaryPath().parent_path(), out.parent_path());
    encoder->abandon();
    EXPECT_TRUE(fs::is_empty(tmp.path));
  }
  {
    // A frame of the wrong size fails the export; dropping it unfinished removes what it wrote.
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    std::vector<uint8_t> small(100);
    const media::Outcome o = encoder->addFrame(small.data(), small.size());
    EXPECT_FALSE(o.ok);
    EXPECT_NE(o.error.find("a frame of 100 bytes where 230400 were expected"), std::string::npos) << o.error;
  }
  EXPECT_TRUE(fs::is_empty(tmp.path));
  // A file already under the chosen name stays as it was until an export finishes.
  { std::ofstream(out) << "earlier"; }
  {
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(feed(*encoder, s, 0.5).ok);
  }
  EXPECT_EQ(fs::file_size(out), 7u);
}

TEST_F(NativeExport, KeepsSaturatedColours) {
  // A grey band over a green one (0/254/0), read back as the file is tagged: each within a few levels; as
  // RGBA, and as I420 planes (BT.709, limited range) where the encoder takes 4:2:0, which ProRes does not.
  struct Row {
    const char* format;
    const char* codec;
    bool planes;
  };
  for (const Row& row : {Row{"mp4", "h264", false}, Row{"mp4", "h265", false}, Row{"webm", "vp9", false}, Row{"mov", "prores", false},
                         Row{"mp4", "h264", true}, Row{"webm", "vp9", true}, Row{"mov", "prores", true}}) {
    const std::string codec = row.codec, format = row.format;
    SCOPED_TRACE(codec + (row.planes ? " planes" : ""));
    media::ExportSettings s;
    s.format = format;
    s.codec = codec;
    s.width = 320;
    s.height = 180;
    s.bitrateKbps = codec == "prores" ? 0 : 3000;
    s.planesWanted = row.planes;
    const fs::path out = tmp.path / ("colour-" + codec + (row.planes ? "-planes." : ".") + format);
    std::string error;
    auto encoder = media::ExportEncoder::open(s, out, error);
    ASSERT_TRUE(encoder) << error;
    const bool planes = row.planes && codec != "prores";
    EXPECT_EQ(encoder->takesPlanes(), planes);
    EXPECT_EQ(encoder->frameBytes(), planes ? 320u * 180 * 3 / 2 : 320u * 180 * 4);
    std::vector<uint8_t> frame(encoder->frameBytes());
    if (planes) {
      // Limited-range BT.709 of 0/254/0 (below) and 128/128/128 (above), chroma per 2 × 2 block.
      const auto y = [](double r, double g, double b) { return static_cast<uint8_t>(std::lround(16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255)); };
      const auto u = [](double r, double g, double b) { return static_cast<uint8_t>(std::lround(128 + 224 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556 / 255)); };
      const auto v = [](double r, double g, double b) { return static_cast<uint8_t>(std::lround(128 + 224 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748 / 255)); };
      for (size_t p = 0; p < 320u * 180; ++p) frame[p] = p / 320 >= 90 ? y(0, 254, 0) : y(128, 128, 128);
      for (size_t p = 0; p < 160u * 90; ++p) {
        const bool green = p / 160 >= 45;
        frame[320 * 180 + p] = green ? u(0, 254, 0) : u(128, 128, 128);
        frame[320 * 180 + 160 * 90 + p] = green ? v(0, 254, 0) : v(128, 128, 128);
      }
    } else {
      for (size_t p = 0; p < frame.size() / 4; ++p) {
        const bool green = p / 320 >= 90;
        const uint8_t pixel[4] = {static_cast<uint8_t>(green ? 0 : 128), static_cast<uint8_t>(green ? 254 : 128), static_cast<uint8_t>(green ? 0 : 128), 255};
        std::copy(pixel, pixel + 4, &frame[p * 4]);
      }
    }
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(encoder->addFrame(frame.data(), frame.size()).ok);
    ASSERT_TRUE(encoder->finish().ok);
    const std::string rgb = run("ffmpeg -v error -i '" + out.string() +
                                "' -vf 'select=eq(n\\,5),format=rgb24' -frames:v 1 -f rawvideo - 2>/dev/null");
    ASSERT_EQ(rgb.size(), 320u * 180 * 3);
    const auto at = [&](int x, int y) {
      const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * 320 + x) * 3;
      return std::vector<int>{p[0], p[1], p[2]};
    };
    const auto near = [](const std::vector<int>& got, std::vector<int> want) {
      for (size_t i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 4) return false;
      return true;
    };
    EXPECT_TRUE(near(at(160, 135), {0, 254, 0})) << at(160, 135)[0] << "/" << at(160, 135)[1] << "/" << at(160, 135)[2];
    EXPECT_TRUE(near(at(160, 40), {128, 128, 128})) << at(160, 40)[0] << "/" << at(160, 40)[1] << "/" << at(160, 40)[2];
  }
}

TEST(NativeExportCapabilities, NameWhatTheLibrariesCanWriteInEachContainer) {
  const media::EncoderCapabilities caps = media::encoderCapabilities();
  const auto has = [](const std::vector<std::string>& list, const char* codec) {
    return std::find(list.begin(), list.end(), codec) != list.end();
  };
  // Debian's libraries have all of these; WebM takes neither H.264 nor ProRes, nor AAC.
  for (const char* codec : {"h264", "h265", "vp9", "av1"}) EXPECT_TRUE(has(caps.video.at("mp4"), codec)) << codec;
  EXPECT_TRUE(has(caps.video.at("mov"), "prores"));
  EXPECT_FALSE(has(caps.video.at("webm"), "h264"));
  EXPECT_FALSE(has(caps.video.at("webm"), "prores"));
  EXPECT_TRUE(has(caps.video.at("webm"), "vp9"));
  EXPECT_TRUE(has(caps.audio.at("mov"), "wav"));
  EXPECT_FALSE(has(caps.audio.at("mp4"), "wav"));
  EXPECT_EQ(caps.audio.at("webm"), std::vector<std::string>{"opus"});
}

// The plug-in's export job as the page drives it: frames and sound as bytes beside each call.
class NativeExportJobs : public ::testing::Test {
 protected:
  NativeExportJobs() : tmp("native-export-jobs") {
    plugin = std::make_shared<MediaPlugin>(channel.scope, tmp.path, nullptr, uploads, destinations);
    channel.router.registerModule("media", plugin);
  }
  std::shared_ptr<Reply> send(const std::string& command, const Json& args, std::span<const uint8_t> bytes = {}) {
    auto reply = std::make_shared<Reply>();
    channel.router.dispatch(localMain(), Json{{"cmd", "plugin:media|" + command}, {"args", args}}.dump(),
                            Responder([reply](const Json& r) { reply->set(r); }), bytes);
    return reply;
  }
  Json call(const std::string& command, const Json& args, std::span<const uint8_t> bytes = {}) {
    return send(command, args, bytes)->wait();
  }
  // Every file under the plug-in's private folder.
  size_t filesLeft() {
    size_t n = 0;
    // The folder's own lock, held while the run lasts, is not a job's file.
    for (const auto& e : fs::recursive_directory_iterator(plugin->folder()))
      if (e.is_regular_file() && e.path().filename() != ".lock") ++n;
    return n;
  }

  // A request body POSTed to `url` on the local scheme, as the editor's page sends it.
  SchemeResponse post(const std::string& url, std::span<const uint8_t> body) {
    platform::SchemeUpload upload;
    upload.url = url;
    upload.method = "POST";
    upload.origin = "vexmoor://localhost";
    upload.pageUrl = "vexmoor://localhost/index.html";
    upload.length = static_cast<int64_t>(body.size());
    upload.read = [body](uint8_t* into, size_t capacity) -> std::optional<size_t> {
      if (body.size() > capacity) return std::nullopt;
      std::copy(body.begin(), body.end(), into);
      return body.size();
    };
    return uploads->answer(upload);
  }

  TempFolder tmp;
  Channel channel;
  std::shared_ptr<UploadRoutes> uploads = std::make_shared<UploadRoutes>("vexmoor://localhost");
  std::shared_ptr<ChosenDestinations> destinations = std::make_shared<ChosenDestinations>();
  std::shared_ptr<MediaPlugin> plugin;
};

TEST_F(NativeExportJobs, FramesAndSoundInTheFileReadBackAndCancelLeavesNothing) {
  const Json settings = {{"format", "mp4"}, {"codec", "h264"}, {"width", 160}, {"height", 90}, {"frameRate", 30},
                         {"bitrate", 0},     {"quality", 80},   {"keyframeInterval", 30},
                         {"audio", {{"format", "aac"}, {"bitrate", 128}, {"sampleRate", 48000}, {"channels", 2}, {"bitDepth", 16}}}};
  const Json opened = call("export_open", {{"settings", settings}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const int job = opened["value"]["job"];
  EXPECT_EQ(opened["value"]["frameBytes"], 160 * 90 * 4);
  std::vector<uint8_t> frame(160 * 90 * 4, 128);
  std::vector<float> sound(4800 * 2, 0.25f);
  const auto soundBytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sound.data()), sound.size() * 4);
  // Two pieces on their way at once, as the page sends them; each reply comes once its piece is encoded.
  for (int n = 0; n < 30; n += 2) {
    auto first = send("export_frame", {{"job", job}}, frame);
    auto second = send("export_frame", {{"job", job}}, frame);
    ASSERT_EQ(first->wait()["ok"], true) << first->peek();
    ASSERT_EQ(second->wait()["ok"], true) << second->peek();
    if (n % 6 == 0) {
      ASSERT_EQ(call("export_audio", {{"job", job}}, soundBytes)["ok"], true);
    }
  }
  // As Base64 text, in two pieces; a piece out of order is refused.
  const std::string_view all(reinterpret_cast<const char*>(frame.data()), frame.size());
  ASSERT_EQ(call("export_frame", {{"job", job}, {"data", base64Encode(all.substr(0, 30000))}})["ok"], true);
  EXPECT_EQ(call("export_frame", {{"job", job}, {"data", base64Encode(all.substr(0, 3))}, {"at", 3}})["error"],
            "a piece of a frame out of order: at 3 where 30000 was next");
  const Json rest = call("export_frame", {{"job", job}, {"data", base64Encode(all.substr(30000))}, {"at", 30000}});
  ASSERT_EQ(rest["ok"], true) << rest;
  std::vector<uint8_t> longer(frame.size() + 4);
  EXPECT_EQ(call("export_frame", {{"job", job}}, longer)["error"], "a frame of 57604 bytes where 57600 were expected");
  // The failure stays the export's: later calls say it too, and the partial file is gone.
  EXPECT_EQ(call("export_finish", {{"job", job}})["error"], "a frame of 57604 bytes where 57600 were expected");
  EXPECT_EQ(filesLeft(), 0u);
  call("release", {{"job", job}});

  const Json again = call("export_open", {{"settings", settings}});
  const int second = again["value"]["job"];
  for (int n = 0; n < 31; ++n) ASSERT_EQ(call("export_frame", {{"job", second}}, frame)["ok"], true);
  ASSERT_EQ(call("export_audio", {{"job", second}}, soundBytes)["ok"], true);
  const Json finished = call("export_finish", {{"job", second}});
  ASSERT_EQ(finished["ok"], true) << finished;
  EXPECT_EQ(finished["value"]["mimeType"], "video/mp4");
  const int64_t size = finished["value"]["size"];
  const Json read = call("read", {{"job", second}, {"offset", 0}, {"length", size}});
  const fs::path copy = tmp.path / "read-back.mp4";
  ASSERT_EQ(read["ok"], true) << read;
  {
    std::ofstream file(copy, std::ios::binary);
    file << run("printf %s '" + read["value"].get<std::string>() + "' | base64 -d");
  }
  const Json info = ffprobe(copy);
  ASSERT_TRUE(streamOf(info, "video") && streamOf(info, "audio")) << info;
  EXPECT_EQ((*streamOf(info, "video"))["nb_read_frames"], "31");
  call("release", {{"job", second}});

  // Cancelled midway: the next call says so and no file is left.
  const int third = call("export_open", {{"settings", settings}})["value"]["job"];
  ASSERT_EQ(call("export_frame", {{"job", third}}, frame)["ok"], true);
  call("cancel", {{"job", third}});
  EXPECT_EQ(call("export_frame", {{"job", third}}, frame)["error"], "cancelled");
  EXPECT_EQ(call("export_finish", {{"job", third}})["error"], "cancelled");
  EXPECT_EQ(filesLeft(), 0u);
  call("release", {{"job", third}});

  // A frame cut short at the end fails the export and leaves nothing.
  const int fourth = call("export_open", {{"settings", settings}})["value"]["job"];
  ASSERT_EQ(call("export_frame", {{"job", fourth}}, frame)["ok"], true);
  ASSERT_EQ(call("export_frame", {{"job", fourth}}, std::span<const uint8_t>(frame.data(), 100))["ok"], true);
  EXPECT_EQ(call("export_finish", {{"job", fourth}})["error"], "the last frame came cut short: 100 of 57600 bytes");
  EXPECT_EQ(call("export_frame", {{"job", fourth}, {"data", "AAAA"}})["error"], "cancelled");
  EXPECT_EQ(call("export_finish", {{"job", fourth}})["error"], "cancelled");  // once the encoder has stopped
  EXPECT_EQ(filesLeft(), 0u);

  EXPECT_NE(call("export_open", {{"settings", {{"format", "mp4"}, {"width", "wide"}}}})["error"].get<std::string>().find("settings.width"),
            std::string::npos);
}

TEST_F(NativeExportJobs, UploadsNeedTheJobsTokenAndTheFileGoesWhereTheDialogChose) {
  const Json settings = {{"format", "mp4"}, {"codec", "h264"}, {"width", 160}, {"height", 90}, {"frameRate", 30},
                         {"bitrate", 0},     {"quality", 80},   {"audio", nullptr}};
  EXPECT_EQ(call("export_open", {{"settings", settings}, {"destination", 7}})["error"],
            "no save dialog chose a destination under this id");
  const fs::path chosen = tmp.path / "chosen" / "Clip.mp4";
  fs::create_directories(chosen.parent_path());
  destinations->add(7, chosen);
  const Json opened = call("export_open", {{"settings", settings}, {"destination", 7}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const int job = opened["value"]["job"];
  const std::string upload = opened["value"]["upload"];
  const std::string prefix = "vexmoor://localhost/export/" + std::to_string(job) + "/";
  ASSERT_EQ(upload.substr(0, prefix.size()), prefix);
  const std::string token = upload.substr(prefix.size());
  EXPECT_EQ(token.size(), 64u);
  const Json other = call("export_open", {{"settings", settings}});
  const std::string otherToken = other["value"]["upload"].get<std::string>().substr(prefix.size());
  EXPECT_NE(otherToken, token);
  // The id names the destination once.
  EXPECT_EQ(call("export_open", {{"settings", settings}, {"destination", 7}})["error"],
            "no save dialog chose a destination under this id");

  std::vector<uint8_t> dark(160 * 90 * 4, 16), light(160 * 90 * 4, 235);
  const auto refused = [&](const std::string& url) {
    const SchemeResponse r = post(url, dark);
    return std::to_string(r.status) + " " + r.body;
  };
  EXPECT_EQ(refused(prefix + std::string(64, '0') + "/frame/0"), "403 refused: not an export's upload");
  EXPECT_EQ(refused(prefix + otherToken + "/frame/0"), "403 refused: not an export's upload");
  EXPECT_EQ(refused("vexmoor://localhost/export/99/" + token + "/frame/0"), "403 refused: not an export's upload");
  EXPECT_EQ(refused(prefix + "frame/0"), "403 refused: not an export's upload");
  EXPECT_EQ(refused(upload + "/frame"), "404 no such export upload");
  EXPECT_EQ(post(upload + "/frame/0", std::span<const uint8_t>(dark.data(), 100)).body,
            "a frame of 100 bytes where 57600 were expected");

  // Uploads are encoded in the order they were sent, whichever arrives first: place 1, sent at the same time as
  // place 0, is encoded after it (the frames' order in the file shows it).
  SchemeResponse later;
  std::thread second([&] { later = post(upload + "/frame/1", light); });
  EXPECT_EQ(post(upload + "/frame/0", dark).status, 200);
  second.join();
  EXPECT_EQ(later.status, 200) << later.body;
  EXPECT_EQ(post(upload + "/frame/1", light).body, "this place of the export was sent before");
  for (int n = 2; n < 10; ++n) ASSERT_EQ(post(upload + "/frame/" + std::to_string(n), light).status, 200);
  // Until the file is whole it is a hidden part beside the chosen name.
  EXPECT_TRUE(fs::exists(chosen.parent_path() / ".Clip.mp4.part"));
  EXPECT_FALSE(fs::exists(chosen));

  const Json finished = call("export_finish", {{"job", job}});
  ASSERT_EQ(finished["ok"], true) << finished;
  EXPECT_EQ(finished["value"]["saved"], true);
  EXPECT_EQ(call("read", {{"job", job}, {"offset", 0}, {"length", 16}})["error"], "the job has no result to read");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator()),
            std::vector<fs::path>{chosen});
  EXPECT_EQ((*streamOf(ffprobe(chosen), "video"))["nb_read_frames"], "10");
  // The dark frame first: its luma is the lower.
  const std::string luma = run("ffmpeg -v error -i '" + chosen.string() + "' -frames:v 2 -f rawvideo -pix_fmt gray - 2>/dev/null");
  ASSERT_EQ(luma.size(), 2u * 160 * 90);
  EXPECT_LT(static_cast<uint8_t>(luma[80 * 45]), static_cast<uint8_t>(luma[160 * 90 + 80 * 45]));
  call("release", {{"job", job}});
  call("release", {{"job", other["value"]["job"].get<int>()}});

  // Frames as I420 planes: the job says so and takes frames of their size only.
  Json planar = settings;
  planar["planes"] = true;
  const Json planesJob = call("export_open", {{"settings", planar}});
  ASSERT_EQ(planesJob["ok"], true) << planesJob;
  EXPECT_EQ(planesJob["value"]["frameFormat"], "i420");
  EXPECT_EQ(planesJob["value"]["frameBytes"], 160 * 90 * 3 / 2);
  const std::string planesUpload = planesJob["value"]["upload"];
  EXPECT_EQ(post(planesUpload + "/frame/0", std::span<const uint8_t>(dark.data(), 100)).body, "a frame of 100 bytes where 21600 were expected");
  EXPECT_EQ(post(planesUpload + "/frame/0", dark).status, 422);  // an RGBA frame is too long
  EXPECT_EQ(post(planesUpload + "/frame/0", std::span<const uint8_t>(light.data(), 160 * 90 * 3 / 2)).status, 200);
  call("release", {{"job", planesJob["value"]["job"].get<int>()}});

  // Cancelled: the part goes before the cancel is answered, and what was under the chosen name stays.
  destinations->add(8, chosen);
  const Json again = call("export_open", {{"settings", settings}, {"destination", 8}});
  const std::string third = again["value"]["upload"];
  ASSERT_EQ(post(third + "/frame/0", dark).status, 200);
  EXPECT_TRUE(fs::exists(chosen.parent_path() / ".Clip.mp4.part"));
  call("cancel", {{"job", again["value"]["job"]}});
  EXPECT_EQ(post(third + "/frame/1", dark).body, "cancelled");
  EXPECT_FALSE(fs::exists(chosen.parent_path() / ".Clip.mp4.part"));
  EXPECT_EQ((*streamOf(ffprobe(chosen), "video"))["nb_read_frames"], "10");
}

TEST(ExportUploads, AreTakenFromTheEditorsOwnPagesOnly) {
  const std::vector<std::string> trusted = {"vexmoor://localhost", "http://127.0.0.1:5173"};
  const struct {
    const char* page;
    const char* origin;
    bool taken;
  } cases[] = {
      {"vexmoor://localhost/index.html", "", true},  // the editor's page: same origin, no Origin header
      {"vexmoor://localhost/index.html", "vexmoor://localhost", true},
      {"http://127.0.0.1:5173/tests/fixtures/blank.html", "http://127.0.0.1:5173", true},  // a test server's
      {"vexmoor://localhost/index.html", "https://example.com", false},  // a frame of another origin
      {"https://example.com/", "vexmoor://localhost", false},            // another page
      {"https://example.com/", "", false},
      {"http://127.0.0.1:5174/", "http://127.0.0.1:5174", false},  // another port
      {"vexmoor://localhost/index.html", "null", false},          // a sandboxed frame
  };
  for (const auto& c : cases) {
    platform::SchemeUpload upload;
    upload.url = "vexmoor://localhost/export/1/token/frame/0";
    upload.pageUrl = c.page;
    upload.origin = c.origin;
    EXPECT_EQ(uploadFromTrustedPage(upload, trusted), c.taken) << c.page << " " << c.origin;
  }
}
