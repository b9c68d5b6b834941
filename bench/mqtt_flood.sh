#!/usr/bin/env bash
# The GTK benchmarks draw on a display: a virtual one when there is none.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
