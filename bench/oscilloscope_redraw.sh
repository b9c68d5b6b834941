#!/usr/bin/env bash
# The oscilloscope benchmark needs a display: run it under a private Xvfb.
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$1"
