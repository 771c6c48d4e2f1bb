/*
 * Encodes raw pictures and interleaved float sound into an MP4, MOV or WebM file through the
 * FFmpeg libraries. Opening checks the settings, starts the encoders and writes the header into a
 * hidden ".part" file beside the output. Pictures then pass through converter, video encoder and
 * muxer, and sound through resampler, sample queue, audio encoder and the same muxer. Finishing
 * drains these in that order, writes the trailer and renames the partial file; a failure there, or
 * destruction before it, removes the partial file. Once finished or abandoned, an encoder refuses
 * further pictures and sound.
 */
#include "media/native_export.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vexmoor::media {

namespace fs = std::filesystem;

namespace {

// av_strerror writes a generic text even for a code it does not know, so its return value need not
// be looked at.
std::string averror(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Outcome failed(std::string why) { return Outcome{false, false, std::move(why)}; }
Outcome done() { return Outcome{true, false, {}}; }

// Null for an unknown name makes open() refuse the format before any library object is made.
const char* muxerName(const std::string& format) {
  if (format == "webm") return "webm";
  if (format == "mov") return "mov";
  if (format == "mp4") return "mp4";
  return nullptr;
}

// The encoders each export codec can use, the first the libraries have wins.
std::vector<const char*> videoCandidates(const std::string& codec) {
  if (codec == "h264") return {"libx264"};
  if (codec == "h265") return {"libx265"};
  if (codec == "vp9") return {"libvpx-vp9"};
  // libaom is reached only where the libraries were built without SVT-AV1. open() later sets
  // different options for each of the two.
  if (codec == "av1") return {"libsvtav1", "libaom-av1"};
  if (codec == "prores") return {"prores_ks"};
  return {};
}

// The depth matters for PCM alone: 16 gives 16-bit samples, 24 and anything above it give 24-bit
// ones.
const char* audioCandidate(const std::string& codec, int bitDepth) {
  if (codec == "aac") return "aac";
  if (codec == "mp3") return "libmp3lame";
  if (codec == "opus") return "libopus";
  if (codec == "wav" || codec == "pcm") return bitDepth >= 24 ? "pcm_s24le" : "pcm_s16le";
  return nullptr;
}

// The query answers 1 for yes, 0 for no and a negative code when the muxer cannot tell; only a
// clear yes counts.
bool muxerTakes(const char* muxer, const AVCodec* codec) {
  const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
  return format != nullptr && avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 1;
}

// The key may belong to the object itself or to one of its child objects, hence the search flag.
// The result is not reported, so an encoder without that option carries on with its own default.
void setOption(void* object, const char* key, const std::string& value) {
  av_opt_set(object, key, value.c_str(), AV_OPT_SEARCH_CHILDREN);
}

}  // namespace

// An empty result stands both for a codec name not in the list and for one whose encoders are not
// installed.
std::string videoEncoderFor(const std::string& codec) {
  for (const char* name : videoCandidates(codec))
    if (avcodec_find_encoder_by_name(name)) return name;
  return {};
}

std::string audioEncoderFor(const std::string& codec, int bitDepth) {
  const char* name = audioCandidate(codec, bitDepth);
  return name && avcodec_find_encoder_by_name(name) ? name : std::string();
}

// Asks the same two questions as open(), whether an encoder is installed and whether the container
// takes it, so that what is offered here and what is accepted there stay in step. A change to one
// check belongs in both.
EncoderCapabilities encoderCapabilities() {
  EncoderCapabilities caps;
  for (const char* format : {"mp4", "mov", "webm"}) {
    // Indexing creates the entry, so a container for which nothing is found still appears, with an
    // empty list.
    auto& video = caps.video[format];
    for (const char* codec : {"h264", "h265", "vp9", "av1", "prores"}) {
      const std::string name = videoEncoderFor(codec);
      if (!name.empty() && muxerTakes(format, avcodec_find_encoder_by_name(name.c_str()))) video.push_back(codec);
    }
    auto& audio = caps.audio[format];
    for (const char* codec : {"aac", "mp3", "wav", "opus"}) {
      // WebM is written with Opus only where it is offered: the others it cannot carry.
      const std::string name = audioEncoderFor(codec, 16);
      if (!name.empty() && muxerTakes(format, avcodec_find_encoder_by_name(name.c_str()))) audio.push_back(codec);
    }
  }
  return caps;
}

// Maps quality 50..100 linearly onto each codec's own scale, where a lower number means a better
// picture. Quality 75 gives t = 0.5, hence 24 for H.264, 32 for VP9 (31.5 rounded away from zero),
// 35 for AV1 and 7 for ProRes. Values outside the range are clamped first.
int crfFor(const std::string& codec, int quality) {
  // Kept as a double so that the division below keeps its fraction: 60 gives t = 0.2, where
  // integers would give 0.
  const double q = std::clamp(quality, 50, 100);
  const double t = (q - 50) / 50;  // 0 (smallest) .. 1 (best)
  if (codec == "h264" || codec == "h265") return static_cast<int>(std::lround(34 - t * 20));  // 34 .. 14
  if (codec == "vp9") return static_cast<int>(std::lround(48 - t * 33));                     // 48 .. 15
  if (codec == "av1") return static_cast<int>(std::lround(50 - t * 30));                     // 50 .. 20
  if (codec == "prores") return static_cast<int>(std::lround(12 - t * 10));                  // qscale 12 .. 2
  return 23;
}

// Owns every library object of one export. The pointers start as null and are filled step by step
// by open(), so the destructor can run after any early return there.
struct ExportEncoder::State {
  AVFormatContext* muxer = nullptr;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  std::unique_ptr<PictureConverter> converter;  // kept: the frames of addFrame are converted with it
  AVPacket* packet = nullptr;

