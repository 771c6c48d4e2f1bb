#!/usr/bin/env bash
# Action engine and project store benchmark: bundles bench/actions.bench.ts for node and runs it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
node "$ROOT/bench/bundle-node.mjs" "$ROOT/bench/actions.bench.ts" "$OUT/actions.bench.mjs"
node "$OUT/actions.bench.mjs"
