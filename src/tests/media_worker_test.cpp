// The media worker: what probing reads, what conversions keep (rates, channel layouts, timing), that a
// conversion can be stopped and cleans up, that input never leads it elsewhere, and the plug-in's jobs as
// the page drives them. Fixtures are made here with the system's ffmpeg and checked with its ffprobe.
#include "media/media_worker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "assets/sha256.hpp"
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

// Makes `name` in `folder` with ffmpeg's lavfi sources; the arguments are the test's own text.
fs::path make(const fs::path& folder, const std::string& name, const std::string& args) {
  const fs::path path = folder / name;
  const std::string command = "ffmpeg -v error -y " + args + " '" + path.string() + "' 2>&1";
  const std::string log = run(command);
  EXPECT_TRUE(fs::exists(path)) << command << "\n" << log;
  return path;
}

Json ffprobe(const fs::path& path) {
  const std::string out =
      run("ffprobe -v error -show_streams -show_format -of json '" + path.string() + "' 2>/dev/null");
  return Json::parse(out, nullptr, false);
}

const Json* streamOf(const Json& info, const std::string& type) {
  for (const auto& s : info["streams"])
    if (s["codec_type"] == type) return &s;
  return nullptr;
}

double rateOf(const std::string& fraction) {
  const auto slash = fraction.find('/');
  return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

FileHandle openRead(const fs::path& path) { return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

class MediaWorker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder("media-worker");
    const std::string v = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 ";
    avi = make(folder->path, "clip.avi",
               v + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:v mpeg4 -c:a pcm_s16le");
    prores = make(folder->path, "clip.mov",
                  "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=2 "
                  "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 "
                  "-filter_complex '[1:a]aformat=channel_layouts=7.1[a]' -map 0:v -map '[a]' "
                  "-c:v prores_ks -profile:v 0 -c:a pcm_s24le");
    tracks = make(folder->path, "tracks.mkv",
                  v + "-f lavfi -i sine=sample_rate=8000:duration=2 -f lavfi -i sine=sample_rate=44100:duration=2 "
                      "-map 0:v -map 1:a -map 2:a -ac:a:1 2 -c:v mpeg4 -c:a flac");
    longer = make(folder->path, "long.avi", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=30 -c:v mpeg4 -q:v 5");
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  static TempFolder* folder;
  static fs::path avi, prores, tracks, longer;
};
TempFolder* MediaWorker::folder = nullptr;
fs::path MediaWorker::avi, MediaWorker::prores, MediaWorker::tracks, MediaWorker::longer;

}  // namespace

TEST_F(MediaWorker, ProbeReadsWhatFfprobeReads) {
  for (const fs::path& path : {avi, prores, tracks}) {
    SCOPED_TRACE(path.filename().string());
    const FileHandle file = openRead(path);
    media::ProbeResult probe;
    const media::Outcome outcome = media::probe(file.get(), probe);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const Json expected = ffprobe(path);
    EXPECT_NEAR(probe.duration, std::stod(expected["format"]["duration"].get<std::string>()), 0.01);
    EXPECT_EQ(probe.size, static_cast<int64_t>(fs::file_size(path)));
    ASSERT_EQ(probe.streams.size(), expected["streams"].size());
    for (size_t i = 0; i < probe.streams.size(); ++i) {
      const auto& got = probe.streams[i];
      const Json& want = expected["streams"][i];
      EXPECT_EQ(got.type, want["codec_type"]);
      EXPECT_EQ(got.codec, want["codec_name"]);
      if (got.type == "video") {
        EXPECT_EQ(got.width, want["width"]);
        EXPECT_EQ(got.height, want["height"]);
        EXPECT_NEAR(got.frameRate, rateOf(want["r_frame_rate"]), 1e-6);
      } else {
        EXPECT_EQ(got.channels, want["channels"]);
        EXPECT_EQ(got.sampleRate, std::stoi(want["sample_rate"].get<std::string>()));
        EXPECT_EQ(got.channelLayout, want.value("channel_layout", got.channels == 2 ? "stereo" : "mono"));
      }
    }
  }
}

// What each conversion must keep, checked on the result with ffprobe.
struct ConversionCase {
  const char* name;
  const fs::path* source;
  media::Target target;
  std::optional<int> audioTrack;
  int sampleRate;
  int channels;
  const char* layout;
  double frameRate;  // 0: no picture in the result
};

TEST_F(MediaWorker, ConversionsKeepRateLayoutAndTiming) {
  const ConversionCase cases[] = {
      {"avi to mp4", &MediaWorker::avi, media::Target::Mp4, std::nullopt, 44100, 2, "stereo", 25},
      {"prores 7.1 to mp4", &MediaWorker::prores, media::Target::Mp4, std::nullopt, 48000, 8, "7.1", 30000.0 / 1001},
      {"prores 7.1 to wav", &MediaWorker::prores, media::Target::Wav, std::nullopt, 48000, 8, "7.1", 0},
      {"first track to wav", &MediaWorker::tracks, media::Target::Wav, 0, 8000, 1, "mono", 0},
      {"second track to wav", &MediaWorker::tracks, media::Target::Wav, 1, 44100, 2, "stereo", 0},
      {"second track to mp4", &MediaWorker::tracks, media::Target::Mp4, 1, 44100, 2, "stereo", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = *c.source;
    const fs::path out = folder->path / (std::string(c.name) + (c.target == media::Target::Wav ? ".wav" : ".mp4"));
    const FileHandle file = openRead(source);
    std::vector<double> reports;
    std::atomic<bool> cancel{false};
    const media::Outcome outcome = media::convert(
        file.get(), out, {c.target, c.audioTrack}, [&](double p) { reports.push_back(p); }, cancel);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0);

    const Json info = ffprobe(out);
    const Json want = ffprobe(source);
    const Json* audio = streamOf(info, "audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ((*audio)["codec_name"], c.target == media::Target::Wav ? "pcm_f32le" : "aac");
    EXPECT_EQ((*audio)["sample_rate"], std::to_string(c.sampleRate));
    EXPECT_EQ((*audio)["channels"], c.channels);
    EXPECT_EQ((*audio)["channel_layout"], c.layout);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()),
                std::stod(want["format"]["duration"].get<std::string>()), 0.05);
    const Json* video = streamOf(info, "video");
    if (c.frameRate == 0) {
      EXPECT_EQ(video, nullptr);
      continue;
    }
    ASSERT_NE(video, nullptr);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*video)["pix_fmt"], "yuv420p");
    EXPECT_EQ((*video)["width"], 320);
    EXPECT_NEAR(rateOf((*video)["r_frame_rate"]), c.frameRate, 1e-3);
    const std::string frames =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
            out.string() + "'");
    EXPECT_EQ(std::stoi(frames), static_cast<int>(std::lround(2 * c.frameRate)));
  }
}