  AVCodecContext* audio = nullptr;
  AVStream* audioStream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* sound = nullptr;          // kept: one encoder frame of sound
  uint8_t** converted = nullptr;     // kept: the resampler's output, grown when a longer piece comes
  int convertedCapacity = 0;
  int inputRate = 0;
  int inputChannels = 0;
  // Samples per channel handed to the encoder so far, at the encoder's rate; it serves as the next
  // sound frame's timestamp.
  int64_t samplesOut = 0;
  bool opened = false;  // the file's header is written

  // The free functions used here accept null, so a half-built state needs no special care.
  ~State() {
    if (converted) {
      // All channels' samples lie in one block that the first pointer owns; it must go before the
      // pointer array that holds its address.
      av_freep(&converted[0]);
      av_freep(&converted);
    }
    av_audio_fifo_free(fifo);
    av_frame_free(&sound);
    swr_free(&resampler);
    avcodec_free_context(&audio);
    converter.reset();
    avcodec_free_context(&video);
    av_packet_free(&packet);
    if (muxer) {
      // Freeing the muxer context does not close its file, so that comes first.
      if (muxer->pb) avio_closep(&muxer->pb);
      avformat_free_context(muxer);
    }
  }

  // Sends `frame` (null: the end) to `codec` and writes what comes out into the file.
  Outcome encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    // The loop below takes out every ready packet before returning, so the encoder has room for
    // the next frame when this is called again.
    int status = avcodec_send_frame(codec, frame);
    if (status < 0) return failed(std::string("the ") + codec->codec->name + " encoder refused a frame: " + averror(status));
    for (;;) {
      status = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants more input, which is normal while it looks ahead; EOF
      // follows once a null frame has drained it.
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return done();
      if (status < 0) return failed(std::string("the ") + codec->codec->name + " encoder failed: " + averror(status));
      // Writing the header may have changed the stream's time base, so the encoder's units no
      // longer hold. With 1/25 in the encoder and 1/12800 in the stream, timestamp 1 becomes 512.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // The muxer takes over the packet's data and leaves it blank, so one packet serves both
      // streams. It may hold packets back to order sound and picture by time.
      status = av_interleaved_write_frame(muxer, packet);
      if (status < 0) return failed("cannot write the file: " + averror(status));
    }
  }

  // Encodes whole encoder frames from the queue (and, at the end, what is left).
  Outcome drainSound(bool last) {
    // A frame size of 0 means that the encoder takes any number of samples, as PCM does; 1024 is
    // then used, the same fallback as in open(), where the sound frame's buffer is allocated.
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
      // With frames of 1024 and 2500 samples queued, two frames go out and 452 samples wait. When
      // `last` is set, those 452 follow as a short frame.
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      // The encoder may still hold a reference to the previous frame's samples, which must not be
      // written over.
      if (av_frame_make_writable(sound) < 0) return failed("out of memory for the sound");
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) < n) return failed("the sound queue ran short");
      sound->nb_samples = n;
      // Counted in samples because the encoder's time base is 1 / sample rate: 0, 1024, 2048 and
      // so on.
      sound->pts = samplesOut;
      samplesOut += n;
      if (Outcome o = encode(audio, audioStream, sound); !o.ok) return o;
    }
    return done();
  }
};

