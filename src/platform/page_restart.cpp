/*
 * Works out the shell's answer when the page's web process ends, and prepares the addresses and
 * the HTML that answer needs. processEnded moves the state from Page to ReloadDue, and reloadNow
 * moves it back once the wait is over. When the policy offers no further wait, the caller gets
 * ShowGaveUpPage and calls showingGaveUpPage before loading that page, as only this call sets the
 * state to GaveUp. loadStarted then tells that page's own load from a later one, which starts the
 * count afresh.
 */
#include "platform/page_restart.hpp"

#include <cstdio>
#include <utility>

namespace vexmoor::platform {

// The marker goes in ahead of the fragment, because text after '#' is not part of the query:
// "p?a=1#t" becomes "p?a=1&restore=0#t".
std::string addressWithoutRestoring(std::string_view address) {
  const size_t hash = address.find('#');
  const std::string_view base = address.substr(0, hash);
  // substr throws when its start lies past the end, so an address without '#' needs a case of its
  // own.
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : address.substr(hash);
  if (base.find("restore=0") != std::string_view::npos) return std::string(address);
  std::string out(base);
  out += base.find('?') == std::string_view::npos ? '?' : '&';
  out += "restore=0";
  out += fragment;
  return out;
}

// Rebuilds the query from its parts, dropping the marker and empty parts: "p?restore=0&a=1&&b=2#t"
// becomes "p?a=1&b=2#t". When no part is left the '?' goes too.
std::string addressRestoring(std::string_view address) {
  const size_t hash = address.find('#');
  const std::string_view base = address.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : address.substr(hash);
  const size_t question = base.find('?');
  if (question == std::string_view::npos) return std::string(address);
  std::string query;
  std::string_view rest = base.substr(question + 1);
  for (bool more = true; more;) {
    const size_t amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    if (part != "restore=0" && !part.empty()) {
      if (!query.empty()) query += '&';
      query += part;
    }
    more = amp != std::string_view::npos;
    // Guarded because npos + 1 wraps to 0, which would read the last part over again.
    if (more) rest = rest.substr(amp + 1);
  }
  std::string out(base.substr(0, question));
  if (!query.empty()) out += "?" + query;
  out += fragment;
  return out;
}

PageRestarts::Answer PageRestarts::processEnded(bool byShell, Clock::time_point now) {
  using Kind = Answer::Kind;
  if (byShell) return {};
  switch (state_) {
    case State::Quitting:
    case State::ReloadDue:  // a reload is already on its way
      return {};
    case State::GaveUp:  // the give-up page's own process: it is shown again
      return {Kind::ShowGaveUpPage};
    case State::Page:
      break;
  }
  // With each end less than 15 s after the reload before it, the waits are 1 s, 3 s and 10 s, and
  // the fourth end yields no wait.
  if (const auto delay = policy_.pageEnded(now)) {
    state_ = State::ReloadDue;
    return {Kind::ReloadAfter, *delay};
  }
  return {Kind::ShowGaveUpPage};
}

std::optional<std::string> PageRestarts::reloadNow(std::string_view currentAddress, Clock::time_point now) {
  if (state_ != State::ReloadDue) return std::nullopt;
  state_ = State::Page;
  // Starts the 15 s window against which the next end is measured.
  policy_.reloaded(now);
  std::string restoring = addressRestoring(currentAddress);
  if (restoring == currentAddress) return std::nullopt;
  return restoring;
}

std::string PageRestarts::showingGaveUpPage(std::string_view pageAddress) {
  // A repeated showing keeps the address stored by the first one, while the flag below is set each
  // time because each showing brings a load of its own.
  if (state_ != State::GaveUp) {
    state_ = State::GaveUp;
    gaveUpAddress_ = addressWithoutRestoring(pageAddress);
  }
  ownLoadPending_ = true;
  return gaveUpAddress_;
}

void PageRestarts::loadStarted() {
  if (state_ != State::GaveUp) return;
  // The first load after a showing uses up the flag, so the next one counts as the user's.
  if (std::exchange(ownLoadPending_, false)) return;
  state_ = State::Page;
  gaveUpAddress_.clear();
  policy_.reset();
}

namespace {

// An address inside a double-quoted attribute: what could end the attribute or the tag is escaped.
std::string attributeAddress(std::string_view address) {
  std::string out;
  for (const char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (u <= 0x20 || u >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`') {
      // Room for '%', two hex digits and the terminator. The unsigned value keeps a byte such as
      // 0xC3 at two digits, "%C3".
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", u);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string gaveUpPage(int crashes, std::string_view restartAddress) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Vexmoor Editor</title><style>"
         "body{font-family:sans-serif;background:#16161a;color:#e6e6ea;display:flex;align-items:center;"
         "justify-content:center;height:100vh;margin:0}main{max-width:32rem}"
         "a{display:inline-block;margin-top:1rem;padding:.6rem 1.2rem;border-radius:.4rem;background:#4f6df5;"
         "color:#fff;text-decoration:none}</style></head><body><main data-testid=\"page-gave-up\">"
         "<h1>The editor keeps stopping</h1><p>Its page ended " +
         std::to_string(crashes) +
         " times right after it was started again, so it is not started again on its own. Your autosaved "
         "work is kept.</p><p>Start without restoring opens the editor without bringing back the last "
         "session; the autosaves stay available from the project list.</p><a id=\"start-without-restoring\" "
         "href=\"" +
         attributeAddress(restartAddress) + "\">Start without restoring</a></main></body></html>";
}

}  // namespace vexmoor::platform
