#!/bin/sh
# refuses_option.sh <binary> <argument>: the binary must end at once with exit code 2, saying
# "unknown option: <argument>" and nothing else.
out=$("$1" "$2" 2>&1)
code=$?
printf '%s\n' "$out"
[ "$code" -eq 2 ] || { echo "exit code $code, expected 2"; exit 1; }
[ "$out" = "unknown option: $2" ] || { echo "expected exactly: unknown option: $2"; exit 1; }
