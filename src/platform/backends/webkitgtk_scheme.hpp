// The shell's local scheme on a WebKitGTK web context: each request is answered off the main thread by
// the registered handler, which gets plain values; WebKit's request and the body's stream stay on the
// main thread.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "platform/platform.hpp"

namespace vexmoor::platform {

// Registers `scheme` on `context` as a secure, CORS-enabled scheme answered by `handler`; requests with a body
// (POST, PUT) and their preflights (OPTIONS) go to `upload` where there is one.
void registerLocalScheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler handler,
                         SchemeUploadHandler upload = {});

}  // namespace vexmoor::platform