TEST_F(MediaWorker, ACancelledConversionStopsAndLeavesNoFile) {
  const fs::path out = folder->path / "cancelled.mp4";
  const FileHandle file = openRead(longer);
  std::atomic<bool> cancel{false};
  double last = 0;
  const media::Outcome outcome = media::convert(
      file.get(), out, {media::Target::Mp4, std::nullopt},
      [&](double p) {
        last = p;
        cancel = true;  // at the first report
      },
      cancel);
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_LT(last, 0.5);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MediaWorker, FailuresSayWhyAndLeaveNoFile) {
  const fs::path text = folder->path / "notes.txt";
  std::ofstream(text) << "not a media file at all\n";
  // A playlist that names a file elsewhere: the worker must not follow it.
  const fs::path segment = make(folder->path, "segment.ts", "-f lavfi -i sine=duration=2 -c:a mp2");
  const fs::path playlist = folder->path / "list.m3u8";
  std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n"
                          << segment.string() << "\n#EXT-X-ENDLIST\n";
  struct Case {
    const char* name;
    fs::path source;
    media::ConvertRequest request;
    const char* error;
  };
  const Case cases[] = {
      {"text", text, {media::Target::Mp4, std::nullopt}, "not a media file"},
      {"playlist naming another file", playlist, {media::Target::Mp4, std::nullopt}, ""},
      {"missing audio track", tracks, {media::Target::Wav, 2}, "no audio track 3"},
      {"no sound to extract", longer, {media::Target::Wav, std::nullopt}, "holds no sound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = folder->path / "failed.out";
    const FileHandle file = openRead(c.source);
    std::atomic<bool> cancel{false};
    const media::Outcome outcome = media::convert(file.get(), out, c.request, {}, cancel);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    EXPECT_FALSE(fs::exists(out));
  }
  media::ProbeResult probe;
  const FileHandle list = openRead(playlist);
  const media::Outcome probed = media::probe(list.get(), probe);
  EXPECT_TRUE(!probed.ok || probe.streams.empty()) << "a playlist's entries were opened";
}

// A tone whose level steps down at 1 s on its first channel, with a silent second channel: each bin's peak
// is the loud channel's, its RMS the mean over both channels.
static fs::path steppedTone(const fs::path& folder, const std::string& name, const std::string& codec) {
  return make(folder, name,
              "-f lavfi -i 'aevalsrc=if(lt(t\\,1)\\,0.5\\,0.25)*sin(2*PI*441*t)|0:s=44100:d=2' " + codec);
}

TEST_F(MediaWorker, WaveformBinsFollowTheSoundsLevelAndEdges) {
  struct Case {
    const char* name;
    std::string codec;
    std::optional<double> duration;
    size_t bins;
    double tolerance;  // of the levels: the codec's loss
    size_t edgeBins;   // bins next to the step left out: a lossy codec smears it
  };
  const Case cases[] = {
      {"tone.wav", "-c:a pcm_s16le", 2.0, 200, 1e-3, 0},
      {"tone-float.wav", "-c:a pcm_f32le", std::nullopt, 200, 1e-4, 0},
      // Unsigned 8-bit samples are centred on 128: read as they are, the levels would be offset.
      {"tone-u8.wav", "-c:a pcm_u8", 2.0, 200, 0.01, 0},
      // A longer duration than the sound: the bins past its end stay empty, as the page's do.
      {"tone.mp3", "-c:a libmp3lame -b:a 192k", 2.5, 250, 0.03, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = steppedTone(folder->path, c.name, c.codec);
    const FileHandle file = openRead(source);
    std::atomic<bool> cancel{false};
    std::vector<double> reports;
    media::Levels levels;
    media::WaveformRequest request;
    request.duration = c.duration;
    const media::Outcome outcome =
        media::waveform(file.get(), request, levels, [&](double p) { reports.push_back(p); }, cancel);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(levels.peaks.size(), c.bins);
    const std::vector<float> rms = levels.rms();
    for (size_t b = 0; b < 200; ++b) {
      if (b < 2 || b >= 198 || (b >= 100 - c.edgeBins && b < 100 + c.edgeBins)) continue;  // codec edges
      const double level = b < 100 ? 0.5 : 0.25;
      ASSERT_NEAR(levels.peaks[b], level, c.tolerance + 0.002) << "bin " << b;
      // A sine's RMS is its peak over the square root of two; the silent channel halves the mean square.
      ASSERT_NEAR(rms[b], level / 2, c.tolerance + 0.01) << "bin " << b;
    }
    if (c.edgeBins == 0) {
      // The step lies exactly on the edge between bins 99 and 100, and every frame is counted once.
      EXPECT_NEAR(levels.peaks[99], 0.5, 2e-3);
      EXPECT_NEAR(levels.peaks[100], 0.25, 2e-3);
      double counted = 0;
      for (double n : levels.counts) counted += n;
      EXPECT_EQ(counted, 2 * 44100 * 2);
    }
    for (size_t b = 201; b < levels.peaks.size(); ++b) ASSERT_EQ(levels.peaks[b], 0) << "bin " << b;
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 1.0);
  }

  // Stopped at its first report; a file without sound and a bad rate are refused in words.
  const FileHandle file = openRead(avi);
  std::atomic<bool> cancel{false};
  media::Levels levels;
  media::Outcome outcome = media::waveform(file.get(), {}, levels, [&](double) { cancel = true; }, cancel);
  EXPECT_TRUE(outcome.cancelled);
  const FileHandle silent = openRead(longer);
  std::atomic<bool> go{false};
  outcome = media::waveform(silent.get(), {}, levels, {}, go);
  EXPECT_EQ(outcome.error, "the file holds no sound");
  media::WaveformRequest tooFine;
  tooFine.binsPerSecond = 5000;
  EXPECT_FALSE(media::waveform(file.get(), tooFine, levels, {}, go).ok);
}

// The plug-in as the page drives it through the channel.
class MediaJobs : public MediaWorker {
 protected:
  MediaJobs() : tmp("media-jobs") {
    plugin = std::make_shared<MediaPlugin>(channel.scope, tmp.path, picks);
    channel.router.registerModule("media", plugin);
  }

  Json call(const std::string& command, Json args) { return channel.call("plugin:media|" + command, std::move(args)); }

  // Sends a file in pieces as the page does; the job's number.
  int upload(const fs::path& path, size_t piece = 64 * 1024) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string all = bytes.str();
    const Json created = call("create", {{"size", all.size()}});
    EXPECT_EQ(created["ok"], true) << created;
    const int job = created["value"]["job"];
    for (size_t at = 0; at < all.size(); at += piece) {
      const Json written =
          call("write", {{"job", job}, {"data", base64Encode(std::string_view(all).substr(at, piece))}});
      EXPECT_EQ(written["ok"], true) << written;
    }
    return job;
  }

  TempFolder tmp;
  Channel channel;
  std::shared_ptr<InputPicks> picks = std::make_shared<InputPicks>();
  std::shared_ptr<MediaPlugin> plugin;
};

// A File of the page as it describes one: name, size and the digest of its first and last 64 KiB.
static Json described(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string all = bytes.str();
  const size_t edge = 64 * 1024;
  EXPECT_GT(all.size(), 2 * edge) << "the fixture should be longer than its two ends";
  const auto digest = sha256(all.substr(0, edge) + all.substr(all.size() - edge));
  return {{"name", path.filename().string()},
          {"size", all.size()},
          {"sample", base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()))}};
}

