#!/usr/bin/env bash
# Action engine benchmark: bundles bench/actions.bench.ts with the web workspace's esbuild and runs it in node.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WEB="$ROOT/apps/web"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
"$WEB/node_modules/.bin/esbuild" "$ROOT/bench/actions.bench.ts" \
  --bundle --platform=node --format=esm --target=node20 --log-level=warning \
  --alias:@="$WEB/src" --outfile="$OUT/actions.bench.mjs"
node "$OUT/actions.bench.mjs"
