#include "shell/application.hpp"

namespace vexmoor {

// Generated at build time from the front end's build output.
EmbeddedAssetTable embeddedAssetTable();

[[noreturn]] void run(int argc, char** argv) { runShell(embeddedAssetTable, parseRunOptions(argc, argv)); }

}  // namespace vexmoor