TEST_F(MediaJobs, AnUploadedFileIsProbedConvertedAndReadBackInPieces) {
  const int job = upload(avi);
  const Json probe = call("probe", {{"job", job}});
  ASSERT_EQ(probe["ok"], true) << probe;
  EXPECT_EQ(probe["value"]["container"], "avi");
  EXPECT_EQ(probe["value"]["streams"][1]["sampleRate"], 44100);

  auto progress =
      channel.sendText(Json{{"cmd", "plugin:media|progress"}, {"args", {{"job", job}, {"after", 0.5}}}}.dump());
  const Json converted = call("convert", {{"job", job}, {"target", "mp4"}});
  ASSERT_EQ(converted["ok"], true) << converted;
  EXPECT_EQ(converted["value"]["mimeType"], "video/mp4");
  EXPECT_GT(progress->wait()["value"]["progress"], 0.5);

  const int64_t size = converted["value"]["size"];
  std::string pieces;
  for (int64_t at = 0; at < size; at += 99999) {
    const Json piece = call("read", {{"job", job}, {"offset", at}, {"length", 99999}});
    ASSERT_EQ(piece["ok"], true) << piece;
    pieces += piece["value"].get<std::string>();
  }
  // The pieces are the result file, whole and in order.
  fs::path result;
  for (const auto& entry : fs::recursive_directory_iterator(plugin->folder()))
    if (entry.path().extension() == ".mp4") result = entry.path();
  std::ifstream in(result, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(static_cast<int64_t>(bytes.str().size()), size);
  EXPECT_TRUE(pieces == base64Encode(bytes.str())) << "the pieces read back differ from the result";
  const Json info = ffprobe(result);
  EXPECT_EQ((*streamOf(info, "audio"))["sample_rate"], "44100");
  const Json released = call("release", {{"job", job}});
  EXPECT_EQ(released["ok"], true);
  EXPECT_EQ(call("probe", {{"job", job}})["ok"], false);
}

TEST_F(MediaJobs, PageInputCannotReachOtherFilesOrOverrunAJob) {
  // Paths: only what the user picked.
  const Json outside = call("create", {{"path", avi.string()}});
  EXPECT_EQ(outside["ok"], false);
  EXPECT_EQ(outside["error"], "forbidden path: " + avi.string());
  channel.pick(avi);
  const Json picked = call("create", {{"path", avi.string()}});
  ASSERT_EQ(picked["ok"], true) << picked;
  const int job = picked["value"]["job"];
  EXPECT_EQ(call("write", {{"job", job}, {"data", "AAAA"}})["ok"], false) << "a picked file was written to";
  EXPECT_EQ(call("probe", {{"job", job}})["value"]["container"], "avi");

  const Json small = call("create", {{"size", 3}});
  const int upload = small["value"]["job"];
  struct Case {
    const char* command;
    Json args;
  };
  const Case refused[] = {
      {"write", {{"job", upload}, {"data", "AAAAAAAA"}}},  // more than the job's size
      {"write", {{"job", upload}, {"data", "not base64!"}}},
      {"probe", {{"job", upload}}},                       // not sent whole yet
      {"convert", {{"job", upload}, {"target", "mp4"}}},  // not sent whole yet
      {"convert", {{"job", job}, {"target", "../../x"}}},
      {"read", {{"job", job}, {"offset", 0}, {"length", 10}}},  // nothing converted yet
      {"read", {{"job", job}, {"offset", 0}, {"length", int64_t{1} << 40}}},
      {"probe", {{"job", 999}}},
      {"probe", {{"job", "1"}}},
      {"create", {{"size", -1}}},
  };
  for (const auto& c : refused) {
    const Json reply = call(c.command, c.args);
    EXPECT_EQ(reply["ok"], false) << c.command << " " << c.args.dump();
  }
  // Every job lives in the private folder, which only its owner may enter.
  EXPECT_EQ(fs::status(plugin->folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& entry : fs::recursive_directory_iterator(plugin->folder()))
    EXPECT_EQ(entry.path().string().rfind(plugin->folder().string(), 0), 0u);
}

TEST_F(MediaJobs, AFileChosenThroughTheFileInputIsConvertedWhereItLiesAndNothingElseIsReached) {
  const fs::path chosen = tmp.path / "chosen" / "clip.avi";
  const fs::path twin = tmp.path / "twin" / "clip.avi";  // same name and bytes, another folder
  fs::create_directories(chosen.parent_path());
  fs::create_directories(twin.parent_path());
  fs::copy_file(avi, chosen);
  fs::copy_file(avi, twin);
  const Json description = described(chosen);
  ASSERT_EQ(described(twin), description);

  // Before it is chosen, and with a description that does not fit it, nothing opens.
  const auto refused = [&](const Json& file) { return call("create", {{"file", file}})["error"].get<std::string>(); };
  EXPECT_EQ(refused(description), "no chosen file matches clip.avi");
  picks->add(chosen);
  Json otherBytes = description, otherSize = description, otherName = description;
  otherBytes["sample"] = described(prores)["sample"];
  otherSize["size"] = description["size"].get<int64_t>() + 1;
  otherName["name"] = "long.avi";
  for (const Json& file : {otherBytes, otherSize, otherName})
    EXPECT_EQ(refused(file), "no chosen file matches " + file["name"].get<std::string>());
  for (const Json& file : {Json("/etc/passwd"), Json{{"name", "clip.avi"}}, Json{{"path", chosen.string()}}})
    EXPECT_EQ(call("create", {{"file", file}})["ok"], false) << file;
  // Choosing in the file input opens no path to the other commands.
  EXPECT_EQ(call("create", {{"path", chosen.string()}})["error"], "forbidden path: " + chosen.string());

  const Json created = call("create", {{"file", description}});
  ASSERT_EQ(created["ok"], true) << created;
  const int job = created["value"]["job"];
  EXPECT_EQ(created["value"]["size"], description["size"]);
  EXPECT_EQ(call("write", {{"job", job}, {"data", "AAAA"}})["ok"], false) << "a chosen file was written to";
  EXPECT_EQ(call("probe", {{"job", job}})["value"]["streams"][1]["sampleRate"], 44100);
  const Json converted = call("convert", {{"job", job}, {"target", "wav"}});
  ASSERT_EQ(converted["ok"], true) << converted;
  const Json head = call("read", {{"job", job}, {"offset", 0}, {"length", 4}});
  EXPECT_EQ(head["value"], base64Encode("RIFF"));
  // The bytes were read where they lie: the job holds no copy of them.
  EXPECT_FALSE(fs::exists(plugin->folder() / ("job-" + std::to_string(job)) / "input"));

  // A file shorter than both ends together is its own sample.
  {
    const fs::path small = tmp.path / "small.bin";
    std::ofstream(small, std::ios::binary) << "ten bytes!";
    const FileHandle file = openRead(small);
    const auto whole = sha256("ten bytes!");
    EXPECT_EQ(InputPicks::sampleDigest(file.get(), 10),
              base64Encode(std::string_view(reinterpret_cast<const char*>(whole.data()), whole.size())));
  }
  // Two different chosen files that the page would describe alike: which one is meant cannot be told.
  picks->add(twin);
  EXPECT_EQ(refused(description), "more than one chosen file matches clip.avi");
  // A chosen file replaced after the choice is not the file the user chose.
  InputPicks once;
  once.add(chosen);
  fs::rename(twin, chosen);
  const InputPicks::Opened replaced =
      once.open("clip.avi", description["size"].get<int64_t>(), description["sample"].get<std::string>());
  EXPECT_FALSE(replaced.handle);
  EXPECT_EQ(replaced.error, "clip.avi has changed since it was chosen");
}

// Media used where they lie: a chosen file is referenced, found again after a restart by its reference alone,
// and a file moved or changed is not taken for it.
TEST_F(MediaJobs, AChosenFileIsReferencedAndFoundAgainAfterARestartWhileItStaysAsItWas) {
  const fs::path store = tmp.path / "data" / "media-references.json";
  std::vector<std::vector<fs::path>> handed;
  const auto plugged = [&](std::shared_ptr<MediaReferences> references, const fs::path& base) {
    auto media = std::make_shared<MediaPlugin>(
        channel.scope, base, picks, nullptr, nullptr, std::move(references),
        [&](const std::vector<fs::path>& paths, std::function<void(bool)> done) {
          handed.push_back(paths);
          done(true);
        },
        tmp.path / "Media");
    channel.router.registerModule("media", media);
    return media;
  };
  const fs::path lazyBase = tmp.path / "temporary";
  fs::create_directories(lazyBase);
  auto media = plugged(std::make_shared<MediaReferences>(store), lazyBase);

  const fs::path chosen = tmp.path / "footage" / "clip.avi";
  fs::create_directories(chosen.parent_path());
  fs::copy_file(avi, chosen);
  const Json description = described(chosen);
  EXPECT_EQ(call("reference", {{"file", description}})["error"], "no chosen file matches clip.avi");
  picks->add(chosen);
  const Json made = call("reference", {{"file", description}});
  ASSERT_EQ(made["ok"], true) << made;
  const std::string reference = made["value"]["reference"];
  EXPECT_EQ(reference.size(), 64u);
  EXPECT_EQ(call("reference", {{"file", description}})["value"]["reference"], reference) << "one file, one reference";
  for (const Json& bad : {Json{{"file", "clip.avi"}}, Json::object()})
    EXPECT_EQ(call("reference", bad)["ok"], false) << bad;

  const auto reopen = [&](const Json& references) {
    const Json reply = call("reopen", {{"references", references}});
    EXPECT_EQ(reply["ok"], true) << reply;
    std::vector<std::string> states;
    for (const Json& file : reply["value"]["files"]) states.push_back(file["state"]);
    return states;
  };
  // After a restart: a new table over the same store, no file chosen in this session.
  picks = std::make_shared<InputPicks>();
  media = plugged(std::make_shared<MediaReferences>(store), lazyBase);
  EXPECT_EQ(reopen({reference, "0000"}), (std::vector<std::string>{"present", "unknown"}));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed.back(), std::vector<fs::path>{chosen});
  // Nothing of this used the temporary folder.
  EXPECT_TRUE(fs::is_empty(lazyBase));
  EXPECT_EQ(call("reopen", {{"references", "x"}})["ok"], false);

  // Moved away it is missing, and nothing is handed over; put back it is found.
  const fs::path moved = tmp.path / "elsewhere.avi";
  fs::rename(chosen, moved);
  EXPECT_EQ(reopen({reference}), std::vector<std::string>{"missing"});
  EXPECT_EQ(handed.size(), 1u);
  fs::rename(moved, chosen);
  EXPECT_EQ(reopen({reference}), std::vector<std::string>{"present"});
  // Touched but the same bytes: still the file; other bytes at an end or another size: changed.
  fs::last_write_time(chosen, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(reopen({reference}), std::vector<std::string>{"present"});
  {
    std::fstream edit(chosen, std::ios::binary | std::ios::in | std::ios::out);
    edit.seekp(0);
    edit << "XXXX";
  }
  fs::last_write_time(chosen, fs::file_time_type::clock::now() + std::chrono::hours(2));
  EXPECT_EQ(reopen({reference}), std::vector<std::string>{"changed"});
  std::ofstream(chosen, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(reopen({reference}), std::vector<std::string>{"changed"});

  EXPECT_EQ(call("forget_reference", {{"reference", reference}})["ok"], true);
  EXPECT_EQ(MediaReferences(store).find(reference).state, MediaReferences::State::Unknown) << "forgotten for good";
  // Media made in the editor are written to the media folder and referenced alike.
  const Json opened = call("store_open", {{"name", "../Voice over.wav"}, {"size", 6}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const int storeId = opened["value"]["store"];
  EXPECT_EQ(call("store_write", {{"store", storeId}, {"data", base64Encode("RIFF")}})["value"], Json({{"written", 4}}));
  const Json last = call("store_write", {{"store", storeId}, {"data", base64Encode("!!")}});
  ASSERT_EQ(last["ok"], true) << last;
  const std::string voice = last["value"]["reference"];
  EXPECT_EQ(reopen({voice}), std::vector<std::string>{"present"});
  ASSERT_EQ(handed.back().size(), 1u);
  const fs::path kept = handed.back().front();
  EXPECT_EQ(kept.parent_path(), tmp.path / "Media");
  EXPECT_TRUE(kept.filename().string().ends_with("-_Voice_over.wav")) << kept;
  std::ifstream written(kept, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "RIFF!!");
  // Too many bytes, an unknown store, no size: refused, and nothing half-written stays.
  const int over = call("store_open", {{"name", "a.webm"}, {"size", 2}})["value"]["store"];
  EXPECT_EQ(call("store_write", {{"store", over}, {"data", base64Encode("abc")}})["error"], "more bytes than the file was opened for");
  EXPECT_EQ(call("store_write", {{"store", over}, {"data", base64Encode("a")}})["ok"], false);
  EXPECT_EQ(call("store_open", {{"name", "a.webm"}})["ok"], false);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path / "Media")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  // The private folder comes with the first job.
  EXPECT_EQ(call("create", {{"size", 4}})["ok"], true);
  EXPECT_FALSE(fs::is_empty(lazyBase));
}

TEST_F(MediaJobs, AWaveformIsMadeByTheWorkerAndReadBackAsPeaksThenRms) {
  const int job = upload(steppedTone(folder->path, "job-tone.wav", "-c:a pcm_s16le"));
  auto progress =
      channel.sendText(Json{{"cmd", "plugin:media|progress"}, {"args", {{"job", job}, {"after", 0.5}}}}.dump());
  const Json made = call("waveform", {{"job", job}, {"binsPerSecond", 50}, {"duration", 2}});
  ASSERT_EQ(made["ok"], true) << made;
  EXPECT_GT(progress->wait()["value"]["progress"], 0.5);
  EXPECT_EQ(made["value"]["bins"], 100);
  ASSERT_EQ(made["value"]["size"], 100 * 2 * 4);
  const Json read = call("read", {{"job", job}, {"offset", 0}, {"length", 800}});
  ASSERT_EQ(read["ok"], true) << read;
  // The Base64 text of the floats the worker's own levels give.
  const FileHandle file = openRead(folder->path / "job-tone.wav");
  std::atomic<bool> cancel{false};
  media::Levels levels;
  media::WaveformRequest request;
  request.binsPerSecond = 50;
  request.duration = 2;
  ASSERT_TRUE(media::waveform(file.get(), request, levels, {}, cancel).ok);
  std::vector<float> expected = levels.peaks;
  const std::vector<float> rms = levels.rms();
  expected.insert(expected.end(), rms.begin(), rms.end());
  EXPECT_EQ(read["value"], base64Encode(std::string_view(reinterpret_cast<const char*>(expected.data()),
                                                         expected.size() * sizeof(float))));
  EXPECT_NEAR(expected[10], 0.5, 2e-3);
  EXPECT_NEAR(expected[100 + 60], 0.125, 0.01);

  for (const Json& bad : {Json{{"job", job}}, Json{{"job", job}, {"binsPerSecond", 0}},
                          Json{{"job", job}, {"binsPerSecond", 100}, {"duration", -1}},
                          Json{{"job", job}, {"binsPerSecond", 1000}, {"duration", 1e9}},
                          Json{{"job", job}, {"binsPerSecond", 100}, {"audioTrack", "a"}}}) {
    const Json refused = call("waveform", bad);
    EXPECT_EQ(refused["ok"], false) << bad;
    EXPECT_NE(refused["error"].get<std::string>().find("invalid args"), std::string::npos) << refused;
  }
  EXPECT_EQ(call("waveform", {{"job", job}, {"binsPerSecond", 100}, {"audioTrack", 1}})["error"],
            "the file has no audio track 2");
}

TEST_F(MediaJobs, CancellingEndsTheConversionAndReleasingRemovesItsFolder) {
  const int job = upload(longer, 1024 * 1024);
  auto conversion =
      channel.sendText(Json{{"cmd", "plugin:media|convert"}, {"args", {{"job", job}, {"target", "mp4"}}}}.dump());
  const Json started = call("progress", {{"job", job}, {"after", 0}});
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(call("cancel", {{"job", job}})["ok"], true);
  const Json ended = conversion->wait();
  EXPECT_EQ(ended["ok"], false);
  EXPECT_EQ(ended["error"], "cancelled");
  const fs::path jobFolder = plugin->folder() / ("job-" + std::to_string(job));
  EXPECT_TRUE(fs::exists(jobFolder / "input"));
  EXPECT_EQ(call("release", {{"job", job}})["ok"], true);
  // Removal runs on the conversion worker; a second plug-in call on that worker orders after it.
  const int other = upload(avi);
  EXPECT_EQ(call("convert", {{"job", other}, {"target", "wav"}})["ok"], true);
  EXPECT_FALSE(fs::exists(jobFolder));
  const fs::path folder = plugin->folder();
  channel.router.registerModule("media", nullptr);
  plugin.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the private folder outlived the plug-in";
}

// ---------------------------------------------------------------------------------------------------------
// Stabilisation with vid.stab.

namespace {

// The mean camera motion between frames of a file, in pixels, as vid.stab's own detection measures it: per
// frame the median of its local motions.
double meanMotion(const fs::path& file, const fs::path& scratch) {
  const fs::path trf = scratch / (file.stem().string() + "-measure.trf");
  run("ffmpeg -v error -y -i '" + file.string() + "' -vf vidstabdetect=result='" + trf.string() + "' -f null - 2>&1");
  std::ifstream in(trf);
  double sum = 0;
  int frames = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Frame", 0) != 0) continue;
    std::vector<double> xs, ys;
    for (size_t at = line.find("(LM "); at != std::string::npos; at = line.find("(LM ", at + 1)) {
      std::istringstream fields(line.substr(at + 4));
      double x = 0, y = 0;
      fields >> x >> y;
      xs.push_back(x);
      ys.push_back(y);
    }
    if (xs.empty()) continue;
    const auto median = [](std::vector<double>& v) {
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    sum += std::hypot(median(xs), median(ys));
    ++frames;
  }
  EXPECT_GT(frames, 0) << "vidstabdetect measured nothing in " << file;
  return frames ? sum / frames : 0;
}

// A moving crop of a still picture: a camera shaking over a still scene.
fs::path makeShaky(const fs::path& folder, const std::string& name, const std::string& size, double seconds) {
  const fs::path still = make(folder, name + "-still.png", "-f lavfi -i 'testsrc2=size=640x480,select=eq(n\\,0)' -frames:v 1");
  return make(folder, name + ".mp4",
              "-loop 1 -framerate 30 -i '" + still.string() + "' -f lavfi -i sine=frequency=500:duration=" +
                  std::to_string(seconds) + " -t " + std::to_string(seconds) + " -vf \"crop=" + size +
                  ":x='80+12*sin(n*1.3)+6*sin(n*3.1)':y='60+9*sin(n*1.7+1)+5*sin(n*2.9)',format=yuv420p\" -c:v libx264 -preset veryfast "
                  "-c:a aac -shortest");
}

}  // namespace

TEST(VidstabArguments, FollowTheStrengthCropModeAndRange) {
  using Args = std::vector<std::string>;
  const Args ranged = {"-ss", "2.5", "-i", "input.mp4", "-t", "5"};
  const Args whole = {"-i", "input.mp4"};
  const auto detect = [](const Args& input, const std::string& filter) {
    Args a = input;
    a.insert(a.end(), {"-an", "-vf", filter, "-f", "null", "-"});
    return a;
  };
  const auto transform = [](const Args& input, const std::string& filter) {
    Args a = input;
    a.insert(a.end(), {"-vf", filter, "-preset", "slow", "-crf", "15", "-c:a", "copy", "output.mp4"});
    return a;
  };
  struct Case {
    media::StabilizeRequest request;
    Args detect, transform;
  };
  const Case cases[] = {
      {{50, "auto", 2.5, 7.5},
       detect(ranged, "vidstabdetect=shakiness=5:accuracy=8:result=transforms.trf"),
       transform(ranged, "vidstabtransform=input=transforms.trf:smoothing=15:zoom=-1:interpol=bicubic")},
      {{10, "none", std::nullopt, std::nullopt},
       detect(whole, "vidstabdetect=shakiness=1:accuracy=3:result=transforms.trf"),
       transform(whole, "vidstabtransform=input=transforms.trf:smoothing=3:zoom=0:interpol=bicubic")},
      {{100, "auto", 0, 0},  // an empty range: the whole file
       detect(whole, "vidstabdetect=shakiness=10:accuracy=15:result=transforms.trf"),
       transform(whole, "vidstabtransform=input=transforms.trf:smoothing=30:zoom=-1:interpol=bicubic")},
      {{75, "auto", 0, 4},  // halves round away from zero: 7.5 -> 8, 22.5 -> 23
       detect({"-i", "input.mp4", "-t", "4"}, "vidstabdetect=shakiness=8:accuracy=11:result=transforms.trf"),
       transform({"-i", "input.mp4", "-t", "4"},
                 "vidstabtransform=input=transforms.trf:smoothing=23:zoom=-1:interpol=bicubic")},
      {{0, "auto", 1, 1},  // limits of the table; an empty range past 0 keeps the start
       detect({"-ss", "1", "-i", "input.mp4"}, "vidstabdetect=shakiness=1:accuracy=3:result=transforms.trf"),
       transform({"-ss", "1", "-i", "input.mp4"},
                 "vidstabtransform=input=transforms.trf:smoothing=1:zoom=-1:interpol=bicubic")},
  };
  for (const auto& c : cases) {
    const media::VidstabArguments args = media::vidstabArguments(c.request);
    EXPECT_EQ(args.detect, c.detect) << "strength " << c.request.strength;
    EXPECT_EQ(args.transform, c.transform) << "strength " << c.request.strength;
  }
}

TEST_F(MediaWorker, StabilisingTakesTheShakeOutOfTheClipsRange) {
  const fs::path shaky = makeShaky(folder->path, "shaky", "480:360", 4);
  const fs::path run = folder->path / "run";
  fs::create_directory(run);
  const FileHandle file = openRead(shaky);
  std::atomic<bool> cancel{false};
  std::vector<std::pair<media::StabilizeStage, double>> reports;
  const media::Outcome outcome = media::stabilize(
      file.get(), run, {50, "auto", 1, 3}, [&](media::StabilizeStage s, double p) { reports.emplace_back(s, p); },
      cancel);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Only the result stays; it holds the range (2 s at 30 fps) with the sound.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(run)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"output.mp4"});
  const Json info = ffprobe(run / "output.mp4");
  const Json* video = streamOf(info, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_NEAR(std::stoi((*video)["nb_frames"].get<std::string>()), 60, 1);
  EXPECT_EQ((*video)["width"], 480);
  EXPECT_NE(streamOf(info, "audio"), nullptr) << "the sound was not copied";
  // Both passes report, each rising to 1, detection first.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().first, media::StabilizeStage::Detecting);
  EXPECT_EQ(reports.back(), std::make_pair(media::StabilizeStage::Stabilizing, 1.0));
  for (size_t i = 1; i < reports.size(); ++i) {
    if (reports[i].first == reports[i - 1].first) {
      EXPECT_GE(reports[i].second, reports[i - 1].second);
    }
  }

  const fs::path range = make(folder->path, "shaky-range.mp4",
                              "-ss 1 -i '" + shaky.string() + "' -t 2 -c:v libx264 -preset veryfast -an");
  const double before = meanMotion(range, folder->path);
  const double after = meanMotion(run / "output.mp4", folder->path);
  EXPECT_GT(before, 8);
  EXPECT_LT(after, before * 0.5) << "motion between frames " << before << " px before, " << after << " after";
}

TEST_F(MediaJobs, StabilisationsOfTwoJobsKeepTheirOwnFilesAndCanBeCancelled) {
  const fs::path wide = makeShaky(folder->path, "wide", "320:240", 1);
  const fs::path small = makeShaky(folder->path, "small", "240:180", 1);
  const int a = upload(wide);
  const int b = upload(small);
  const auto ask = [&](int job) {
    return channel.sendText(
        Json{{"cmd", "plugin:media|stabilize"}, {"args", {{"job", job}, {"strength", 50}, {"cropMode", "auto"}}}}.dump());
  };
  auto first = ask(a);
  auto second = ask(b);
  const Json stage = call("progress", {{"job", a}, {"after", 0}});
  ASSERT_EQ(stage["ok"], true) << stage;
  EXPECT_TRUE(stage["value"]["stage"] == "detecting" || stage["value"]["stage"] == "stabilizing") << stage;
  // The runs take their turns on a busy machine: waited for as long as they take.
  const Json one = first->wait();
  const Json two = second->wait();
  ASSERT_EQ(one["ok"], true) << one;
  ASSERT_EQ(two["ok"], true) << two;
  // Each job's result is its own file's picture.
  const auto resultOf = [&](int job) {
    fs::path result;
    for (const auto& entry : fs::recursive_directory_iterator(plugin->folder() / ("job-" + std::to_string(job))))
      if (entry.path().filename() == "output.mp4") result = entry.path();
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(result)), (job == a ? one : two)["value"]["size"].get<int64_t>());
    return ffprobe(result);
  };
  EXPECT_EQ((*streamOf(resultOf(a), "video"))["width"], 320);
  EXPECT_EQ((*streamOf(resultOf(b), "video"))["width"], 240);

  // Refused arguments, then a cancelled run that leaves no working files.
  for (const Json& args : {Json{{"job", a}}, Json{{"job", a}, {"strength", 150}}, Json{{"job", a}, {"strength", 50}, {"inPoint", -1}}})
    EXPECT_EQ(call("stabilize", args)["ok"], false) << args;
  const int c = upload(longer, 1024 * 1024);
  auto running = ask(c);
  ASSERT_EQ(call("progress", {{"job", c}, {"after", 0}})["ok"], true);
  EXPECT_EQ(call("cancel", {{"job", c}})["ok"], true);
  const Json cancelled = running->wait();
  EXPECT_EQ(cancelled["error"], "cancelled");
  for (const auto& entry : fs::directory_iterator(plugin->folder() / ("job-" + std::to_string(c))))
    EXPECT_EQ(entry.path().filename(), "input") << "left behind: " << entry.path();
}

// ---------------------------------------------------------------------------------------------------------
// Results kept in the media folder, and the folder cleared of what no project uses.

namespace {

// A plug-in with a reference table kept in `store`, a media folder and job folders of its own; the files it
// hands to the page's reopening input are recorded.
struct KeepingPlugin {
  KeepingPlugin(Channel& channel, const fs::path& root, std::shared_ptr<InputPicks> picks)
      : references(std::make_shared<MediaReferences>(root / "data" / "media-references.json")),
        plugin(std::make_shared<MediaPlugin>(
            channel.scope, root / "Media jobs", std::move(picks), nullptr, nullptr, references,
            [this](const std::vector<fs::path>& paths, std::function<void(bool)> done) {
              handed.push_back(paths);
              done(true);
            },
            root / "Media")) {
    channel.router.registerModule("media", plugin);
  }
  std::shared_ptr<MediaReferences> references;
  std::vector<std::vector<fs::path>> handed;
  std::shared_ptr<MediaPlugin> plugin;
};

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(MediaJobs, AConversionsResultIsKeptInTheMediaFolderAndReopenedByReferenceNotReadBack) {
  KeepingPlugin media(channel, tmp.path, picks);
  EXPECT_EQ(call("keep", {{"job", 99}, {"name", "x.mp4"}})["ok"], false);
  const int job = upload(avi);
  EXPECT_EQ(call("keep", {{"job", job}, {"name", "x.mp4"}})["error"], "the job has no result to keep");
  const Json converted = call("convert", {{"job", job}, {"target", "mp4"}});
  ASSERT_EQ(converted["ok"], true) << converted;
  const int64_t size = converted["value"]["size"];
  EXPECT_EQ(call("keep", {{"job", job}})["ok"], false) << "a name is needed";
  const Json kept = call("keep", {{"job", job}, {"name", "../../clip (converted).mp4"}});
  ASSERT_EQ(kept["ok"], true) << kept;
  EXPECT_EQ(kept["value"]["size"], size);
  const std::string reference = kept["value"]["reference"];

  // Moved, not copied: the job holds no result any more, and the media folder holds it under a plain name.
  EXPECT_EQ(call("read", {{"job", job}, {"offset", 0}, {"length", 16}})["error"], "the job has no result to read");
  EXPECT_EQ(call("keep", {{"job", job}, {"name", "again.mp4"}})["error"], "the job has no result to keep");
  const Json reopened = call("reopen", {{"references", {reference}}});
  ASSERT_EQ(reopened["ok"], true) << reopened;
  EXPECT_EQ(reopened["value"]["files"][0]["state"], "present");
  ASSERT_EQ(media.handed.size(), 1u);
  const fs::path file = media.handed.back().front();
  EXPECT_EQ(file.parent_path(), tmp.path / "Media");
  EXPECT_TRUE(file.filename().string().ends_with("-_.._clip__converted_.mp4")) << file;
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), size);
  EXPECT_EQ((*streamOf(ffprobe(file), "audio"))["sample_rate"], "44100");
  // The job's folders lie beside the media folder, not in the system's temporary folder.
  EXPECT_EQ(media.plugin->folder().parent_path(), tmp.path / "Media jobs");

  // A waveform is not media: it stays to be read back.
  const int other = upload(avi);
  ASSERT_EQ(call("waveform", {{"job", other}, {"binsPerSecond", 10}})["ok"], true);
  EXPECT_EQ(call("keep", {{"job", other}, {"name", "w.mp4"}})["error"], "the job has no result to keep");

  // After a restart the reference still leads to the kept file.
  KeepingPlugin later(channel, tmp.path, std::make_shared<InputPicks>());
  EXPECT_EQ(later.references->find(reference).state, MediaReferences::State::Present);
}

