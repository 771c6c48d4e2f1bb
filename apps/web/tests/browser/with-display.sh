#!/bin/bash
# Runs a command under an Xvfb display of its own, 1280×1024×24, whose number the server picks itself
# (two starts at once cannot take the same number, as they can with xvfb-run -a); the display ends
# with the command, whose exit status this returns.
set -u
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
# The server writes its number once it accepts connections.
while [ ! -s "$ready" ]; do
  if ! kill -0 "$server" 2>/dev/null; then echo "Xvfb did not start" >&2; rm -f "$ready"; exit 1; fi
  sleep 0.1
done
display=$(head -n1 "$ready"); rm -f "$ready"
DISPLAY=":$display" "$@"
status=$?
kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
exit $status
