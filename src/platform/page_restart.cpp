#include "platform/page_restart.hpp"

#include <cstdio>

namespace vexmoor::platform {

std::string addressWithoutRestoring(std::string_view address) {
  const size_t hash = address.find('#');
  const std::string_view base = address.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : address.substr(hash);
  if (base.find("restore=0") != std::string_view::npos) return std::string(address);
  std::string out(base);
  out += base.find('?') == std::string_view::npos ? '?' : '&';
  out += "restore=0";
  out += fragment;
  return out;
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