// Each kind of file the media folder's clearing may meet, made in an earlier run and cleared in the next.
TEST_F(MediaJobs, ClearingTheMediaFolderRemovesOnlyFilesTheShellMadeThatNoProjectUses) {
  const fs::path folder = tmp.path / "Media";
  const fs::path footage = tmp.path / "footage";
  fs::create_directories(footage);
  const auto writeFile = [](const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  const auto made = [&](const std::string& name, const std::string& bytes) {
    const int store = call("store_open", {{"name", name}, {"size", bytes.size()}})["value"]["store"];
    const Json last = call("store_write", {{"store", store}, {"data", base64Encode(bytes)}});
    EXPECT_EQ(last["ok"], true) << last;
    return last["value"]["reference"].get<std::string>();
  };

  struct Row {
    const char* what;
    fs::path file;
    std::string reference;  // none: not in the table
    bool used = false;
    bool fileStays = true;
    bool referenceStays = true;
  };
  std::vector<Row> rows;
  fs::path partialBefore, staleJobs;
  std::string outsideBytes(200 * 1024, 'u');
  {
    KeepingPlugin earlier(channel, tmp.path, picks);
    const std::string used = made("used.wav", "used!");
    const std::string unused = made("unused.wav", "unused!");
    // The user's own file, chosen through the file input, lies outside the folder.
    const fs::path own = footage / "own.wav";
    writeFile(own, outsideBytes);
    picks->add(own);
    const Json chosen = call("reference", {{"file", described(own)}});
    ASSERT_EQ(chosen["ok"], true) << chosen;
    // Entries that claim to be made files of the folder but lead out of it: a link, and a path through "..".
    const fs::path linkTarget = footage / "linked.wav";
    writeFile(linkTarget, "linked");
    fs::create_symlink(linkTarget, folder / "link.wav");
    const std::string link = earlier.references->add({folder / "link.wav", "link.wav", 6, "x", 0, true, kLocalOrigin});
    const fs::path dotted = footage / "dotted.wav";
    writeFile(dotted, "dotted");
    const std::string escape = earlier.references->add(
        {folder / ".." / "footage" / "dotted.wav", "dotted.wav", 6, "y", 0, true, kLocalOrigin});
    // A file put in the folder by hand is in no table.
    writeFile(folder / "mine.mp4", "mine");
    // A store never finished (the run ended while writing) leaves its partial file.
    ASSERT_EQ(call("store_open", {{"name", "cut short.wav"}, {"size", 10}})["ok"], true);
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().extension() == ".partial") partialBefore = entry.path();
    rows = {
        {"made, used by a project", {}, used, true, true, true},
        {"made, used by no project", {}, unused, false, false, false},
        {"the user's file outside the folder", own, chosen["value"]["reference"], false, true, false},
        {"a link in the folder pointing out", linkTarget, link, false, true, false},
        {"a path leading out through ..", dotted, escape, false, true, false},
        {"the link itself", folder / "link.wav", "", false, true, true},
        {"a file put in the folder by hand", folder / "mine.mp4", "", false, true, true},
        {"a partial file of an earlier run", partialBefore, "", false, false, true},
    };
    for (Row& row : rows)
      if (!row.reference.empty() && row.file.empty()) row.file = earlier.references->find(row.reference).path;
    // A job folder an earlier run left behind (it ended without clearing it).
    staleJobs = tmp.path / "Media jobs" / "vexmoor-media-left";
    fs::create_directories(staleJobs / "job-1");
    writeFile(staleJobs / "job-1" / "input", "left over");
    channel.router.registerModule("media", nullptr);
  }
  ASSERT_FALSE(partialBefore.empty());
  for (const Row& row : rows) ASSERT_TRUE(fs::exists(fs::symlink_status(row.file))) << row.what;

  KeepingPlugin next(channel, tmp.path, std::make_shared<InputPicks>());
  // This run: a file being written, and one made but not yet in a stored project (an undo may bring it back).
  const int writingStore = call("store_open", {{"name", "writing.wav"}, {"size", 10}})["value"]["store"];
  ASSERT_EQ(call("store_write", {{"store", writingStore}, {"data", base64Encode("half")}})["ok"], true);
  const std::string fresh = made("fresh.wav", "fresh");
  fs::path writing;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".partial" && entry.path() != partialBefore) writing = entry.path();
  rows.push_back({"a file being written", writing, "", false, true, true});
  rows.push_back({"made in this run, in no project yet", next.references->find(fresh).path, fresh, false, true, true});
  // A running job's folder is held.
  ASSERT_EQ(call("create", {{"size", 4}})["ok"], true);
  const fs::path liveJobs = next.plugin->folder();

  std::vector<std::string> used;
  for (const Row& row : rows)
    if (row.used) used.push_back(row.reference);
  EXPECT_EQ(call("sweep", {{"references", "all"}, {"storage", kLocalOrigin}})["ok"], false);
  // A list that does not say which storage it was read from speaks for none.
  EXPECT_EQ(call("sweep", {{"references", used}})["error"], "invalid args `storage` for command `sweep`");
  const Json swept = call("sweep", {{"references", used}, {"storage", kLocalOrigin}});
  ASSERT_EQ(swept["ok"], true) << swept;
  EXPECT_EQ(swept["value"]["removed"], 2) << swept;
  EXPECT_EQ(swept["value"]["jobFolders"], 1) << swept;
  for (const Row& row : rows) {
    EXPECT_EQ(fs::exists(fs::symlink_status(row.file)), row.fileStays) << row.what << ": " << row.file;
    if (!row.reference.empty()) {
      EXPECT_EQ(next.references->find(row.reference).state != MediaReferences::State::Unknown, row.referenceStays) << row.what;
    }
  }
  EXPECT_EQ(contentsOf(footage / "own.wav"), outsideBytes);
  EXPECT_FALSE(fs::exists(staleJobs));
  EXPECT_TRUE(fs::exists(liveJobs));
  // Once a run only, and what it forgot stays forgotten after a restart.
  EXPECT_EQ(call("sweep", {{"references", Json::array()}, {"storage", kLocalOrigin}})["error"],
            "the media folder has been cleared in this run already");
  EXPECT_EQ(MediaReferences(tmp.path / "data" / "media-references.json").find(rows[1].reference).state, MediaReferences::State::Unknown);
  EXPECT_TRUE(fs::exists(next.references->find(fresh).path));
}

