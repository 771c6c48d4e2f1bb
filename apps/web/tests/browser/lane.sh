#!/bin/bash
# One browser lane (VEXMOOR_ENGINE picks it) in VEXMOOR_SHARDS parts that run at once, each part with
# its own Vite cache and, in the shell lane, its own X display (so the real pointer of one part never
# moves in another's window). Each further argument is one more vitest run after them, given as
# "NAME=VALUE ... -- vitest arguments" in one word. Fails when any of them failed.
set -u
shards=${VEXMOOR_SHARDS:-1}
shell_lane() { [ "${VEXMOOR_ENGINE:-}" = shell ]; }
run() { # tag, env assignments..., --, vitest arguments...
  local tag=$1; shift
  local env=(); while [ "$1" != -- ]; do env+=("$1"); shift; done; shift
  # A part of its own display each; one part runs under xvfb-run as the lane always has.
  local display=()
  if shell_lane; then
    if [ "$shards" -gt 1 ]; then display=(bash tests/browser/with-display.sh); else display=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  fi
  (
    set -o pipefail
    if [ -n "$tag" ]; then
      env "${env[@]}" "${display[@]}" npx vitest run -c vitest.browser.config.ts "$@" 2>&1 | sed -u "s|^|[$tag] |"
    else
      env "${env[@]}" "${display[@]}" npx vitest run -c vitest.browser.config.ts "$@"
    fi
  ) &
  pids+=($!)
}
pids=()
if [ "$shards" -gt 1 ]; then
  for i in $(seq 1 "$shards"); do run "part $i/$shards" "VEXMOOR_SHARD=$i" -- "--shard=$i/$shards"; done
else
  run "" "VEXMOOR_SHARD=1" --
fi
status=0
# The extra runs follow the lane's parts: the shell's crash and restart cases time the web process's ends,
# and beside two busy parts they met a loaded machine.
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
pids=()
n=0
for extra in "$@"; do n=$((n + 1)); read -r -a words <<<"$extra"; run "" "VEXMOOR_SHARD=extra$n" "${words[@]}"; wait "${pids[-1]}" || status=1; done
exit $status