// Makes the one reusable picture and, unless the input is already 4:2:0 planes, the scaler that
// fills it. On failure it returns null with `error` set, and the converter's destructor frees what
// was made.
std::unique_ptr<PictureConverter> PictureConverter::make(const PictureFormat& format, std::string& error) {
  std::unique_ptr<PictureConverter> converter(new PictureConverter());
  converter->format_ = format;
  const auto pixelFormat = static_cast<AVPixelFormat>(format.pixelFormat);
  AVFrame* picture = converter->picture_ = av_frame_alloc();
  // The comma expression stores the text and then yields null as the return value; open() uses the
  // same form.
  if (!picture) return error = "out of memory for the picture", nullptr;
  if (format.planes && pixelFormat != AV_PIX_FMT_YUV420P) return error = "I420 planes for an encoder that does not take 4:2:0", nullptr;
  picture->format = pixelFormat;
  picture->width = format.width;
  picture->height = format.height;
  // The pictures say what they hold: ProRes writes each frame's own tags into its header, where a decoder
  // without them would read BT.601 (a saturated green then comes back with red in it).
  picture->color_range = AVCOL_RANGE_MPEG;
  picture->colorspace = AVCOL_SPC_BT709;
  picture->color_primaries = AVCOL_PRI_BT709;
  picture->color_trc = AVCOL_TRC_BT709;
  if (av_frame_get_buffer(picture, 0) < 0) return error = "out of memory for the picture", nullptr;
  if (format.planes) return converter;  // copied as they come
  // Both sizes are equal, so nothing is resized: only the pixel layout, the chroma sampling and
  // the colours change.
  converter->scaler_ = sws_getContext(format.width, format.height, format.blueFirst ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA, format.width,
                                      format.height, pixelFormat, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!converter->scaler_) return error = "cannot convert pictures for the encoder", nullptr;
  // The page's pixels are sRGB at full range; the file is BT.709 at limited range.
  sws_setColorspaceDetails(converter->scaler_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  return converter;
}

// For 1920x1080, planes take 2073600 + 2 * 960 * 540 = 3110400 bytes and four-byte pixels 8294400.
// Odd sizes round the chroma planes up, as convert() does when it finds their starts; the two must
// agree.
size_t PictureConverter::frameBytesOf(const PictureFormat& format) {
  const size_t pixels = static_cast<size_t>(format.width) * format.height;
  return format.planes ? pixels + 2 * ((format.width + 1) / 2) * static_cast<size_t>((format.height + 1) / 2) : pixels * 4;
}

PictureConverter::~PictureConverter() {
  av_frame_free(&picture_);
  sws_freeContext(scaler_);
}

Outcome PictureConverter::convert(const uint8_t* pixels, size_t size) {
  // The reads below trust this exact size: neither the plane offsets nor the scaler check where
  // the buffer ends.
  if (size != frameBytes()) return failed("a frame of " + std::to_string(size) + " bytes where " + std::to_string(frameBytes()) + " were expected");
  // Where an encoder still refers to the last picture, it gets a buffer of its own rather than being written over.
  if (av_frame_make_writable(picture_) < 0) return failed("out of memory for the picture");
  if (format_.planes) {
    const int cw = (format_.width + 1) / 2;
    const int ch = (format_.height + 1) / 2;
    // The planes follow one another without row padding, Y then U then V, while the picture's own
    // rows may be padded; hence the separate line sizes in the copies.
    const uint8_t* u = pixels + static_cast<size_t>(format_.width) * format_.height;
    const uint8_t* v = u + static_cast<size_t>(cw) * ch;
    av_image_copy_plane(picture_->data[0], picture_->linesize[0], pixels, format_.width, format_.width, format_.height);
    av_image_copy_plane(picture_->data[1], picture_->linesize[1], u, cw, cw, ch);
    av_image_copy_plane(picture_->data[2], picture_->linesize[2], v, cw, cw, ch);
    return done();
  }
  const uint8_t* planes[1] = {pixels};
  const int strides[1] = {format_.width * 4};
  sws_scale(scaler_, planes, strides, 0, format_.height, picture_->data, picture_->linesize);
  return done();
}

// Also covers open() giving up halfway: the encoder dropped there closes and removes its partial
// file.
ExportEncoder::~ExportEncoder() {
  if (!finished_) abandon();
}

// Gives 0 when there is no sound track and after the export has been closed.
int ExportEncoder::audioChannels() const { return state_ && state_->audio ? state_->inputChannels : 0; }

size_t ExportEncoder::frameBytes() const {
  return state_ && state_->video ? PictureConverter::frameBytesOf(pictureFormat_) : 0;
}

// Settings are checked and both encoders started before the output is opened, so a refused request
// creates no file. A null return comes with `error` set.
std::unique_ptr<ExportEncoder> ExportEncoder::open(const ExportSettings& settings, const fs::path& output,
                                                   std::string& error) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are not for the shell's log
  std::unique_ptr<ExportEncoder> encoder(new ExportEncoder());
  encoder->state_ = std::make_unique<State>();
  State& s = *encoder->state_;
  encoder->output_ = output;
  // Lies in the output's own folder so that the final rename stays within one file system:
  // "clip.mp4" is written as ".clip.mp4.part".
  encoder->temporary_ = output.parent_path() / ("." + output.filename().string() + ".part");

  const char* muxer = muxerName(settings.format);
  if (!muxer) return error = "the container " + settings.format + " cannot be written", nullptr;
  // 4:2:0 chroma has half the width and height, which is why both must be even.
  if (settings.width < 16 || settings.height < 16 || settings.width > 8192 || settings.height > 8192 ||
      settings.width % 2 || settings.height % 2)
    return error = "the size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                   " cannot be encoded (even sizes from 16 to 8192)",
           nullptr;
  // Written as a negated range so that NaN, for which each comparison is false, is refused too.
  if (!(settings.frameRate > 0 && settings.frameRate <= 240))
    return error = "the frame rate " + std::to_string(settings.frameRate) + " cannot be encoded", nullptr;
  const std::string videoName = videoEncoderFor(settings.codec);
  if (videoName.empty()) return error = "no encoder for " + settings.codec + " is installed", nullptr;
  const AVCodec* videoCodec = avcodec_find_encoder_by_name(videoName.c_str());
  if (!muxerTakes(muxer, videoCodec))
    return error = settings.format + " cannot carry " + settings.codec + " video", nullptr;

  // The muxer is chosen by name because the ".part" ending tells the library nothing about the
  // container.
  if (avformat_alloc_output_context2(&s.muxer, nullptr, muxer, encoder->temporary_.c_str()) < 0 || !s.muxer)
    return error = "cannot make the " + settings.format + " container", nullptr;
  s.packet = av_packet_alloc();

  // The picture.
  s.video = avcodec_alloc_context3(videoCodec);
  AVCodecContext* v = s.video;
  v->width = settings.width;
  v->height = settings.height;
  // The bound leaves room for the broadcast rates: 30000/1001 given as a double comes back as
  // exactly that fraction. Its inverse is the time base, so one tick is one frame and addPicture()
  // can simply count.
  v->framerate = av_d2q(settings.frameRate, 1001000);
  v->time_base = av_inv_q(v->framerate);
  v->sample_aspect_ratio = AVRational{1, 1};
  // Without a set interval, key frames are at most two seconds apart, for example 60 frames at 30
  // a second.
  v->gop_size = settings.keyframeInterval > 0 ? settings.keyframeInterval : static_cast<int>(std::lround(settings.frameRate * 2));
  v->thread_count = 0;
  v->color_range = AVCOL_RANGE_MPEG;
  v->colorspace = AVCOL_SPC_BT709;
  v->color_primaries = AVCOL_PRI_BT709;
  v->color_trc = AVCOL_TRC_BT709;
  const bool prores = settings.codec == "prores";
  const bool alpha = prores && settings.proresProfile == "4444";
  v->pix_fmt = prores ? (alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV422P10LE) : AV_PIX_FMT_YUV420P;
  // Above zero selects coding to a bit rate; zero selects constant quality with `crf`. ProRes uses
  // the quality in both cases.
  const int64_t rate = settings.bitrateKbps > 0 ? settings.bitrateKbps * 1000 : 0;
  const int crf = crfFor(settings.codec, settings.quality);
  if (videoName == "libx264" || videoName == "libx265") {
    // x264 at "superfast" (one reference, diamond search, no macroblock tree), about 1.8 times the pace of
    // "veryfast" at a like rate and close to its fidelity there; x265 stays at "veryfast".
    setOption(v->priv_data, "preset", videoName == "libx264" ? "superfast" : "veryfast");
    if (rate > 0) {
      v->bit_rate = rate;
      v->rc_max_rate = rate;
      // Two seconds' worth of bits, capped because the field is an int: 8000 kbit/s gives
      // 16000000.
      v->rc_buffer_size = static_cast<int>(std::min<int64_t>(rate * 2, INT32_MAX));
    } else {
      setOption(v->priv_data, "crf", std::to_string(crf));
    }
    if (videoName == "libx265") setOption(v->priv_data, "x265-params", "log-level=error");
  } else if (videoName == "libvpx-vp9") {
    setOption(v->priv_data, "deadline", "realtime");
    setOption(v->priv_data, "cpu-used", "8");
    setOption(v->priv_data, "row-mt", "1");
    if (rate > 0) {
      v->bit_rate = rate;
      v->rc_max_rate = rate;
      v->rc_buffer_size = static_cast<int>(std::min<int64_t>(rate * 2, INT32_MAX));
    } else {
      // libvpx treats the CRF as constant quality only with a bit rate of zero; otherwise the rate
      // would act as a limit on it.
      v->bit_rate = 0;
      setOption(v->priv_data, "crf", std::to_string(crf));
    }
  } else if (videoName == "libsvtav1" || videoName == "libaom-av1") {
    if (videoName == "libsvtav1") {
      setOption(v->priv_data, "preset", "10");
    } else {
      setOption(v->priv_data, "cpu-used", "8");
      setOption(v->priv_data, "usage", "realtime");
      setOption(v->priv_data, "row-mt", "1");
    }
    if (rate > 0) {
      v->bit_rate = rate;
      // SVT-AV1 takes a ceiling only with a constant quality, and a ceiling equal to the rate as
      // constant-rate coding, which it refuses outside low-delay coding: it keeps to the rate within the buffer.
      if (videoName != "libsvtav1") v->rc_max_rate = rate;
      v->rc_buffer_size = static_cast<int>(std::min<int64_t>(rate * 2, INT32_MAX));
    } else {
      setOption(v->priv_data, "crf", std::to_string(crf));
    }
  } else if (prores) {
    setOption(v->priv_data, "profile", alpha ? "4444" : "hq");
    setOption(v->priv_data, "vendor", "apl0");
    // The flag makes the encoder read global_quality, which is in lambda units, hence the factor:
    // quality 75 gives 7 * 118 = 826.
    v->flags |= AV_CODEC_FLAG_QSCALE;
    v->global_quality = FF_QP2LAMBDA * crf;
  }
  // Such containers keep the codec's headers once, in the file's own header, not in the stream.
  // The flag has to be set before the encoder is opened.
  if (s.muxer->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int status = avcodec_open2(v, videoCodec, nullptr); status < 0)
    return error = "cannot start the " + videoName + " encoder at " + std::to_string(settings.width) + "x" +
                   std::to_string(settings.height) + ": " + averror(status),
           nullptr;
  s.videoStream = avformat_new_stream(s.muxer, nullptr);
  s.videoStream->time_base = v->time_base;
  s.videoStream->avg_frame_rate = v->framerate;
  // Must follow avcodec_open2, which fills in the extra data that the container's header needs.
  avcodec_parameters_from_context(s.videoStream->codecpar, v);
  // Each stream names its encoder, as ffmpeg's own files do.
  av_dict_set(&s.videoStream->metadata, "encoder", (std::string(LIBAVCODEC_IDENT) + " " + videoName).c_str(), 0);
  // Planes are used only where the encoder takes 4:2:0. If they were wanted for ProRes, four-byte
  // pixels are expected instead, and frameBytes() tells which size applies.
  encoder->pictureFormat_ = PictureFormat{v->width, v->height, v->pix_fmt, settings.blueFirst,
                                          settings.planesWanted && v->pix_fmt == AV_PIX_FMT_YUV420P};
  s.converter = PictureConverter::make(encoder->pictureFormat_, error);
  if (!s.converter) return nullptr;

  // The sound.
  if (!settings.audioCodec.empty()) {
    const std::string audioName = audioEncoderFor(settings.audioCodec, settings.bitDepth);
    if (audioName.empty()) return error = "no encoder for " + settings.audioCodec + " sound is installed", nullptr;
    const AVCodec* audioCodec = avcodec_find_encoder_by_name(audioName.c_str());
    if (!muxerTakes(muxer, audioCodec))
      return error = settings.format + " cannot carry " + settings.audioCodec + " sound", nullptr;
    if (settings.channels < 1 || settings.channels > 8 || settings.sampleRate < 8000 || settings.sampleRate > 192000)
      return error = "the sound's format cannot be encoded", nullptr;
    s.audio = avcodec_alloc_context3(audioCodec);
    AVCodecContext* a = s.audio;
    av_channel_layout_default(&a->ch_layout, settings.channels);
    // Opus runs at 48 kHz; the others at the mix's rate where they take it.
    int sampleRate = settings.sampleRate;
    if (audioCodec->supported_samplerates) {
      // Picks the nearest supported rate, with 0 meaning none seen yet. An exact match has
      // distance 0, so no later entry can replace it.
      int best = 0;
      for (const int* r = audioCodec->supported_samplerates; *r; ++r)
        if (*r == settings.sampleRate || best == 0 || std::abs(*r - settings.sampleRate) < std::abs(best - settings.sampleRate)) best = *r;
      sampleRate = best;
    }
    a->sample_rate = sampleRate;
    a->time_base = AVRational{1, sampleRate};
    a->sample_fmt = audioCodec->sample_fmts ? audioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // The first listed format is the fallback; a float format, planar or packed, replaces it,
    // since the mix arrives as float.
    if (audioCodec->sample_fmts)
      for (const AVSampleFormat* f = audioCodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP || *f == AV_SAMPLE_FMT_FLT) a->sample_fmt = *f;
    // PCM's rate follows from its format. Other codecs get at least 32 kbit/s, even when the
    // setting is 0.
    if (audioCodec->id != AV_CODEC_ID_PCM_S16LE && audioCodec->id != AV_CODEC_ID_PCM_S24LE)
      a->bit_rate = std::max<int64_t>(settings.audioBitrateKbps, 32) * 1000;
    if (s.muxer->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int status = avcodec_open2(a, audioCodec, nullptr); status < 0)
      return error = "cannot start the " + audioName + " encoder: " + averror(status), nullptr;
    s.audioStream = avformat_new_stream(s.muxer, nullptr);
    s.audioStream->time_base = a->time_base;
    avcodec_parameters_from_context(s.audioStream->codecpar, a);
    av_dict_set(&s.audioStream->metadata, "encoder", (std::string(LIBAVCODEC_IDENT) + " " + audioName).c_str(), 0);
    // The input has the same default layout as the encoder, so the resampler changes only the
    // sample format and the rate and mixes no channels.
    AVChannelLayout in{};
    av_channel_layout_default(&in, settings.channels);
    if (swr_alloc_set_opts2(&s.resampler, &a->ch_layout, a->sample_fmt, a->sample_rate, &in, AV_SAMPLE_FMT_FLT,
                            settings.sampleRate, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0)
      return error = "cannot convert the sound for the encoder", nullptr;
    s.inputRate = settings.sampleRate;
    s.inputChannels = settings.channels;
    const int frameSize = a->frame_size > 0 ? a->frame_size : 1024;
    // Four frames is just the starting size; writing to the queue enlarges it when needed.
    s.fifo = av_audio_fifo_alloc(a->sample_fmt, settings.channels, frameSize * 4);
    s.sound = av_frame_alloc();
    s.sound->format = a->sample_fmt;
    s.sound->nb_samples = frameSize;
    s.sound->sample_rate = a->sample_rate;
    av_channel_layout_copy(&s.sound->ch_layout, &a->ch_layout);
    if (!s.fifo || av_frame_get_buffer(s.sound, 0) < 0) return error = "out of memory for the sound", nullptr;
  }

  if (int status = avio_open(&s.muxer->pb, encoder->temporary_.c_str(), AVIO_FLAG_WRITE); status < 0)
    return error = "cannot write " + encoder->temporary_.string() + ": " + averror(status), nullptr;
  if (int status = avformat_write_header(s.muxer, nullptr); status < 0) {
    // Destroys the state that `s` and `v` refer to, so nothing after this may touch them; the
    // message uses only the status and the settings.
    encoder->abandon();
    return error = "cannot start the " + settings.format + " file: " + averror(status), nullptr;
  }
  s.opened = true;
  return encoder;
}

// The bytes need not be RGBA despite the parameter's name: they must have the layout in
// pictureFormat_, which may be BGRA or 4:2:0 planes, and be exactly frameBytes() long.
Outcome ExportEncoder::addFrame(const uint8_t* rgba, size_t size) {
  if (!state_ || finished_) return failed("the export is closed");
  if (Outcome o = state_->converter->convert(rgba, size); !o.ok) return o;
  return addPicture(state_->converter->picture());
}

// Takes a picture already in the encoder's format, either from addFrame() or made by the caller.
// The picture remains the caller's, but its timestamp is overwritten.
Outcome ExportEncoder::addPicture(AVFrame* picture) {
  if (!state_ || finished_) return failed("the export is closed");
  State& s = *state_;
  if (!picture || picture->width != s.video->width || picture->height != s.video->height || picture->format != s.video->pix_fmt)
    return failed("a picture not of the encoder's size and format");
  // Timestamps are plain frame numbers, so the rate is constant: at 25 frames a second, picture 75
  // is shown at 3 seconds.
  picture->pts = frames_++;
  return s.encode(s.video, s.videoStream, picture);
}

// `samples` is interleaved and holds `frames` times audioChannels() floats at the rate given in
// the settings, not the encoder's rate.
Outcome ExportEncoder::addAudio(const float* samples, size_t frames) {
  if (!state_ || finished_) return failed("the export is closed");
  State& s = *state_;
  if (!s.audio) return done();  // no sound track: the mix is not wanted
  if (frames == 0) return done();
  const int in = static_cast<int>(frames);
  // An upper bound that includes what the resampler holds from earlier calls; the true count comes
  // from the conversion below.
  const int out = swr_get_out_samples(s.resampler, in);
  // The buffer only grows, so pieces of similar length reuse it without a new allocation.
  if (out > s.convertedCapacity) {
    if (s.converted) {
      av_freep(&s.converted[0]);
      av_freep(&s.converted);
    }
    if (av_samples_alloc_array_and_samples(&s.converted, nullptr, s.audio->ch_layout.nb_channels, out, s.audio->sample_fmt, 0) < 0)
      return failed("out of memory for the sound");
    s.convertedCapacity = out;
  }
  const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(samples)};
  const int made = swr_convert(s.resampler, s.converted, out, input, in);
  if (made < 0) return failed("cannot convert the sound: " + averror(made));
  if (av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), made) < made) return failed("out of memory for the sound");
  // Less than one encoder frame may stay queued until the next call or until finish().
  return s.drainSound(false);
}