// A page's storage is its origin's: the clearing it asks for speaks for that storage's references only. The
// shell's own start page (whose storage holds no project of the test server's pages) clears first, while the
// view already shows the server's page, and the server's projects keep their media; a reference handed back
// to a page before the clearing stays too.
TEST_F(MediaJobs, ClearingTheMediaFolderForOnePagesStorageLeavesOtherStoragesAndReopenedReferences) {
  const CallOrigin server{"main", "main", "http://127.0.0.1:5173", true};
  const auto callAs = [&](const CallOrigin& origin, const std::string& command, Json args) {
    return channel.call("plugin:media|" + command, args, origin);
  };
  // The server's page names its storage; the start page's calls go by the caller's origin.
  const auto made = [&](const CallOrigin& origin, const std::string& name, const std::string& bytes) {
    Json open = {{"name", name}, {"size", bytes.size()}};
    if (origin.pageOrigin == server.pageOrigin) open["storage"] = server.pageOrigin;
    const int store = callAs(origin, "store_open", open)["value"]["store"];
    const Json last = callAs(origin, "store_write", {{"store", store}, {"data", base64Encode(bytes)}});
    EXPECT_EQ(last["ok"], true) << last;
    return last["value"]["reference"].get<std::string>();
  };
  const fs::path chosen = tmp.path / "footage" / "take.wav";
  fs::create_directories(chosen.parent_path());
  std::ofstream(chosen, std::ios::binary) << std::string(200 * 1024, 't');
  std::string serverUsed, serverUnused, serverChosen, localChosen, localUnused, reopenedLater;
  fs::path serverUsedFile, serverUnusedFile, localUnusedFile, reopenedFile;
  {
    KeepingPlugin earlier(channel, tmp.path, picks);
    serverUsed = made(server, "used.wav", "used by the server's project");
    serverUnused = made(server, "unused.wav", "deleted from the server's project");
    reopenedLater = made(server, "reopened.wav", "reopened before the clearing");
    localUnused = made(localMain(), "local.wav", "the start page's own");
    picks->add(chosen);
    // The same file chosen in pages of two storages: a reference of each, kept apart.
    serverChosen = callAs(server, "reference",
                          {{"file", described(chosen)}, {"storage", server.pageOrigin}})["value"]["reference"];
    localChosen = callAs(localMain(), "reference", {{"file", described(chosen)}})["value"]["reference"];
    EXPECT_NE(serverChosen, localChosen);
    serverUsedFile = earlier.references->find(serverUsed).path;
    serverUnusedFile = earlier.references->find(serverUnused).path;
    localUnusedFile = earlier.references->find(localUnused).path;
    reopenedFile = earlier.references->find(reopenedLater).path;
    channel.router.registerModule("media", nullptr);
  }

  KeepingPlugin next(channel, tmp.path, std::make_shared<InputPicks>());
  // The server's page reopens a project before any clearing: what it was handed back stays.
  const Json reopened = callAs(server, "reopen", {{"references", {reopenedLater}}});
  ASSERT_EQ(reopened["value"]["files"][0]["state"], "present") << reopened;
  // The start page lists the nothing its storage holds, its call handled as the view shows the server's
  // page already: only its own storage's references go.
  const Json local = callAs(server, "sweep", {{"references", Json::array()}, {"storage", kLocalOrigin}});
  ASSERT_EQ(local["ok"], true) << local;
  EXPECT_EQ(local["value"]["forgotten"], 2) << local;
  EXPECT_EQ(local["value"]["removed"], 1) << local;
  EXPECT_FALSE(fs::exists(localUnusedFile));
  EXPECT_EQ(next.references->find(localChosen).state, MediaReferences::State::Unknown);
  for (const auto& reference : {serverUsed, serverUnused, serverChosen, reopenedLater})
    EXPECT_EQ(next.references->find(reference).state, MediaReferences::State::Present) << reference;
  EXPECT_EQ(callAs(localMain(), "sweep", {{"references", Json::array()}, {"storage", kLocalOrigin}})["error"],
            "the media folder has been cleared in this run already");

  // The server's page then clears for its own projects, once.
  const Json own =
      callAs(server, "sweep", {{"references", {serverUsed, serverChosen}}, {"storage", server.pageOrigin}});
  ASSERT_EQ(own["ok"], true) << own;
  EXPECT_EQ(own["value"]["forgotten"], 1) << own;
  EXPECT_TRUE(fs::exists(serverUsedFile));
  EXPECT_FALSE(fs::exists(serverUnusedFile));
  EXPECT_TRUE(fs::exists(reopenedFile));
  EXPECT_TRUE(fs::exists(chosen));
  EXPECT_EQ(next.references->find(reopenedLater).state, MediaReferences::State::Present);
  EXPECT_EQ(callAs(server, "sweep", {{"references", Json::array()}, {"storage", server.pageOrigin}})["ok"], false);

  // A table written before storages were kept reads as the shell's own pages'.
  const fs::path legacy = tmp.path / "legacy.json";
  std::ofstream(legacy) << Json{
      {"references",
       {{{"reference", "r1"},
         {"path", serverUsedFile.string()},
         {"name", "used.wav"},
         {"size", 28},
         {"sample", "s"},
         {"modifiedMs", 0},
         {"made", true}}}}}.dump();
  MediaReferences older(legacy);
  EXPECT_EQ(older.sweep(server.pageOrigin, {}, {}, {}).forgotten, 0u);
  EXPECT_EQ(older.sweep(kLocalOrigin, {}, {}, {}).forgotten, 1u);
}
