#!/usr/bin/env bash
# A CPU load for running the tests as on a busy machine: N busy processes (default twice the cores)
# for at most SECONDS (default 3600), ended early by Ctrl-C or when the shell that started it ends.
#   scripts/cpu-load.sh [N] [SECONDS] &        # then run `make test`, and stop it with kill %1
#   scripts/cpu-load.sh 16 600 -- make test    # a command under load: the load ends with it
set -euo pipefail

count=${1:-$(( 2 * $(nproc) ))}
seconds=${2:-3600}
shift $(( $# < 2 ? $# : 2 ))
[[ ${1:-} == -- ]] && shift
[[ $count =~ ^[0-9]+$ && $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [N] [SECONDS] [-- command...]" >&2; exit 2; }

pids=()
stop() { (( ${#pids[@]} )) && kill "${pids[@]}" 2>/dev/null || true; }
trap stop EXIT
trap 'exit 130' INT TERM
for (( i = 0; i < count; i++ )); do
  timeout "$seconds" bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "cpu-load: $count busy processes for at most $seconds s (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2

if (( $# )); then
  "$@"
else
  wait
fi