// Closes the export for good, whether it succeeds or fails. Each step runs only if those before it
// succeeded, so the final name is given only to a complete file.
Outcome ExportEncoder::finish() {
  if (!state_ || finished_) return failed("the export is closed");
  State& s = *state_;
  if (frames_ == 0) {
    abandon();
    return failed("no frame was encoded");
  }
  // Brings out the pictures that the encoder has held back for look-ahead and reordering.
  Outcome o = s.encode(s.video, s.videoStream, nullptr);
  if (o.ok && s.audio) {
    // What the resampler still holds, then the queue's last partial frame, then the encoder's own.
    const int out = swr_get_out_samples(s.resampler, 0);
    if (out > 0 && out <= s.convertedCapacity) {
      const int made = swr_convert(s.resampler, s.converted, out, nullptr, 0);
      if (made > 0) av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), made);
    }
    o = s.drainSound(true);
    if (o.ok) o = s.encode(s.audio, s.audioStream, nullptr);
  }
  if (o.ok) {
    if (int status = av_write_trailer(s.muxer); status < 0) o = failed("cannot finish the file: " + averror(status));
  }
  if (o.ok) {
    // Closing before the rename lets a late write error still count as a failure. It also clears
    // the pointer, so the state's destructor does not close the file again.
    if (int status = avio_closep(&s.muxer->pb); status < 0) o = failed("cannot close the file: " + averror(status));
  }
  if (o.ok) {
    std::error_code error;
    fs::rename(temporary_, output_, error);
    if (error) o = failed("cannot name the file " + output_.filename().string() + ": " + error.message());
  }
  if (!o.ok) {
    // `o` owns its text, so it outlives the state destroyed here.
    abandon();
    return o;
  }
  finished_ = true;
  state_.reset();
  return o;
}

// Can be called again without effect, as the state is then gone and a missing file is ignored.
void ExportEncoder::abandon() {
  finished_ = true;
  // Comes before the removal because some systems do not delete a file that is still open.
  state_.reset();  // closes the file
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
}

}  // namespace vexmoor::media
