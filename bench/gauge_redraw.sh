#!/usr/bin/env bash
# The gauge benchmark needs a display: run it under a private Xvfb.
exec xvfb-run -a -s "-screen 0 1024x768x24" "$1"
