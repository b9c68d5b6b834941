#!/usr/bin/env bash
# The web status benchmark runs the program's worker and main loop: on a virtual display when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
