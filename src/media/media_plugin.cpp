/*
 * Carries out the page's media commands: converting, stabilising, measuring and exporting media,
 * and storing files in a media folder under references. Work is spread over three workers: `io_`
 * for files and references, `conversions_` for long media runs and `exports_` for encoding. A job
 * is made by `create` or `export_open`, is found again by its id, and is held by shared pointer,
 * so queued work can outlive its `release`. Its result, progress and buffer flags are shared under
 * the job's own mutex. Exports are fed either by commands or by uploads on threads of their own,
 * and both end in `encodeHeld` on the export worker.
 */
#include "media/media_plugin.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <span>
#include <type_traits>

#include "assets/text.hpp"
#include "media/media_worker.hpp"
#include "media/native_export.hpp"
#include "media/upload_token.hpp"

namespace vexmoor {

namespace fs = std::filesystem;

// One conversion source or one export. The map and each queued piece of work hold it by shared
// pointer, so erasing it from the map does not pull it from under a worker.
struct MediaPlugin::Job {
  int id = 0;
  fs::path folder;
  FileHandle input;       // read by the converter; written by uploads
  bool uploaded = false;  // the bytes came from the page (else: a picked file)
  // For a sent file this is the size promised at creation. The job counts as whole once `written`
  // equals it, and probe, read and the conversions refuse until then.
  int64_t size = 0;       // of the input
  int64_t written = 0;    // uploaded so far
  // Set by cancel, release, the destructor and an export whose last frame was cut short, and not
  // set back: a cancelled job stays cancelled, and a later conversion of it is refused. Atomic
  // because workers poll it without the mutex.
  std::atomic<bool> cancel{false};

  std::mutex mutex;  // guards what follows
  // True only while a media run works on the job; `keep` refuses meanwhile, since the result is
  // about to be replaced.
  bool converting = false;
  bool ended = false;  // a conversion has ended (done, failed or cancelled)
  // Starts at 0 with each run and becomes 1 on success. After a failure it stays at the last
  // figure reported, and `ended` tells the page that the run is over.
  double progress = 0;
  std::string stage;  // of a stabilisation: "detecting" or "stabilizing"
  // Empty while there is no result to read or keep. It changes together with `outputSize` in one
  // hold of the mutex when a run ends, so a reader gets a matching pair.
  fs::path output;  // the last finished result
  int64_t outputSize = 0;
  // The figure the waiting call already knows; set with `waiting` and cleared with it.
  std::optional<double> waitingAfter;
  Responder waiting;  // a progress call waiting for news

  // An export's encoder (used on the export worker only) and its kept buffers: each piece from the page is
  // copied into a free one and encoded from there, so nothing is allocated per frame.
  std::unique_ptr<media::ExportEncoder> encoder;
  // While not empty, each further piece and the finish are refused with these words.
  std::string exportFailure;  // the first failure of the export, in words
  std::string exportMime;
  std::array<std::vector<uint8_t>, kExportPiecesInFlight> buffers;
  // A set flag gives the slot's buffer, converter and `converted` entry to one piece. The flag
  // changes under the mutex, but the buffer's bytes are then filled and read without it.
  std::array<bool, kExportPiecesInFlight> busy{};
  // A frame uploaded into a buffer is converted into the encoder's format on the upload's own thread, with
  // that buffer's converter (made at its first frame, then kept), so that frames on their way convert side
  // by side and the export worker only encodes.
  media::PictureFormat pictureFormat;  // set once the encoder is open, before the page hears of the job
  std::array<std::unique_ptr<media::PictureConverter>, kExportPiecesInFlight> converters;
  std::array<bool, kExportPiecesInFlight> converted{};  // the buffer's frame is in its converter's picture
  bool isExport = false;
  std::string token;         // what the job's uploads must carry
  // Uploads come on threads of their own, in any order: each names its place, and they are encoded in it.
  std::condition_variable turn;  // with `mutex`
  // The place that may be queued next. Frames and sound share this one count, so the first upload
  // of an export, whichever kind it is, must carry place 0.
  int64_t nextUpload = 0;
  bool toDestination = false;  // the file is written where the user chose
  size_t frameBytes = 0;  // set once the encoder is open, before the page hears of the job
  int assembling = -1;    // the buffer a frame sent in pieces is gathered in (used on the event loop only)
  // Bytes of the unfinished frame gathered so far, which is also the only offset the next piece
  // may start at. Zero means no frame is in progress.
  size_t assembled = 0;

