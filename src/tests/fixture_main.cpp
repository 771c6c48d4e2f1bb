// The shell with the fixture page as its front end; the page's console lines go to standard output so
// the window tests can read what the page saw.
#include "testing/driven_shell.hpp"

namespace vexmoor {
EmbeddedAssetTable fixtureAssetTable();
}

int main(int argc, char** argv) {
  vexmoor::RunOptions defaults;
  defaults.writeConsoleToStdout = true;
  vexmoor::runDrivenShell(vexmoor::fixtureAssetTable, argc, argv, defaults);
}
