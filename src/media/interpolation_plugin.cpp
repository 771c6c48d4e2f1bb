/*
 * Offers frame interpolation to the page through two channels. The commands "open" and "close"
 * manage sessions, and the upload route carries the pixels: a pair goes in and its motion field
 * comes back, then each frame request returns one warped picture. Three locks divide the work:
 * mutex_ guards the table of sessions, a session's own mutex its buffers, and poolMutex_ the
 * thread pool that the sessions share.
 */
#include "media/interpolation_plugin.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "media/upload_token.hpp"

namespace vexmoor {

// Held by shared_ptr: a request copies the pointer out of the table, so "close" can drop the entry
// while that request is still running on the buffers.
struct InterpolationPlugin::Session {
  int id = 0;
  std::string token;
  media::FrameInterpolator interpolator;
  // Requests of one session run one after another over its kept buffers.
  std::mutex mutex;
  // True only while the buffers hold a complete pair together with its field, which is what a
  // frame request needs.
  bool holdsPair = false;

  Session(int id, std::string token, const media::InterpolationSettings& settings)
      : id(id), token(std::move(token)), interpolator(settings) {}
};

namespace {

// The argument as a whole number in [low, high], or nothing.
std::optional<int> wholeArgument(const Json& args, const char* name, int low, int high) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  // Read as 64 bits and narrowed only after the range check, so a large number is refused and not
  // wrapped into range.
  const int64_t value = it->get<int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

// Digits only, and not too many: a session's number.
std::optional<int> sessionNumber(std::string_view text) {
  // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A fraction 0 … 1 written as a plain decimal number ("0.25", "1").
std::optional<double> fraction(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  // Leaves out signs, exponents and words such as "nan" that strtod would accept. The test of
  // `end` then refuses what is left over, such as "0.2.5" or a lone ".".
  for (const char c : text)
    if ((c < '0' || c > '9') && c != '.') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double t = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(t) || t < 0 || t > 1) return std::nullopt;
  return t;
}

// Counts the processors this process may run on, which can be fewer than the machine has; the
// hardware count is used only if that query fails.
unsigned processorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

InterpolationPlugin::InterpolationPlugin(std::shared_ptr<UploadRoutes> uploads, unsigned threads)
    : uploads_(std::move(uploads)), threads_(threads) {
  if (uploads_)
    uploads_->add(kInterpolationUploadPrefix, [this](std::string_view path, const platform::SchemeUpload& request) {
      return upload(path, request);
    });
}

InterpolationPlugin::~InterpolationPlugin() {
  if (uploads_) uploads_->remove(kInterpolationUploadPrefix);  // once the requests under way are answered
}

media::RowPool& InterpolationPlugin::pool() {
  // Called with poolMutex_ held.
  if (!pool_) pool_ = std::make_unique<media::RowPool>(threads_ ? threads_ : std::min(processorsOfThisProcess(), 32u));
  return *pool_;
}

void InterpolationPlugin::call(const std::string& command, const CommandCall& call, Responder responder) {
  if (command == "open") return open(call, responder);
  if (command == "close") {
    const auto id = wholeArgument(call.args, "session", 1, 1 << 30);
    if (!id) return responder.reject("session must be a session's number");
    std::lock_guard lock(mutex_);
    if (sessions_.erase(*id) == 0) return responder.reject("no such session");
    return responder.resolve(nullptr);
  }
  responder.reject("unknown command: " + command);
}

void InterpolationPlugin::open(const CommandCall& call, const Responder& responder) {
  if (!uploads_) return responder.reject("frames cannot be carried here");
  media::InterpolationSettings settings;
  // One row per argument: its name, where it goes and its range. A value is stored only after it
  // passes, and the first failure ends the command with a message naming the argument.
  const struct {
    const char* name;
    int* into;
    int low;
    int high;
  } fields[] = {{"width", &settings.width, 1, media::kMaxInterpolationSide},
                {"height", &settings.height, 1, media::kMaxInterpolationSide},
                {"block", &settings.block, 2, 64},
                {"radius", &settings.radius, 0, 64},
                {"levels", &settings.levels, 1, 8}};
  for (const auto& field : fields) {
    const auto value = wholeArgument(call.args, field.name, field.low, field.high);
    if (!value)
      return responder.reject(std::string(field.name) + " must be a whole number " + std::to_string(field.low) + " … " +
                              std::to_string(field.high));
    *field.into = *value;
  }
  // The rows above check each number alone; this adds the limit on width times height.
  if (const auto why = media::checkInterpolationSettings(settings)) return responder.reject(*why);
  const auto token = randomToken();
  if (!token) return responder.reject("cannot make the session's token");
  std::shared_ptr<Session> session;
  {
    // The count and the insertion share one lock, so two calls at the limit cannot both get in.
    // Counting first also avoids allocating a session's large buffers for a refused call.
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= kMaxInterpolationSessions) return responder.reject("too many interpolation sessions open");
    session = std::make_shared<Session>(next_++, *token, settings);
    sessions_[session->id] = session;
  }
  responder.resolve(Json{
      {"session", session->id},
      {"frameBytes", session->interpolator.frameBytes()},
      {"upload", uploads_->base() + kInterpolationUploadPrefix + std::to_string(session->id) + "/" + session->token}});
}

SchemeResponse InterpolationPlugin::upload(std::string_view path, const platform::SchemeUpload& request) {
  // "<session>/<token>/pair" or "<session>/<token>/frame/<t>"
  const size_t first = path.find('/');
  // For "7/abc/frame/0.25" the slashes are at 1 and 5, giving session 7, token "abc" and the
  // request "frame/0.25". Without a second slash no session is looked up.
  const size_t second = first == std::string_view::npos ? first : path.find('/', first + 1);
  std::shared_ptr<Session> session;
  if (second != std::string_view::npos)
    if (const auto id = sessionNumber(path.substr(0, first))) {
      std::lock_guard lock(mutex_);
      if (const auto it = sessions_.find(*id); it != sessions_.end()) session = it->second;
    }
  // The order of the tests matters: a session is set only when both slashes were found, so the
  // positions are valid by the time the token is cut out. An unknown session and a wrong token get
  // the same answer.
  if (!session || !sameToken(path.substr(first + 1, second - first - 1), session->token))
    return UploadRoutes::refusal(403, "refused: not an interpolation session's address");
  const std::string_view what = path.substr(second + 1);
  // mutex_ is already released here, so a long computation does not hold up other sessions'
  // lookups. The lock is declared after `session` and is therefore released before this reference
  // to it.
  std::lock_guard hold(session->mutex);
  media::FrameInterpolator& interpolator = session->interpolator;
  const size_t frameBytes = interpolator.frameBytes();
  if (what == "pair") {
    // Cleared before reading, because the read overwrites the old pair. After a failed upload,
    // frame requests get 409 until a whole pair arrives.
    session->holdsPair = false;
    const auto got = request.read(interpolator.pair(), 2 * frameBytes);
    if (!got || *got != 2 * frameBytes)
      return UploadRoutes::refusal(422, got ? "a pair of " + std::to_string(*got) + " bytes where " +
                                                  std::to_string(2 * frameBytes) + " were expected"
                                            : "a pair of more than " + std::to_string(2 * frameBytes) +
                                                  " bytes, or one that could not be read whole");
    {
      // A RowPool runs one piece of work at a time, so sessions take turns here. The session's
      // mutex is already held, and any new code must keep that order of locking.
      std::lock_guard lock(poolMutex_);
      interpolator.computeField(pool());
    }
    session->holdsPair = true;
    SchemeResponse answer;
    answer.contentType = "application/octet-stream";
    const std::vector<float>& field = interpolator.field();
    // Sends the floats in the machine's own byte order, two per block: a field of 120 × 68 blocks
    // is 65280 bytes.
    answer.body.assign(reinterpret_cast<const char*>(field.data()), field.size() * sizeof(float));
    return answer;
  }
  constexpr std::string_view kFrame = "frame/";
  if (what.substr(0, kFrame.size()) != kFrame) return UploadRoutes::refusal(404, "no such interpolation request");
  const auto t = fraction(what.substr(kFrame.size()));
  if (!t) return UploadRoutes::refusal(422, "the frame's fraction must be a decimal number 0 … 1");
  if (request.length > 0) return UploadRoutes::refusal(422, "a frame's request carries no body");
  if (!session->holdsPair) return UploadRoutes::refusal(409, "no pair of frames is held");
  SchemeResponse answer;
  answer.contentType = "application/octet-stream";
  // The body leaves with the answer: the scheme hands it to the web view as it is.
  answer.body.resize(frameBytes);
  {
    std::lock_guard lock(poolMutex_);
    // Reads the pair and field without changing them, so one uploaded pair can serve many
    // fractions.
    interpolator.warp(pool(), *t, reinterpret_cast<uint8_t*>(answer.body.data()));
  }
  return answer;
}

}  // namespace vexmoor
