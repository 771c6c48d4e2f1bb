// Pieces of a long file's sound decoded natively, against the system's ffmpeg decoding the whole file (its
// fixtures are made and read back with the system's ffmpeg), and the plug-in the page reaches them through.
#include "media/sound_pieces.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "channel_fixture.hpp"

namespace vexmoor {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

// The whole file decoded by the system's ffmpeg at `rate`, interleaved floats.
std::vector<float> wholeDecode(const fs::path& file, int rate) {
  const std::string bytes = run("ffmpeg -v error -nostdin -i '" + file.string() + "' -ar " + std::to_string(rate) + " -f f32le -");
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

class SoundPieces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder("sound-pieces");
    // 30 s of a 440 Hz sine, stereo MP3 and Vorbis at 44.1 kHz (as a long file of a user's would be, shorter):
    // the codecs the web view decodes for no script.
    mp3 = folder->path / "sine.mp3";
    ogg = folder->path / "sine.ogg";
    for (const auto& [file, codec] : {std::pair{mp3, "libmp3lame -b:a 128k"}, std::pair{ogg, "libvorbis -q:a 4"}})
      run("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=30 -ac 2 -c:a " +
          std::string(codec) + " '" + file.string() + "' 2>&1");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  static TempFolder* folder;
  static fs::path mp3, ogg;
};
TempFolder* SoundPieces::folder = nullptr;
fs::path SoundPieces::mp3, SoundPieces::ogg;

double largestDifference(const std::vector<float>& piece, const std::vector<float>& whole, size_t from) {
  double most = 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const float expected = from + i < whole.size() ? whole[from + i] : 0.0f;
    most = std::max(most, static_cast<double>(std::fabs(piece[i] - expected)));
  }
  return most;
}

TEST_F(SoundPieces, PiecesOfMp3AndVorbisAreTheWholeDecodeSampleForSampleInOrderAfterAJumpAndAtEitherRate) {
  for (const auto& [source, rate] : {std::pair{mp3, 48000}, std::pair{mp3, 44100}, std::pair{ogg, 48000}}) {
    SCOPED_TRACE(source.filename().string() + " at " + std::to_string(rate));
    ASSERT_TRUE(fs::exists(source));
    const std::vector<float> whole = wholeDecode(source, rate);
    ASSERT_GT(whole.size(), static_cast<size_t>(29 * rate * 2));
    const FileHandle file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    media::PieceDecoder decoder;
    ASSERT_EQ(decoder.open(file.get(), 0), "");
    EXPECT_EQ(decoder.channels(), 2);
    EXPECT_EQ(decoder.sourceRate(), 44100);
    EXPECT_NEAR(decoder.duration(), 30, 0.1);
    const int64_t piece = 10 * rate;
    std::vector<float> out(static_cast<size_t>(piece) * 2);
    // 10 s pieces one after another, from a jump into the middle: one seek, and every seam (a sample
    // shifted by one would differ by 0.007 on this sine) where the whole decode has it.
    for (int64_t first : {int64_t{5} * rate, 15 * int64_t{rate}}) {
      ASSERT_EQ(decoder.decode(first, piece, rate, out.data()), "");
      EXPECT_LT(largestDifference(out, whole, static_cast<size_t>(first) * 2), 1e-6) << "piece at " << first;
    }
    EXPECT_EQ(decoder.seeks(), 1);
    // A jump back, onto frames that are no multiple of anything, and a piece that runs past the end.
    for (const int64_t first : {int64_t{3} * rate + 12345, int64_t{25} * rate + 7}) {
      ASSERT_EQ(decoder.decode(first, piece, rate, out.data()), "");
      EXPECT_LT(largestDifference(out, whole, static_cast<size_t>(first) * 2), 1e-6) << "piece at " << first;
    }
    EXPECT_EQ(decoder.seeks(), 3);
    // Wholly past the end: silence.
    ASSERT_EQ(decoder.decode(40 * int64_t{rate}, rate, rate, out.data()), "");
    EXPECT_EQ(largestDifference(std::vector<float>(out.begin(), out.begin() + 2 * rate), {}, 0), 0);
  }
}

TEST_F(SoundPieces, ThePluginOpensChosenFilesOnlyAndChecksEveryPartOfAPiecesAddress) {
  auto picks = std::make_shared<InputPicks>();
  auto uploads = std::make_shared<UploadRoutes>("vexmoor://localhost");
  auto plugin = std::make_shared<SoundPiecesPlugin>(picks, uploads);
  testing::Channel channel;
  channel.router.registerModule("sound", plugin);
  const auto size = static_cast<int64_t>(fs::file_size(mp3));
  const FileHandle reading(::open(mp3.c_str(), O_RDONLY | O_CLOEXEC));
  const Json file = {{"name", "sine.mp3"}, {"size", size}, {"sample", InputPicks::sampleDigest(reading.get(), size)}};

  // Not chosen yet: refused; then chosen through the file input.
  EXPECT_EQ(channel.call("plugin:sound|open", {{"file", file}})["ok"], false);
  for (const Json& bad : {Json{{"path", mp3.string()}}, Json{{"file", file}, {"stream", -1}}, Json{{"file", "sine.mp3"}}})
    EXPECT_EQ(channel.call("plugin:sound|open", bad)["ok"], false) << bad.dump();
  picks->add(mp3);
  EXPECT_EQ(channel.call("plugin:sound|open", {{"file", file}, {"stream", 1}})["ok"], false);  // no second stream
  const Json opened = channel.call("plugin:sound|open", {{"file", file}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const Json& session = opened["value"];
  EXPECT_EQ(session["channels"], 2);
  EXPECT_EQ(session["sampleRate"], 44100);
  const std::string upload = session["upload"];

  const auto post = [&](const std::string& url) {
    platform::SchemeUpload request;
    request.url = url;
    request.method = "POST";
    request.length = 0;
    request.read = [](uint8_t*, size_t) -> std::optional<size_t> { return 0; };
    return uploads->answer(request);
  };
  const SchemeResponse piece = post(upload + "/piece/480000/4800/48000");
  ASSERT_EQ(piece.status, 200) << piece.body;
  EXPECT_EQ(piece.body.size(), 4800u * 2 * sizeof(float));
  const std::string other = "vexmoor://localhost/sound/" + std::to_string(session["session"].get<int>()) + "/" +
                            std::string(64, '0') + "/piece/0/4800/48000";
  const struct {
    std::string url;
    int status;
  } refusals[] = {{other, 403},
                  {"vexmoor://localhost/sound/99/x/piece/0/4800/48000", 403},
                  {upload + "/piece/0/0/48000", 422},
                  {upload + "/piece/0/4800/100", 422},
                  {upload + "/piece/-1/4800/48000", 422},
                  {upload + "/piece/0/99999999/48000", 422},
                  {upload + "/piece/0/4800", 404},
                  {upload + "/frame/0", 404}};
  for (const auto& r : refusals) EXPECT_EQ(post(r.url).status, r.status) << r.url;

  EXPECT_EQ(channel.call("plugin:sound|close", {{"session", session["session"]}})["ok"], true);
  EXPECT_EQ(post(upload + "/piece/0/4800/48000").status, 403);
}

}  // namespace
}  // namespace vexmoor
