# Sourced by the benchmarks whose measure is a browser test file. Sets ROOT (the repository) and
# SHELL_BINARY (the shell's test build), works in the web workspace, and gives WORK, a scratch folder
# removed on exit, with ROWS and LOG in it, and
#   both_lanes <screen> <test file>: runs the file in headless Chromium, then in the shell when it is
#     built (under Xvfb, on a screen of that size). Each run's lines are shown as they come; where the
#     benchmark defines a filter `rows` (lines in, lines out), what it keeps of them is added to $ROWS
#     for the summary.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SHELL_BINARY="${VEXMOOR_SHELL_BINARY:-$ROOT/${BUILD:-build}/src/vexmoor-editor-test}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
ROWS="$WORK/rows"
LOG="$WORK/log"
: >"$ROWS"
cd "$ROOT/apps/web"

run_lane() {
  "$@" 2>&1 | tee "$LOG"
  if declare -F rows >/dev/null; then rows <"$LOG" >>"$ROWS" || true; fi
}

both_lanes() {
  run_lane npx vitest run -c vitest.browser.config.ts "$2"
  if [ -x "$SHELL_BINARY" ]; then
    VEXMOOR_ENGINE=shell VEXMOOR_SHELL_BINARY="$SHELL_BINARY" \
      run_lane xvfb-run -a -s "-screen 0 $1x24" npx vitest run -c vitest.browser.config.ts "$2"
  else
    echo "shell: not built (make shell), skipped"
  fi
}