  // Answers a waiting progress call when there is news for it. Called with `mutex` held.
  void tell() {
    if (!waiting || !waitingAfter) return;
    // News is a figure above the one the caller knows, or the end. With 0.4 known, 0.4 stays
    // silent, while 0.41 or an ended run answers.
    if (!ended && progress <= *waitingAfter) return;
    // Taken out and cleared before the answer, so one progress call is answered once and the next
    // report finds nobody waiting.
    Responder r = std::move(waiting);
    waiting = Responder();
    waitingAfter.reset();
    Json report{{"progress", progress}, {"done", ended}};
    if (!stage.empty()) report["stage"] = stage;
    r.resolve(report);
  }
};

namespace {

// Decodes Base64 `text` into `out` (room for `capacity` bytes); the count written, or nothing when the
// text is not Base64 or does not fit.
std::optional<size_t> base64DecodeInto(std::string_view text, uint8_t* out, size_t capacity) {
  // Built once, at the first call. Bytes outside the alphabet map to -1, and so does '=', which is
  // handled apart as padding.
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  // Unpadded text is refused. Empty text passes and decodes to zero bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the third or fourth place of the last group; anywhere else '='
      // falls through to the table and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A letter after padding, as in "QQ=A", is not Base64.
      if (pad > 0) return std::nullopt;
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWFu" is 19, 22, 5 and 46, which join to 0x4D616E, the
    // bytes of "Man".
    const uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // "TWE=" has one pad and gives two bytes; "TQ==" has two and gives one.
    const int bytes = 3 - pad;
    // Checked before the group is written, so nothing lands past `capacity`. Groups before it are
    // already in `out` when this fails, so the caller must not use the buffer then.
    if (n + bytes > capacity) return std::nullopt;
    out[n++] = static_cast<uint8_t>(word >> 16);
    if (bytes > 1) out[n++] = static_cast<uint8_t>((word >> 8) & 0xff);
    if (bytes > 2) out[n++] = static_cast<uint8_t>(word & 0xff);
  }
  return n;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Room for the unpadded case, 3 bytes for each 4 characters; the string is cut to the real count
  // afterwards. A length that is not a multiple of 4 rounds down here and is refused by the
  // decoder.
  std::string out(text.size() / 4 * 3, '\0');
  const auto n = base64DecodeInto(text, reinterpret_cast<uint8_t*>(out.data()), out.size());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

// An absent key, another type and a number written with a fraction all give nothing, so callers
// need one check. The range is left to them.
std::optional<int64_t> integerArg(const CommandCall& call, const char* key) {
  if (!call.args.is_object()) return std::nullopt;
  const auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The origin whose storage holds the projects of the calling page, as the page names it (`storage`), else
// the caller's origin. The page's own word is the one that holds: a call of a page that is being left is
// handled with the address of the view, which may already be the next page's (of another origin, with a
// storage of its own).
std::string storageOf(const CommandCall& call) {
  if (call.args.is_object() && call.args.contains("storage") && call.args["storage"].is_string()) {
    const std::string named = call.args["storage"].get<std::string>();
    // Taken only when it is already in the form `pageOriginOf` gives; any other text falls back to
    // the caller's origin instead of failing the call.
    if (pageOriginOf(named) == named) return named;
  }
  return call.origin;
}

// Used for absent arguments and for ones of a wrong type or out of range alike: `missing("read",
// "offset")` gives "invalid args `offset` for command `read`".
std::string missing(const std::string& command, const char* key) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`";
}

// Streams that are neither video nor audio carry only the four common fields.
Json streamJson(const media::StreamInfo& s) {
  Json j{{"index", s.index}, {"type", s.type}, {"codec", s.codec}, {"duration", s.duration}};
  if (s.type == "video") {
    j["width"] = s.width;
    j["height"] = s.height;
    j["frameRate"] = s.frameRate;
  } else if (s.type == "audio") {
    j["channels"] = s.channels;
    j["sampleRate"] = s.sampleRate;
    j["channelLayout"] = s.channelLayout;
  }
  return j;
}

// The levels as the page reads them back: every bin's peak, then every bin's RMS, as 32-bit floats
// (little-endian).
media::Outcome writeLevels(const media::Levels& levels, const fs::path& output) {
  // The floats are written as they lie in memory, so the file has the promised byte order only on
  // a little-endian machine.
  static_assert(std::endian::native == std::endian::little, "levels are written as little-endian floats");
  // O_EXCL refuses a path that already exists, so the output name must be fresh; `outputName`
  // gives a new one for each run.
  const FileHandle file(::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return media::Outcome{false, false, std::string("cannot write the waveform: ") + std::strerror(errno)};
  const std::vector<float> rms = levels.rms();
  // With 3 bins this makes 24 bytes: peaks in bytes 0 to 11, RMS from byte 12 on.
  for (const std::vector<float>* part : {&levels.peaks, &rms}) {
    const auto* bytes = reinterpret_cast<const char*>(part->data());
    size_t left = part->size() * sizeof(float);
    while (left > 0) {
      const ssize_t n = ::write(file.get(), bytes, left);
      // A signal that interrupts the write is no failure, and a short write just goes round again
      // with what is left. On a real failure the partial file stays here; `waveform` removes it.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return media::Outcome{false, false, std::string("cannot write the waveform: ") + std::strerror(errno)};
      bytes += n;
      left -= static_cast<size_t>(n);
    }
  }
  return media::Outcome{true, false, {}};
}

// Makes a new folder with a random name under `base`, or under the system's temporary folder when
// `base` is empty. An empty path means failure.
fs::path makePrivateFolder(const fs::path& base) {
  std::error_code error;
  const fs::path root = base.empty() ? fs::temp_directory_path(error) : base;
  if (error) return {};
  if (!base.empty()) fs::create_directories(root, error);
  // `mkdtemp` replaces the six X's in this very string, so after it succeeds `pattern` is the real
  // path.
  std::string pattern = (root / "vexmoor-media-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};  // made with owner-only access
  return pattern;
}

}  // namespace

MediaPlugin::MediaPlugin(std::shared_ptr<FsScope> scope, fs::path base, std::shared_ptr<const InputPicks> picks,
                         std::shared_ptr<UploadRoutes> uploads, std::shared_ptr<ChosenDestinations> destinations,
                         std::shared_ptr<MediaReferences> references, HandOver handOver, fs::path mediaFolder)
    : scope_(std::move(scope)),
      picks_(std::move(picks)),
      uploads_(std::move(uploads)),
      destinations_(std::move(destinations)),
      references_(std::move(references)),
      handOver_(std::move(handOver)),
      mediaFolder_(std::move(mediaFolder)),
      base_(std::move(base)) {
  // The handler captures `this`, so the destructor has to take the route away before anything the
  // handler uses is gone.
  if (uploads_)
    uploads_->add(kExportUploadPrefix, [this](std::string_view path, const platform::SchemeUpload& upload) {
      return exportUpload(path, upload);
    });
}

// Made when a job first needs it, so a start that converts nothing leaves nothing in the temporary folder.
bool MediaPlugin::ensureFolder() {
  // Held over the test and the making, so that two callers cannot make two folders. After a
  // failure `folder_` stays empty and the next call tries again.
  std::lock_guard lock(mutex_);
  if (folder_.empty()) {
    folder_ = makePrivateFolder(base_);
    // Held while this run lasts: a later run's sweep leaves a folder alone while its lock is held.
    if (!folder_.empty()) {
      // The handle is a member because the lock lasts only while the file is open. The system
      // drops it when the process ends, however it ends, which is how a later sweep knows a
      // leftover folder.
      folderLock_ = FileHandle(::open((folder_ / ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (folderLock_) ::flock(folderLock_.get(), LOCK_EX | LOCK_NB);
    }
  }
  return !folder_.empty();
}

namespace {

// A file name of the media folder for `name`: its letters, digits, dots, dashes and underscores, after a
// random prefix (so names never meet), at most 100 characters of it.
std::string storedName(const std::string& name) {
  // "My clip (1).mp4" becomes "My_clip__1_.mp4" after the prefix. The loop goes by bytes, so a
  // letter of two UTF-8 bytes becomes two underscores. Leading dots go, so a name of dots alone
  // ends as "media".
  std::string kept;
  for (const char c : name) {
    if (kept.size() >= 100) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    kept += plain ? c : '_';
  }
  while (!kept.empty() && kept.front() == '.') kept.erase(kept.begin());
  std::random_device device;
  // Eight hex digits, a dash and the closing zero need 10 bytes.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x-", device());
  return prefix + (kept.empty() ? std::string("media") : kept);
}

}  // namespace

// Takes a file from the page in chunks: `store_open` makes a partial file, each `store_write`
// appends to it, and the write that reaches the promised size turns it into a reference. It runs
// on the io worker, as does `sweep`, so `stores_` needs no lock.
void MediaPlugin::storeCall(const std::string& command, const CommandCall& call, const Responder& responder) {
  if (!references_ || mediaFolder_.empty()) return responder.reject("this shell keeps no media folder");
  if (command == "sweep") return sweep(call, responder);
  if (command == "store_open") {
    const Json name = call.args.is_object() && call.args.contains("name") ? call.args["name"] : Json();
    const auto size = integerArg(call, "size");
    if (!name.is_string()) return responder.reject(missing(command, "name"));
    // A store is completed by a write that reaches its size, so an empty file is refused at once.
    if (!size || *size <= 0) return responder.reject(missing(command, "size"));
    std::error_code error;
    fs::create_directories(mediaFolder_, error);
    if (error) return responder.reject("cannot make the media folder: " + error.message());
    Store store;
    store.name = name.get<std::string>();
    store.path = mediaFolder_ / storedName(store.name);
    // The bytes gather under this name, and the final name appears only once the file is whole.
    // `sweep` passes the partial names on as files still being written.
    store.partial = store.path.string() + ".partial";
    store.size = *size;
    // Fixed when the store is opened, so the reference belongs to the storage that asked for it
    // even if the last write comes when the view has moved on.
    store.origin = storageOf(call);
    store.file = FileHandle(::open(store.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!store.file) return responder.reject(std::string("cannot write to the media folder: ") + std::strerror(errno));
    const int id = nextStore_++;
    stores_.emplace(id, std::move(store));
    return responder.resolve(Json{{"store", id}});
  }
  const auto id = integerArg(call, "store");
  // A missing id and an unknown one both end at `end()`; the message tells them apart.
  const auto it = id ? stores_.find(static_cast<int>(*id)) : stores_.end();
  if (it == stores_.end()) return responder.reject(id ? "no such media store: " + std::to_string(*id) : missing(command, "store"));
  Store& store = it->second;
  // Gives up the store and its partial file. Afterwards `store` and `it` point at an erased entry,
  // so each use of this is followed by a return that touches neither.
  const auto drop = [&] {
    std::error_code ignored;
    fs::remove(store.partial, ignored);
    stores_.erase(it);
  };
  if (command == "store_cancel") {
    drop();
    return responder.resolve(nullptr);
  }
  // Only `store_write` comes this far.
  const Json data = call.args.is_object() && call.args.contains("data") ? call.args["data"] : Json();
  const auto parsed = data.is_string() ? base64Decode(data.get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) return responder.reject("invalid args `data` for command `store_write`: not Base64");
  const std::string_view bytes = *parsed;
  // Tested for the whole chunk before any of it is written. With size 10 and 8 written, a chunk of
  // 3 drops the store and writes nothing.
  if (store.written + static_cast<int64_t>(bytes.size()) > store.size) {
    drop();
    return responder.reject("more bytes than the file was opened for");
  }
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(store.file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Read before `drop`, whose file removal may change `errno`.
      const std::string reason = std::strerror(errno);
      drop();
      return responder.reject("cannot write to the media folder: " + reason);
    }
    done += static_cast<size_t>(n);
  }
  store.written += static_cast<int64_t>(bytes.size());
  // Every write but the last is answered with the running count; the last one falls through and
  // gets the reference.
  if (store.written < store.size) return responder.resolve(Json{{"written", store.written}});
  // Complete: under its own name, then referenced as a chosen file is.
  FileHandle reading(::open(store.partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // The digest is taken before the rename. A file that cannot be read back gives an empty digest
  // and is dropped without ever getting its final name.
  const std::string sample = reading ? InputPicks::sampleDigest(reading.get(), store.size) : std::string();
  std::error_code error;
  // The comma runs the rename and then tests `error`. With an empty digest the rename is not tried
  // at all.
  if (sample.empty() || (fs::rename(store.partial, store.path, error), error)) {
    drop();
    return responder.reject("cannot keep the file in the media folder");
  }
  // The closing `true` goes with files that live in the media folder, here and in `keep`;
  // `referenceCall` leaves it out for files the user picked elsewhere.
  MediaReferences::Source source{store.path, store.name, store.size, sample, modifiedMsOfPath(store.path), true};
  source.origin = store.origin;
  const std::string reference = references_->add(source);
  // Copied out because `store` refers into the map entry erased next.
  const int64_t written = store.written;
  stores_.erase(it);
  return responder.resolve(Json{{"written", written}, {"reference", reference}});
}

// Clears the media folder of what the page's projects no longer use, then removes job folders left
// by ended runs. The whole list is checked first, so a malformed entry refuses the call before
// anything is removed.
void MediaPlugin::sweep(const CommandCall& call, const Responder& responder) {
  const Json list = call.args.is_object() && call.args.contains("references") ? call.args["references"] : Json();
  if (!list.is_array()) return responder.reject(missing("sweep", "references"));
  std::vector<std::string> used;
  for (const Json& value : list) {
    if (!value.is_string()) return responder.reject(missing("sweep", "references"));
    used.push_back(value.get<std::string>());
  }
  // Once a run for each storage: what its page lists is every project that storage holds, read as it
  // starts. A page of another origin (the shell's own start page before a test server's, say) keeps a
  // storage of its own and lists nothing of this one's. A list that does not say which storage it was read
  // from speaks for none: the caller's address may be the next page's.
  const Json named = call.args.contains("storage") ? call.args["storage"] : Json();
  if (!named.is_string() || pageOriginOf(named.get<std::string>()) != named.get<std::string>())
    return responder.reject(missing("sweep", "storage"));
  const std::string storage = named.get<std::string>();
  // Entered before the clearing starts, so a second call for the same storage is refused for the
  // rest of the run.
  if (!sweptOrigins_.insert(storage).second)
    return responder.reject("the media folder has been cleared in this run already");
  // Files still arriving have no reference yet, so they are named separately for the sweep.
  std::vector<fs::path> writing;
  for (const auto& [id, store] : stores_) writing.push_back(store.partial);
  const MediaReferences::Swept swept = references_->sweep(storage, used, mediaFolder_, writing);
  if (swept.forgotten > 0 || !swept.removed.empty())
    std::cerr << "[Media] the media folder was cleared for " << storage << ": " << used.size() << " references in use, "
              << swept.forgotten << " forgotten, " << swept.removed.size() << " files removed" << std::endl;
  // Job folders left by a run that ended without clearing them (never the system's temporary folder's).
  size_t folders = 0;
  fs::path own;
  {
    // `ensureFolder` may be setting `folder_` on another thread. A copy is enough, as it is set
    // only once.
    std::lock_guard lock(mutex_);
    own = folder_;
  }
  std::error_code error;
  if (!base_.empty() && fs::is_directory(base_, error))
    for (const auto& entry : fs::directory_iterator(base_, error)) {
      const fs::path& path = entry.path();
      // Only folders with the prefix `makePrivateFolder` uses are considered. This run's own
      // folder and symbolic links are left alone.
      if (!path.filename().string().starts_with("vexmoor-media-") || path == own || entry.is_symlink()) continue;
      // The lock is tried without waiting. Failing to get it means its run is still alive, and
      // getting it keeps it held until this turn of the loop ends, over the removal below.
      const FileHandle lock(::open((path / ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;  // another run's, still going
      std::error_code ignored;
      if (fs::remove_all(path, ignored) > 0) ++folders;
    }
  responder.resolve(Json{{"removed", swept.removed.size()}, {"forgotten", swept.forgotten}, {"jobFolders", folders}});
}

// Moves the job's last finished result into the media folder and makes a reference to it. The job
// gives the result up: a later `read` finds nothing until another run finishes.
void MediaPlugin::keep(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder) {
  if (!references_ || mediaFolder_.empty()) return responder.reject("this shell keeps no media folder");
  const Json name = call.args.is_object() && call.args.contains("name") ? call.args["name"] : Json();
  if (!name.is_string()) return responder.reject(missing("keep", "name"));
  fs::path output;
  int64_t size = 0;
  {
    std::lock_guard lock(job->mutex);
    if (job->converting) return responder.reject("the job is still converting");
    // Levels are refused by the extension that `waveform` gives them. Exports have their own way
    // out, through the chosen destination or `read`.
    if (job->isExport || job->output.empty() || job->output.extension() == ".levels")
      return responder.reject("the job has no result to keep");
    // Only the path and size are taken under the lock; the copying below can be long, and progress
    // calls need the mutex.
    output = job->output;
    size = job->outputSize;
  }
  std::error_code error;
  fs::create_directories(mediaFolder_, error);
  if (error) return responder.reject("cannot make the media folder: " + error.message());
  // A name no file of the folder has (its random prefix makes a clash rare; a rename would replace).
  fs::path path = mediaFolder_ / storedName(name.get<std::string>());
  // The name is drawn again up to eight times. `symlink_status` looks at the entry itself, so a
  // link to nowhere also counts as a taken name.
  for (int tries = 0; fs::exists(fs::symlink_status(path)) && tries < 8; ++tries)
    path = mediaFolder_ / storedName(name.get<std::string>());
  if (fs::exists(fs::symlink_status(path))) return responder.reject("cannot name the result in the media folder");
  // Moved when the folders share a file system; copied beside and renamed otherwise.
  fs::rename(output, path, error);
  // A rename cannot cross file systems. The copy then goes to a partial name beside the target and
  // is renamed there, so the final name never shows half a file.
  if (error) {
    const fs::path partial = path.string() + ".partial";
    error.clear();
    fs::copy_file(output, partial, error);
    if (!error) fs::rename(partial, path, error);
    if (error) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return responder.reject("cannot keep the result in the media folder: " + error.message());
    }
  }
  {
    std::lock_guard lock(job->mutex);
    // With an empty path this only clears. It removes the original after a copy, and after a
    // stabilisation also the run's folder with what else it holds.
    replaceOutput(*job, {});
  }
  FileHandle reading(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const std::string sample = reading ? InputPicks::sampleDigest(reading.get(), size) : std::string();
  // Without a digest no reference can be made, so the moved file is removed instead of staying in
  // the media folder with nothing pointing at it.
  if (sample.empty()) {
    fs::remove(path, error);
    return responder.reject("cannot keep the result in the media folder");
  }
  MediaReferences::Source source{path, name.get<std::string>(), size, sample, modifiedMsOfPath(path), true};
  source.origin = storageOf(call);
  responder.resolve(Json{{"reference", references_->add(source)}, {"size", size}});
}

// Handles `reference`, `forget_reference` and `reopen`. The first two come through the io worker,
// `reopen` directly on the calling thread because of the hand-over.
void MediaPlugin::referenceCall(const std::string& command, const CommandCall& call, const Responder& responder) {
  if (!references_) return responder.reject("this shell keeps no media references");
  if (command == "reference") {
    const Json file = call.args.is_object() && call.args.contains("file") ? call.args["file"] : Json();
    // Gives a null value when `file` is no object or lacks the key, so the single type check below
    // covers all those cases.
    const auto field = [&](const char* key) { return file.is_object() && file.contains(key) ? file[key] : Json(); };
    const Json name = field("name"), size = field("size"), digest = field("sample");
    if (!name.is_string() || !size.is_number_integer() || !digest.is_string())
      return responder.reject(missing("reference", "file"));
    if (!picks_) return responder.reject("no chosen file matches " + name.get<std::string>());
    // The page does not get to name a path: it describes a picked file by name, size and sample
    // digest, and the path recorded in the reference comes from the match.
    InputPicks::Opened opened = picks_->open(name.get<std::string>(), size.get<int64_t>(), digest.get<std::string>());
    if (!opened.handle) return responder.reject(opened.error);
    MediaReferences::Source source{opened.path, name.get<std::string>(), size.get<int64_t>(), digest.get<std::string>(),
                                   opened.modifiedMs};
    source.origin = storageOf(call);
    return responder.resolve(Json{{"reference", references_->add(source)}});
  }
  if (command == "forget_reference") {
    const Json value = call.args.is_object() && call.args.contains("reference") ? call.args["reference"] : Json();
    if (!value.is_string()) return responder.reject(missing(command, "reference"));
    references_->forget(value.get<std::string>());
    return responder.resolve(nullptr);
  }
  // reopen
  const Json list = call.args.is_object() && call.args.contains("references") ? call.args["references"] : Json();
  if (!list.is_array()) return responder.reject(missing(command, "references"));
  // Each reference asked for gets an entry in the order asked, whatever its state, so the page can
  // tell which files are gone. Only paths of present files go to the hand-over.
  Json files = Json::array();
  std::vector<fs::path> present;
  for (const Json& value : list) {
    if (!value.is_string()) return responder.reject(missing(command, "references"));
    const auto found = references_->find(value.get<std::string>());
    files.push_back({{"reference", value}, {"state", MediaReferences::stateName(found.state)}, {"name", found.name},
                     {"size", found.size}});
    if (found.state == MediaReferences::State::Present) present.push_back(found.path);
    else if (found.state == MediaReferences::State::Unknown)
      std::cerr << "[Media] a project asked for a reference this shell does not know (forgotten, or never made)"
                << std::endl;
  }
  // The page holds what it asked for in this run: a clearing that comes after keeps it.
  std::vector<std::string> asked;
  for (const Json& value : list) asked.push_back(value.get<std::string>());
  // Told before the hand-over starts, and for all the references asked for, whether their files
  // are present or not.
  references_->held(asked);
  // Answered at once when there is nothing to hand over. Otherwise the answer waits for the
  // callback, which says whether the files were taken.
  if (present.empty() || !handOver_) return responder.resolve(Json{{"files", files}, {"handedOver", false}});
  handOver_(present, [responder, files](bool taken) {
    responder.resolve(Json{{"files", files}, {"handedOver", taken}});
  });
}

// The order matters throughout: wake waiting uploads, stop new ones, end the workers, then remove
// the files they used.
MediaPlugin::~MediaPlugin() {
  {
    // An upload may be asleep until its turn comes, and removing the route waits for uploads under
    // way, so each is cancelled and woken first. This takes a job's mutex while holding `mutex_`;
    // code that needs both must keep that order.
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) {
      job->cancel = true;
      std::lock_guard jobLock(job->mutex);
      job->turn.notify_all();
    }
  }
  // The export worker must still be running here, because an upload already queued waits for its
  // piece to be encoded.
  if (uploads_) uploads_->remove(kExportUploadPrefix);  // once the uploads under way are answered
  // Ended before `io_`, because a `keep` passes through this worker and then posts to the io
  // worker.
  conversions_.reset();
  exports_.reset();
  io_.reset();
  jobs_.clear();
  std::error_code ignored;
  // Last, when no worker is left that could still use a file in it.
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// On failure this has already answered the call, so a caller that gets null just returns. The
// pointer it gives keeps the job alive even if a release erases it from the map meanwhile.
std::shared_ptr<MediaPlugin::Job> MediaPlugin::find(const CommandCall& call, const std::string& command,
                                                    const Responder& responder) {
  const auto id = integerArg(call, "job");
  if (!id) {
    responder.reject(missing(command, "job"));
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(static_cast<int>(*id));
  if (it == jobs_.end()) {
    responder.reject("no such media job: " + std::to_string(*id));
    return nullptr;
  }
  return it->second;
}

void MediaPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  // Runs `work` on the io worker; what it throws is answered as an internal error.
  const auto onIo = [this, &command, &call, &responder](void (MediaPlugin::*work)(const std::string&, const CommandCall&, const Responder&)) {
    // `command`, `call` and `responder` are captured as copies, since the work runs after this
    // call has returned and its references are no longer valid.
    io_->post([this, work, command, call, responder] {
      try {
        (this->*work)(command, call, responder);
      } catch (const std::exception& e) {
        responder.reject(std::string("internal error: ") + e.what());
      }
    });
  };
  if (command == "reference" || command == "forget_reference") return onIo(&MediaPlugin::referenceCall);
  if (command == "store_open" || command == "store_write" || command == "store_cancel" || command == "sweep")
    return onIo(&MediaPlugin::storeCall);
  // On the calling (main) thread: the hand-over acts on the web view. Only folder entries are read.
  if (command == "reopen") return referenceCall(command, call, responder);
  // Done before either command goes on, because `create` and `exportOpen` build their job folders
  // under `folder_` without testing it.
  if ((command == "create" || command == "export_open") && !ensureFolder())
    return responder.reject("the media worker has no private folder");
  if (command == "export_capabilities") {
    const media::EncoderCapabilities caps = media::encoderCapabilities();
    return responder.resolve(Json{{"video", caps.video}, {"audio", caps.audio}});
  }
  if (command == "receive") {
    // Only counts what arrived, as raw bytes or else as Base64 text, and keeps nothing. Base64 is
    // looked at only when there is no raw payload.
    size_t received = call.payload.size();
    if (received == 0 && call.args.is_object() && call.args.contains("data") && call.args["data"].is_string()) {
      const auto bytes = base64Decode(call.args["data"].get_ref<const std::string&>());
      if (!bytes) return responder.reject("invalid args `data` for command `receive`: not Base64");
      received = bytes->size();
    }
    return responder.resolve(Json{{"received", received}});
  }
  if (command == "export_open") {
    try {
      return exportOpen(call, responder);
    } catch (const std::exception& e) {
      return responder.reject(std::string("internal error: ") + e.what());
    }
  }
  if (command == "create") {
    io_->post([this, call, responder] {
      try {
        create(call, responder);
      } catch (const std::exception& e) {
        responder.reject(std::string("internal error: ") + e.what());
      }
    });
    return;
  }
  // From here on each command concerns a job; a missing or unknown id has been answered by `find`.
  const auto job = find(call, command, responder);
  if (!job) return;

  if (command == "cancel") {
    job->cancel = true;
    {
      // The flag is not changed under the mutex, so the mutex is taken before waking. Otherwise an
      // upload that has just tested the flag but is not yet asleep could miss the call.
      std::lock_guard lock(job->mutex);
      job->turn.notify_all();
    }
    // An export answers once its encoder has stopped and its temporary file is gone.
    if (job->isExport) return exports_->post([job, responder] {
      // Done on the export worker, the only one that uses the encoder. Pieces queued earlier run
      // first, see the flag and free their buffers without encoding.
      job->encoder.reset();
      responder.resolve(nullptr);
    });
    return responder.resolve(nullptr);
  }
  if (command == "progress") {
    const auto it = call.args.find("after");
    // Without `after` the figure is -1, which is below any progress, so the call is answered at
    // once with the present state.
    const double after = it != call.args.end() && it->is_number() ? it->get<double>() : -1.0;
    std::lock_guard lock(job->mutex);
    // A job keeps one waiting progress call. The earlier one is rejected so that it does not hang
    // for ever.
    if (job->waiting) job->waiting.reject("a later progress call replaced this one");
    job->waiting = responder;
    job->waitingAfter = after;
    // There may be news already, such as a run that ended before this call came.
    job->tell();
    return;
  }
  if (command == "export_frame" || command == "export_audio")
    return exportPiece(job, command == "export_frame", call, responder);
  if (command == "export_finish") return exportFinish(job, responder);
  if (command == "release") {
    job->cancel = true;
    {
      std::lock_guard lock(job->mutex);
      job->turn.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      // New commands no longer find the job, while queued work keeps it through its own pointer.
      // The folder is therefore removed by a task queued behind that work.
      jobs_.erase(job->id);
    }
    if (job->isExport) {
      // The encoder stops (its temporary file goes) after the pieces already queued, then the folder goes.
      exports_->post([job] {
        job->encoder.reset();
        std::error_code ignored;
        fs::remove_all(job->folder, ignored);
      });
      return responder.resolve(nullptr);
    }
    // After the running conversion (and any queued work of the job) is over.
    conversions_->post([job] {
      std::error_code ignored;
      fs::remove_all(job->folder, ignored);
    });
    return responder.resolve(nullptr);
  }
  if (command == "convert" || command == "stabilize" || command == "waveform") {
    {
      // A progress call from now on concerns this conversion, not an earlier one of the job.
      std::lock_guard lock(job->mutex);
      // Reset here and not only when the run starts, since it may wait long behind others. Until
      // then a progress call would see the earlier run's `ended` and report this one as done.
      job->ended = false;
      job->progress = 0;
      job->stage.clear();
    }
    // The checks of the arguments happen on the worker too, so even a bad call is answered in its
    // turn behind the runs before it.
    conversions_->post([this, job, command, call, responder] {
      try {
        if (command == "convert")
          convert(job, call, responder);
        else if (command == "waveform")
          waveform(job, call, responder);
        else
          stabilize(job, call, responder);
      } catch (const std::exception& e) {
        responder.reject(std::string("internal error: ") + e.what());
      }
    });
    return;
  }
  if (command == "keep") {
    // After the job's running conversion, on the worker that writes the media folder.
    conversions_->post([this, job, call, responder] {
      // Two hops: the first waits behind conversions already queued, the second puts the folder
      // work on the io worker.
      io_->post([this, job, call, responder] {
        try {
          keep(job, call, responder);
        } catch (const std::exception& e) {
          responder.reject(std::string("internal error: ") + e.what());
        }
      });
    });
    return;
  }
  if (command != "write" && command != "probe" && command != "read")
    return responder.reject("command " + command + " of plugin media is not available on this platform");

  io_->post([this, job, command, call, responder] {
    try {
      if (command == "write") {
        // A picked or scoped file is only ever read; writes belong to the job's own input file.
        if (!job->uploaded) return responder.reject("this job reads a picked file; nothing can be written to it");
        const auto it = call.args.find("data");
        if (it == call.args.end() || !it->is_string()) return responder.reject(missing(command, "data"));
        const auto bytes = base64Decode(it->get_ref<const std::string&>());
        if (!bytes) return responder.reject("invalid args `data` for command `write`: not Base64");
        // The whole chunk is tested first, so the stored file cannot grow past the promised size.
        // Unlike a store, the job stays and the page may send a smaller chunk.
        if (job->written + static_cast<int64_t>(bytes->size()) > job->size)
          return responder.reject("more bytes than the job was created for");
        size_t done = 0;
        while (done < bytes->size()) {
          // `written` is both the count and the place to write, and grows with each partial write.
          // After a failure it still says exactly how many bytes are stored.
          const ssize_t n = ::pwrite(job->input.get(), bytes->data() + done, bytes->size() - done, job->written);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return responder.reject(std::string("cannot store the file: ") + std::strerror(errno));
          done += static_cast<size_t>(n);
          job->written += n;
        }
        return responder.resolve(Json{{"written", job->written}});
      }
      // For a sent file both probe and read wait for the last byte. Scoped and picked files skip
      // this, since their `written` stays 0.
      if (job->uploaded && job->written != job->size) return responder.reject("the file has not been sent whole yet");
      if (command == "probe") {
        media::ProbeResult probe;
        const media::Outcome outcome = media::probe(job->input.get(), probe);
        if (!outcome.ok) return responder.reject(outcome.error);
        Json streams = Json::array();
        for (const auto& s : probe.streams) streams.push_back(streamJson(s));
        return responder.resolve(Json{
            {"container", probe.container}, {"duration", probe.duration}, {"size", probe.size}, {"streams", streams}});
      }
      // read
      const auto offset = integerArg(call, "offset");
      const auto length = integerArg(call, "length");
      if (!offset || *offset < 0) return responder.reject(missing(command, "offset"));
      if (!length || *length <= 0 || *length > static_cast<int64_t>(kMaxReadBytes))
        return responder.reject(missing(command, "length"));
      fs::path output;
      int64_t size = 0;
      {
        // Path and size are copied in one hold of the mutex, so a run that finishes meanwhile
        // cannot pair the old file with the new size.
        std::lock_guard lock(job->mutex);
        output = job->output;
        size = job->outputSize;
      }
      if (output.empty()) return responder.reject("the job has no result to read");
      const FileHandle file(::open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!file) return responder.reject(std::string("cannot read the result: ") + std::strerror(errno));
      // Cut to what the result holds: of 100 bytes, offset 90 with length 20 gives 10, and offset
      // 120 gives 0, so a read past the end succeeds with no bytes.
      const int64_t wanted = std::max<int64_t>(0, std::min(*length, size - *offset));
      std::string bytes(static_cast<size_t>(wanted), '\0');
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n =
            ::pread(file.get(), bytes.data() + done, bytes.size() - done, *offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return responder.reject(std::string("cannot read the result: ") + std::strerror(errno));
        // The file may turn out shorter than its recorded size; the page then gets the bytes there
        // were.
        if (n == 0) break;
        done += static_cast<size_t>(n);
      }
      bytes.resize(done);
      responder.resolve(base64Encode(bytes));
    } catch (const std::exception& e) {
      responder.reject(std::string("internal error: ") + e.what());
    }
  });
}

// Makes a job from one of three sources, tried in order: a `path` within the allowed scope, a
// `file` the user picked, or a `size` whose bytes the page will send with `write`.
void MediaPlugin::create(const CommandCall& call, const Responder& responder) {
  auto job = std::make_shared<Job>();
  if (call.args.is_object() && call.args.contains("path")) {
    const Json& value = call.args["path"];
    if (!value.is_string()) return responder.reject(missing("create", "path"));
    const std::string text = value.get<std::string>();
    ScopedOpen opened = openInScope(*scope_, fs::path(text), ScopedUse::ReadFile);
    if (opened.forbidden) return responder.reject("forbidden path: " + text);
    if (!opened.handle)
      return responder.reject("failed to open file at path: " + text + " with error: " + opened.error);
    struct stat info {};
    // Asked of the open handle and not of the path, so what is checked is the very file the job
    // will read. Folders, pipes and devices are refused.
    if (::fstat(opened.handle.get(), &info) != 0 || !S_ISREG(info.st_mode))
      return responder.reject("not a file: " + text);
    job->input = std::move(opened.handle);
    job->size = info.st_size;
  } else if (call.args.is_object() && call.args.contains("file")) {
    const Json& file = call.args["file"];
    const auto field = [&](const char* key) { return file.is_object() && file.contains(key) ? file[key] : Json(); };
    const Json name = field("name"), size = field("size"), digest = field("sample");
    if (!name.is_string() || !size.is_number_integer() || !digest.is_string())
      return responder.reject(missing("create", "file"));
    if (!picks_) return responder.reject("no chosen file matches " + name.get<std::string>());
    InputPicks::Opened opened = picks_->open(name.get<std::string>(), size.get<int64_t>(), digest.get<std::string>());
    if (!opened.handle) return responder.reject(opened.error);
    job->input = std::move(opened.handle);
    job->size = size.get<int64_t>();
  } else {
    const auto size = integerArg(call, "size");
    // Zero is allowed here: the job then counts as whole at once, with nothing to send.
    if (!size || *size < 0) return responder.reject(missing("create", "size"));
    job->uploaded = true;
    job->size = *size;
  }
  {
    std::lock_guard lock(mutex_);
    // The id is taken early because the folder is named after it, but the job enters the map only
    // when its folder and input are ready. A failed creation just leaves a gap in the ids.
    job->id = next_++;
  }
  job->folder = folder_ / ("job-" + std::to_string(job->id));
  std::error_code error;
  // `create_directory` gives false without an error when the folder exists, so a folder already
  // there is refused as well.
  if (!fs::create_directory(job->folder, error) || error)
    return responder.reject("cannot make the job's folder: " + error.message());
  fs::permissions(job->folder, fs::perms::owner_all, error);
  if (job->uploaded) {
    // Opened for reading and writing, because uploads write and the media code reads through the
    // same handle.
    job->input =
        FileHandle(::open((job->folder / "input").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!job->input) {
      const std::string reason = std::strerror(errno);
      fs::remove_all(job->folder, error);
      return responder.reject("cannot store the file: " + reason);
    }
  }
  {
    std::lock_guard lock(mutex_);
    jobs_[job->id] = job;
  }
  responder.resolve(Json{{"job", job->id}, {"size", job->size}});
}

void MediaPlugin::convert(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder) {
  media::ConvertRequest request;
  // `end()` stands for "not there" also when the arguments are no object. Past the next check they
  // are known to be one, which the lookup of `audioTrack` relies on.
  const auto target = call.args.is_object() ? call.args.find("target") : call.args.end();
  if (target == call.args.end() || !target->is_string()) return responder.reject(missing("convert", "target"));
  if (*target == "mp4")
    request.target = media::Target::Mp4;
  else if (*target == "wav")
    request.target = media::Target::Wav;
  else
    return responder.reject("invalid args `target` for command `convert`: mp4 or wav");
  if (const auto it = call.args.find("audioTrack"); it != call.args.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 1024)
      return responder.reject(missing("convert", "audioTrack"));
    request.audioTrack = it->get<int>();
  }
  if (job->uploaded && job->written != job->size) return responder.reject("the file has not been sent whole yet");
  // A cancel may have come while this run waited in the queue.
  if (job->cancel.load()) return responder.reject("cancelled");
  const fs::path output = job->folder / outputName(request.target == media::Target::Wav ? ".wav" : ".mp4");
  const auto size = produce(job, output, responder, [&](const std::function<void(double)>& progress) {
    return media::convert(job->input.get(), output, request, progress, job->cancel);
  });
  // Without a size `produce` has already answered with the reason.
  if (size) responder.resolve(Json{{"size", *size}, {"mimeType", media::mimeTypeOf(request.target)}});
}

fs::path MediaPlugin::outputName(const char* extension) {
  // Each result is a file of its own; the last finished one is what `read` reads.
  static std::atomic<int> counter{0};
  // The counter is shared by all jobs and starts at 1, as in "output-1.mp4". A new run therefore
  // never writes over the result that `read` may still be serving.
  return "output-" + std::to_string(++counter) + extension;
}

// Runs `work` and keeps the job's state in step with it, for `convert` and `waveform`. On failure
// it answers the call itself and returns nothing; on success it returns the size and the caller
// must answer.
std::optional<int64_t> MediaPlugin::produce(const std::shared_ptr<Job>& job, const fs::path& output,
                                            const Responder& responder, const Work& work) {
  {
    std::lock_guard lock(job->mutex);
    job->converting = true;
    job->ended = false;
    job->progress = 0;
  }
  const media::Outcome outcome = work([&job](double p) {
    std::lock_guard lock(job->mutex);
    // Called during the work; the lock is held over both lines because `tell` needs it and
    // compares the figure just set.
    job->progress = p;
    job->tell();
  });
  std::error_code error;
  // `error` can be set only after a successful outcome, so the two failures below are told apart.
  const int64_t size = outcome.ok ? static_cast<int64_t>(fs::file_size(output, error)) : 0;
  {
    std::lock_guard lock(job->mutex);
    job->converting = false;
    job->ended = true;
    if (outcome.ok && !error) {
      // Only a finished result replaces the former one; after a failure or a cancel the earlier
      // result can still be read.
      replaceOutput(*job, output);
      job->outputSize = size;
      job->progress = 1;
    }
    // `ended` is set whatever the outcome, so a waiting progress call is answered even when the
    // run failed.
    job->tell();
  }
  if (!outcome.ok) {
    responder.reject(outcome.cancelled ? "cancelled" : outcome.error);
    return std::nullopt;
  }
  if (error) {
    responder.reject("cannot read the result: " + error.message());
    return std::nullopt;
  }
  return size;
}

void MediaPlugin::waveform(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder) {
  const Json& args = call.args;
  media::WaveformRequest request;
  const auto rate = args.is_object() ? args.find("binsPerSecond") : args.end();
  // Written as `!(x > 0)` so that a value that is not a number is refused too.
  if (rate == args.end() || !rate->is_number() || !(rate->get<double>() > 0) || rate->get<double>() > 1000)
    return responder.reject(missing("waveform", "binsPerSecond"));
  request.binsPerSecond = rate->get<double>();
  if (const auto it = args.find("duration"); it != args.end() && !it->is_null()) {
    const double duration = it->is_number() ? it->get<double>() : -1;
    // Bounds the bins before any work: 90.5 seconds at 10 bins a second ask for 905. Without a
    // duration this check does not apply.
    if (!std::isfinite(duration) || duration <= 0 ||
        std::ceil(duration * request.binsPerSecond) > static_cast<double>(media::kMaxWaveformBins))
      return responder.reject(missing("waveform", "duration"));
    request.duration = duration;
  }
  if (const auto it = args.find("audioTrack"); it != args.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 1024)
      return responder.reject(missing("waveform", "audioTrack"));
    request.audioTrack = it->get<int>();
  }
  if (job->uploaded && job->written != job->size) return responder.reject("the file has not been sent whole yet");
  if (job->cancel.load()) return responder.reject("cancelled");
  // `keep` knows levels by this extension and refuses them, so the two must change together.
  const fs::path output = job->folder / outputName(".levels");
  media::Levels levels;
  const auto size = produce(job, output, responder, [&](const std::function<void(double)>& progress) {
    media::Outcome outcome = media::waveform(job->input.get(), request, levels, progress, job->cancel);
    // Writing the file is part of the work, so a full disk counts as a failed run and the former
    // result stays. Whatever was partly written is removed below.
    if (outcome.ok) outcome = writeLevels(levels, output);
    if (!outcome.ok) {
      std::error_code ignored;
      fs::remove(output, ignored);
    }
    return outcome;
  });
  if (size)
    responder.resolve(Json{{"size", *size},
                           {"mimeType", "application/octet-stream"},
                           {"bins", levels.peaks.size()},
                           {"binsPerSecond", request.binsPerSecond}});
}

// Removes the former result and records the new path, or none. Call it with the job's mutex held;
// `outputSize` is the caller's to set.
void MediaPlugin::replaceOutput(Job& job, const fs::path& output) {
  std::error_code ignored;
  if (!job.output.empty()) {
    // A stabilisation's result lives in a folder of its own.
    if (job.output.parent_path() != job.folder)
      fs::remove_all(job.output.parent_path(), ignored);
    else
      fs::remove(job.output, ignored);
  }
  job.output = output;
}

// Does by hand what `produce` does for the others, because it also reports a stage and owns a
// folder that must go on failure.
void MediaPlugin::stabilize(const std::shared_ptr<Job>& job, const CommandCall& call, const Responder& responder) {
  media::StabilizeRequest request;
  const Json& args = call.args;
  if (!args.is_object()) return responder.reject(missing("stabilize", "strength"));
  const auto strength = args.find("strength");
  if (strength == args.end() || !strength->is_number() || !(strength->get<double>() >= 0) ||
      strength->get<double>() > 100)
    return responder.reject(missing("stabilize", "strength"));
  request.strength = strength->get<double>();
  if (const auto it = args.find("cropMode"); it != args.end()) {
    if (!it->is_string()) return responder.reject(missing("stabilize", "cropMode"));
    request.cropMode = it->get<std::string>();
  }
  // True means the argument is acceptable, and that includes absent or null, which leave `into`
  // unset. False means it is there but is not a finite number of zero or more.
  const auto point = [&](const char* key, std::optional<double>& into) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0) return false;
    into = it->get<double>();
    return true;
  };
  if (!point("inPoint", request.inPoint)) return responder.reject(missing("stabilize", "inPoint"));
  if (!point("outPoint", request.outPoint)) return responder.reject(missing("stabilize", "outPoint"));
  if (job->uploaded && job->written != job->size) return responder.reject("the file has not been sent whole yet");
  if (job->cancel.load()) return responder.reject("cancelled");
  // Each run works in a folder of its own: its transforms file and result are never another run's.
  static std::atomic<int> counter{0};
  // The running number is shared by all jobs. The result also stays in this folder, and
  // `replaceOutput` removes the whole folder when a later result takes its place.
  const fs::path folder = job->folder / ("stabilize-" + std::to_string(++counter));
  std::error_code error;
  if (!fs::create_directory(folder, error) || error)
    return responder.reject("cannot make the stabilisation's folder: " + error.message());
  {
    std::lock_guard lock(job->mutex);
    job->converting = true;
    job->ended = false;
    job->progress = 0;
    job->stage = "detecting";
  }
  const media::Outcome outcome = media::stabilize(
      job->input.get(), folder, request,
      [&job](media::StabilizeStage stage, double p) {
        std::lock_guard lock(job->mutex);
        // One rising figure over both passes; the stage says which pass it is in.
        const bool detecting = stage == media::StabilizeStage::Detecting;
        job->stage = detecting ? "detecting" : "stabilizing";
        // Each pass fills one half: detecting at 0.6 gives 0.3, stabilising at 0.2 gives 0.6. The
        // larger of old and new is kept, so the figure never falls and a waiting call is not left
        // behind it.
        job->progress = std::max(job->progress, detecting ? p / 2 : 0.5 + p / 2);
        job->tell();
      },
      job->cancel);
  const fs::path output = folder / "output.mp4";
  const int64_t size = outcome.ok ? static_cast<int64_t>(fs::file_size(output, error)) : 0;
  {
    std::lock_guard lock(job->mutex);
    job->converting = false;
    job->ended = true;
    if (outcome.ok && !error) {
      replaceOutput(*job, output);
      job->outputSize = size;
      job->progress = 1;
    }
    job->tell();
  }
  // Only this run's folder goes; the job's former result lies elsewhere and stays readable.
  if (!outcome.ok || error) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  if (!outcome.ok) return responder.reject(outcome.cancelled ? "cancelled" : outcome.error);
  if (error) return responder.reject("cannot read the result: " + error.message());
  responder.resolve(Json{{"size", size}, {"mimeType", "video/mp4"}});
}

namespace {

// The export's settings from the page's call; fails with the first field that is not as it should be.
std::optional<std::string> exportSettingsOf(const Json& j, media::ExportSettings& s) {
  // Returns the name of the first bad field, which the caller puts into its message, or nothing
  // when all is well.
  if (!j.is_object()) return "settings";
  const auto text = [&](const char* key, std::string& into) -> bool {
    const auto it = j.find(key);
    // Absent and null both leave the default that `ExportSettings` came with; only a value of the
    // wrong type fails.
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  const auto number = [](const Json& o, const char* key, auto& into) -> bool {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return false;
    // The number is converted to the field's own type, so a whole-number field drops any fraction.
    into = static_cast<std::remove_reference_t<decltype(into)>>(v);
    return true;
  };
  if (!text("format", s.format)) return "format";
  if (!text("codec", s.codec)) return "codec";
  if (!text("proresProfile", s.proresProfile)) return "proresProfile";
  std::string order = "rgba";
  // Absent means "rgba". Any other word than the two is refused, not ignored, since a wrong guess
  // would swap red and blue.
  if (!text("pixelOrder", order) || (order != "rgba" && order != "bgra")) return "pixelOrder";
  s.blueFirst = order == "bgra";
  if (const auto planes = j.find("planes"); planes != j.end() && !planes->is_null()) {
    if (!planes->is_boolean()) return "planes";
    s.planesWanted = planes->get<bool>();
  }
  if (!number(j, "width", s.width)) return "width";
  if (!number(j, "height", s.height)) return "height";
  if (!number(j, "frameRate", s.frameRate)) return "frameRate";
  if (!number(j, "bitrate", s.bitrateKbps) || s.bitrateKbps < 0 || s.bitrateKbps > 4000000) return "bitrate";
  if (!number(j, "quality", s.quality)) return "quality";
  if (!number(j, "keyframeInterval", s.keyframeInterval) || s.keyframeInterval < 0) return "keyframeInterval";
  // An empty codec is what stays when the page asks for no sound.
  s.audioCodec.clear();
  if (const auto a = j.find("audio"); a != j.end() && !a->is_null()) {
    if (!a->is_object()) return "audio";
    const auto f = a->find("format");
    // Once there is an `audio` object its format is required, while the numbers beside it may be
    // left out.
    if (f == a->end() || !f->is_string()) return "audio.format";
    s.audioCodec = f->get<std::string>();
    if (!number(*a, "bitrate", s.audioBitrateKbps)) return "audio.bitrate";
    if (!number(*a, "sampleRate", s.sampleRate)) return "audio.sampleRate";
    if (!number(*a, "channels", s.channels)) return "audio.channels";
    if (!number(*a, "bitDepth", s.bitDepth)) return "audio.bitDepth";
  }
  return std::nullopt;
}

// Any format other than these two is reported as MP4.
const char* exportMimeOf(const std::string& format) {
  if (format == "webm") return "video/webm";
  if (format == "mov") return "video/quicktime";
  return "video/mp4";
}

// Encodes what the job's kept buffer `slot` holds (`size` bytes: a whole frame, or sound), on the export
// worker, and frees the buffer. The first failure stays the export's, and its temporary file goes.
media::Outcome encodeHeld(MediaPlugin::Job& job, bool frame, size_t slot, size_t size) {
  // Each way out of this function calls it once, or the slot would stay taken and the export would
  // run out of buffers.
  const auto free = [&] {
    std::lock_guard lock(job.mutex);
    job.busy[slot] = false;
  };
  // Pieces queued before a cancel still come here. The first one lets the encoder go, the rest
  // find nothing left to do but free their buffers.
  if (job.cancel.load()) {
    job.encoder.reset();
    free();
    return media::Outcome{false, true, "cancelled"};
  }
  // No encoder and no failure means the export was finished already.
  if (!job.exportFailure.empty() || !job.encoder) {
    free();
    return media::Outcome{false, false, job.exportFailure.empty() ? "the export is closed" : job.exportFailure};
  }
  const std::vector<uint8_t>& held = job.buffers[slot];
  media::Outcome outcome;
  // Frames that came as uploads were converted on their own thread and only need encoding. Frames
  // sent by command are handed over as raw bytes instead.
  if (frame && job.converted[slot]) {
    job.converted[slot] = false;
    outcome = job.encoder->addPicture(job.converters[slot]->picture());
  } else if (frame) {
    outcome = job.encoder->addFrame(held.data(), size);
  } else if (size % sizeof(float) != 0) {
    outcome = media::Outcome{false, false, "the sound's bytes are not whole 32-bit samples"};
  } else {
    // At least 1, so the division below is defined. For stereo, 48 bytes are 12 values and 6
    // sample frames, while 5 values would be refused.
    const size_t channels = std::max(1, job.encoder->audioChannels());
    const size_t values = size / sizeof(float);
    if (values % channels != 0) outcome = media::Outcome{false, false, "the sound's samples are not whole frames"};
    else outcome = job.encoder->addAudio(reinterpret_cast<const float*>(held.data()), values / channels);
  }
  // Only now, because the encoder has been reading from this slot's buffer or picture; freed
  // earlier, the next piece could write over it.
  free();
  if (!outcome.ok) {
    // Malformed sound ends the export just as an encoder error does: later pieces get this same
    // message.
    job.exportFailure = outcome.error;
    job.encoder.reset();  // the temporary file goes
  }
  return outcome;
}

}  // namespace

// Checks the call and makes the job on the calling thread, then opens the encoder on the export
// worker, which also sends the answer.
void MediaPlugin::exportOpen(const CommandCall& call, const Responder& responder) {
  media::ExportSettings settings;
  const Json settingsJson = call.args.is_object() && call.args.contains("settings") ? call.args["settings"] : Json();
  if (const auto bad = exportSettingsOf(settingsJson, settings))
    return responder.reject("invalid args `settings." + *bad + "` for command `export_open`");
  std::optional<fs::path> destination;
  if (call.args.is_object() && call.args.contains("destination") && !call.args["destination"].is_null()) {
    const auto id = integerArg(call, "destination");
    if (!id) return responder.reject(missing("export_open", "destination"));
    // The page names a destination by the id of a save dialog, not by a path. An id that yields
    // nothing is refused, so the export never falls back to the job's folder unasked.
    if (destinations_) destination = destinations_->take(static_cast<int>(*id));
    if (!destination) return responder.reject("no save dialog chose a destination under this id");
  }
  const auto token = randomToken();
  if (!token) return responder.reject("cannot make the export's token");
  auto job = std::make_shared<Job>();
  job->isExport = true;
  job->token = *token;
  job->toDestination = destination.has_value();
  {
    std::lock_guard lock(mutex_);
    job->id = next_++;
  }
  job->folder = folder_ / ("job-" + std::to_string(job->id));
  std::error_code error;
  if (!fs::create_directory(job->folder, error) || error)
    return responder.reject("cannot make the job's folder: " + error.message());
  fs::permissions(job->folder, fs::perms::owner_all, error);
  job->exportMime = exportMimeOf(settings.format);
  {
    std::lock_guard lock(mutex_);
    // In the map before the encoder is open, but the page learns the id and the upload address
    // only from the answer, which comes after the frame size and format are set.
    jobs_[job->id] = job;
  }
  // The job's id and then its token follow the prefix; `exportUpload` takes them apart in that
  // order. Without upload routes the text is empty and the answer leaves it out.
  const std::string upload =
      uploads_ ? uploads_->base() + kExportUploadPrefix + std::to_string(job->id) + "/" + job->token : std::string();
  exports_->post([this, job, settings, responder, destination, upload] {
    std::string why;
    const fs::path output = destination ? *destination : job->folder / ("export." + settings.format);
    job->encoder = media::ExportEncoder::open(settings, output, why);
    if (!job->encoder) {
      {
        std::lock_guard lock(mutex_);
        // The job is taken back out, so an encoder that would not open leaves neither an entry nor
        // a folder behind.
        jobs_.erase(job->id);
      }
      std::error_code ignored;
      fs::remove_all(job->folder, ignored);
      return responder.reject(why);
    }
    job->frameBytes = job->encoder->frameBytes();
    job->pictureFormat = job->encoder->pictureFormat();
    // Tells the page which layout to send: "i420" when the encoder takes planes, else "rgba".
    Json opened{{"job", job->id}, {"frameBytes", job->frameBytes}, {"frameFormat", job->encoder->takesPlanes() ? "i420" : "rgba"}};
    if (!upload.empty()) opened["upload"] = upload;
    responder.resolve(opened);
  });
}

// Takes a frame, a part of one, or sound by command. It copies the bytes into a kept buffer on the
// event loop and leaves the encoding to the export worker, which answers when it is done.
void MediaPlugin::exportPiece(const std::shared_ptr<Job>& job, bool frame, const CommandCall& call,
                              const Responder& responder) {
  const char* command = frame ? "export_frame" : "export_audio";
  if (!job->isExport) return responder.reject(std::string("job ") + std::to_string(job->id) + " is not an export");
  if (job->cancel.load()) return responder.reject("cancelled");
  // The bytes beside the call, or Base64 text (decoded straight into the kept buffer). A frame may come
  // in pieces: `at` is where the piece starts within it, and the frame is encoded once it is whole.
  const auto text = call.args.is_object() ? call.args.find("data") : call.args.end();
  if (call.payload.empty() && (text == call.args.end() || !text->is_string()))
    return responder.reject(missing(command, "data"));
  const auto at = integerArg(call, "at").value_or(0);
  const size_t frameBytes = job->frameBytes;
  // For Base64 this is the most the text can give, as padding is not taken off; the true count
  // comes from the decoder.
  const size_t length = call.payload.empty() ? text->get_ref<const std::string&>().size() / 4 * 3 : call.payload.size();
  // Pieces must follow each other without gap or overlap: after 40 bytes at 0 the next must be at
  // 40. A frame that starts at 0 while another is unfinished is refused as well.
  if (frame && (at < 0 || static_cast<size_t>(at) != job->assembled || (at > 0 && job->assembling < 0)))
    return responder.reject("a piece of a frame out of order: at " + std::to_string(at) + " where " +
                            std::to_string(job->assembled) + " was next");
  size_t slot = kExportPiecesInFlight;
  // A later piece goes on in the buffer its first piece claimed, which has stayed busy since.
  if (frame && at > 0) {
    slot = static_cast<size_t>(job->assembling);
  } else {
    std::lock_guard lock(job->mutex);
    for (size_t i = 0; i < kExportPiecesInFlight; ++i)
      if (!job->busy[i]) {
        slot = i;
        job->busy[i] = true;
        job->converted[i] = false;
        break;
      }
  }
  // Refused instead of waited for, because waiting here would hold up the event loop.
  if (slot == kExportPiecesInFlight) return responder.reject("too many pieces of the export on their way at once");
  // Gives up the whole frame, not just this piece: the next one has to start at 0 again.
  const auto release = [&] {
    job->assembling = -1;
    job->assembled = 0;
    std::lock_guard lock(job->mutex);
    job->busy[slot] = false;
  };
  // A kept buffer grows to the largest piece it held (a frame's buffer to the frame) and is reused as it is.
  std::vector<uint8_t>& buffer = job->buffers[slot];
  const size_t start = frame ? static_cast<size_t>(at) : 0;
  // Makes room for the whole frame at its first piece, so the later pieces do not move the buffer.
  const size_t room = frame ? std::max(frameBytes, start + length) : length;
  if (buffer.size() < room) buffer.resize(room);
  size_t written = 0;
  if (!call.payload.empty()) {
    std::memcpy(buffer.data() + start, call.payload.data(), call.payload.size());
    written = call.payload.size();
  } else {
    const auto n = base64DecodeInto(text->get_ref<const std::string&>(), buffer.data() + start, buffer.size() - start);
    if (!n) {
      release();
      return responder.reject(std::string("invalid args `data` for command `") + command + "`: not Base64");
    }
    written = *n;
  }
  size_t size = written;
  if (frame) {
    size = start + written;
    // Not whole yet: the piece is answered now, and the buffer stays claimed for the next one.
    if (size < frameBytes) {
      job->assembling = static_cast<int>(slot);
      job->assembled = size;
      return responder.resolve(nullptr);
    }
    job->assembling = -1;
    job->assembled = 0;
  }
  // From here the slot belongs to the worker, and `encodeHeld` frees it. The answer after encoding
  // lets the page pace itself.
  exports_->post([job, frame, slot, size, responder] {
    const media::Outcome outcome = encodeHeld(*job, frame, slot, size);
    if (!outcome.ok) return responder.reject(outcome.error);
    responder.resolve(nullptr);
  });
}

// Closes the file after all pieces queued so far and answers with its size.
void MediaPlugin::exportFinish(const std::shared_ptr<Job>& job, const Responder& responder) {
  if (!job->isExport) return responder.reject(std::string("job ") + std::to_string(job->id) + " is not an export");
  // An unfinished frame means the page's count went wrong, so the export is given up, not saved
  // without its last frame.
  if (job->assembled > 0 && !job->cancel.load()) {
    job->cancel = true;
    exports_->post([job] { job->encoder.reset(); });  // the temporary file goes with the encoder
    return responder.reject("the last frame came cut short: " + std::to_string(job->assembled) + " of " +
                            std::to_string(job->frameBytes) + " bytes");
  }
  exports_->post([job, responder] {
    if (job->cancel.load()) {
      job->encoder.reset();
      return responder.reject("cancelled");
    }
    if (!job->exportFailure.empty() || !job->encoder)
      return responder.reject(job->exportFailure.empty() ? "the export is closed" : job->exportFailure);
    // Asked before finishing, because the encoder is gone by the time the size is read.
    const fs::path output = job->encoder->outputPath();
    const media::Outcome outcome = job->encoder->finish();
    // Let go after success too, so a second finish or a late piece is told the export is closed.
    job->encoder.reset();
    if (!outcome.ok) {
      job->exportFailure = outcome.error;
      return responder.reject(outcome.error);
    }
    std::error_code error;
    const int64_t size = static_cast<int64_t>(fs::file_size(output, error));
    if (error) return responder.reject("cannot read the exported file: " + error.message());
    {
      std::lock_guard lock(job->mutex);
      // A file at the user's destination is theirs: `read` reads only what the job's folder holds.
      if (!job->toDestination) {
        job->output = output;
        job->outputSize = size;
      }
      job->ended = true;
      job->progress = 1;
    }
    responder.resolve(Json{{"size", size}, {"mimeType", job->exportMime}, {"saved", job->toDestination}});
  });
}

// Takes one upload of an export and returns only once it is encoded. From "7/abc/frame/12" it
// reads job 7, token "abc", a frame, place 12. It may wait for its turn, so it must not run on the
// event loop.
SchemeResponse MediaPlugin::exportUpload(std::string_view path, const platform::SchemeUpload& upload) {
  // "<job>/<token>/<what>[/<place>]"
  const size_t first = path.find('/');
  const size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
  if (second == std::string_view::npos) return UploadRoutes::refusal(404, "no such export upload");
  const std::string_view id = path.substr(0, first);
  const std::string_view token = path.substr(first + 1, second - first - 1);
  std::string_view what = path.substr(second + 1);
  std::optional<int64_t> place;
  if (const size_t slash = what.find('/'); slash != std::string_view::npos) {
    int64_t n = 0;
    const std::string_view digits = what.substr(slash + 1);
    for (const char c : digits) {
      // The bound is tested before each step, so `n` stays below about 1.1e13 and cannot overflow.
      if (c < '0' || c > '9' || n > (int64_t{1} << 40)) return UploadRoutes::refusal(404, "no such export upload");
      n = n * 10 + (c - '0');
    }
    // "frame/" with nothing after it has no place and is refused further down.
    if (!digits.empty()) place = n;
    what = what.substr(0, slash);
  }
  std::shared_ptr<Job> job;
  {
    int number = 0;
    for (const char c : id) {
      // With at most 100000000 before the step, the next value is at most 1000000009, which fits
      // an `int`.
      if (c < '0' || c > '9' || number > 100000000) return UploadRoutes::refusal(403, "refused: not an export's upload");
      number = number * 10 + (c - '0');
    }
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the job alive for this upload even if it is released meanwhile.
    if (const auto it = jobs_.find(number); it != jobs_.end()) job = it->second;
  }
  // A job that is not there and a token that is not the job's are refused alike.
  if (!job || !job->isExport || !sameToken(token, job->token))
    return UploadRoutes::refusal(403, "refused: not an export's upload");
  const bool frame = what == "frame";
  const bool receive = what == "receive";
  // Only "receive" may come without a place, as it is counted and never encoded.
  if ((!frame && !receive && what != "audio") || (!receive && !place))
    return UploadRoutes::refusal(404, "no such export upload");
  if (job->cancel.load()) return UploadRoutes::refusal(409, "cancelled");
  if (frame && job->assembled > 0) return UploadRoutes::refusal(409, "a frame is being sent in pieces");
  // A frame has one right size. Sound may have any up to the limit, and a negative length, one not
  // known beforehand, gets the full limit.
  const size_t capacity = frame ? job->frameBytes
                                : upload.length >= 0 ? std::min(static_cast<size_t>(upload.length), kMaxSoundUploadBytes)
                                                     : kMaxSoundUploadBytes;
  size_t slot = kExportPiecesInFlight;
  {
    std::lock_guard lock(job->mutex);
    for (size_t i = 0; i < kExportPiecesInFlight; ++i)
      if (!job->busy[i]) {
        slot = i;
        job->busy[i] = true;
        break;
      }
  }
  // Refused at once, so the uploads waiting for their turn are never more than there are buffers.
  if (slot == kExportPiecesInFlight) return UploadRoutes::refusal(503, "too many pieces of the export on their way at once");
  std::vector<uint8_t>& buffer = job->buffers[slot];
  if (buffer.size() < capacity) buffer.resize(capacity);
  // Read without the mutex: the busy flag keeps the slot to this upload.
  const auto got = upload.read(buffer.data(), capacity);
  const auto freeSlot = [&] {
    std::lock_guard lock(job->mutex);
    job->busy[slot] = false;
  };
  // A frame must fill its size exactly, while shorter sound is accepted. A refusal here does not
  // move `nextUpload`, so the same place can be sent again and later places keep waiting for it.
  if (!got || (frame && *got != capacity)) {
    freeSlot();
    return UploadRoutes::refusal(422, got ? "a frame of " + std::to_string(*got) + " bytes where " +
                                                std::to_string(capacity) + " were expected"
                                          : std::string("the piece could not be read whole"));
  }
  SchemeResponse answer;
  answer.contentType = "text/plain";
  // Answers with the count alone, frees the slot and takes no turn in the order.
  if (receive) {
    freeSlot();
    answer.body = std::to_string(*got);
    return answer;
  }
  // The frame is converted here, beside the other uploads' conversions and the encoding of the frames before it.
  if (frame) {
    std::string why;
    auto& converter = job->converters[slot];
    // Made at this slot's first frame and kept. No lock is needed, since only the holder of the
    // slot touches it.
    if (!converter) converter = media::PictureConverter::make(job->pictureFormat, why);
    const media::Outcome converted = converter ? converter->convert(buffer.data(), *got) : media::Outcome{false, false, why};
    if (!converted.ok) {
      freeSlot();
      return UploadRoutes::refusal(422, converted.error);
    }
    // Tells `encodeHeld` to take the converter's picture and not the raw bytes.
    job->converted[slot] = true;
  }
  // Encoded in the order the page sent them; answered once encoded, so that the page keeps no more on
  // their way than there are buffers.
  std::promise<media::Outcome> encoded;
  // The queued task refers to the promise on this thread's stack, so after queueing the function
  // must not return before it has the outcome.
  auto outcome = encoded.get_future();
  {
    std::unique_lock lock(job->mutex);
    // Place 3 sleeps while `nextUpload` is 1 and goes on once 1 and 2 are queued. A place already
    // passed wakes at once and is refused below.
    job->turn.wait(lock, [&] { return job->nextUpload >= *place || job->cancel.load(); });
    if (job->cancel.load() || job->nextUpload != *place) {
      job->busy[slot] = false;
      job->converted[slot] = false;
      return UploadRoutes::refusal(409, job->cancel.load() ? "cancelled" : "this place of the export was sent before");
    }
    // Queued with the mutex still held: the next place cannot get in before it, so the worker's
    // order is the order of places.
    exports_->post([job, frame, slot, size = *got, &encoded] { encoded.set_value(encodeHeld(*job, frame, slot, size)); });
    ++job->nextUpload;
    // All are woken, since each waits for a different place and only one of them is next.
    job->turn.notify_all();
  }
  const media::Outcome result = outcome.get();
  // 409 for a cancelled export, 422 for a piece the encoder refused. By now the place is used up,
  // and `encodeHeld` has freed the slot.
  if (!result.ok) return UploadRoutes::refusal(result.cancelled ? 409 : 422, result.error);
  return answer;
}

}  // namespace vexmoor
