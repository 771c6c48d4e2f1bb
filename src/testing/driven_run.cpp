// The editor's entry in its test build: the same front end, with the test lanes' drivers.
#include "testing/driven_shell.hpp"

namespace vexmoor {

// Generated at build time from the front end's build output.
EmbeddedAssetTable embeddedAssetTable();

[[noreturn]] void run(int argc, char** argv) { runDrivenShell(embeddedAssetTable, argc, argv); }

}  // namespace vexmoor
