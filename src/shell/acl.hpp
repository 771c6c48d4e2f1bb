// Access control for page commands: the capability the program grants, the tables resolved from it, and
// the check that runs before every call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexmoor {

// Where a call comes from.
struct CallOrigin {
  std::string windowLabel;
  std::string webviewLabel;
  std::string pageOrigin;  // "scheme://host[:port]" of the calling page
  bool localPage = false;  // served by the local scheme (or, in development builds, the dev server)
};

// The one grant of the program.
struct CapabilityGrant {
  std::vector<std::string> windows;        // name patterns
  std::vector<std::string> webviews;       // name patterns
  bool localPages = true;                  // pages served by the local scheme may call
  std::vector<std::string> remoteOrigins;  // origin patterns of other pages that may call: none
  std::vector<std::string> permissions;    // in grant order
};

struct CommandGrant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::string remoteOriginPattern;  // only for Context::Remote
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::string> scope;
};

struct ScopeLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AccessControlTables {
  std::map<std::string, std::vector<CommandGrant>> allowedCommands;
  std::map<std::string, std::vector<CommandGrant>> deniedCommands;
  std::map<std::string, ScopeLists> commandScopes;
  std::map<std::string, ScopeLists> globalScopes;
  std::vector<std::string> permissionManifests;
  CapabilityGrant capability;
};

// The program's grant and the tables resolved from it (constant for the whole run).
CapabilityGrant programCapability();
AccessControlTables buildAccessControlTables();

// Glob match: "*" any run of characters, "?" exactly one.
bool globMatch(std::string_view pattern, std::string_view text);

// The check of one call. Keys without the "plugin:" prefix are the application's own commands and are not
// looked up in the tables.
bool isCommandAllowed(const AccessControlTables& tables, std::string_view key, const CallOrigin& origin);

// Whether the caller is one the capability speaks for (its context and window or web-view patterns).
bool callerHoldsCapability(const AccessControlTables& tables, const CallOrigin& origin);

}  // namespace vexmoor
