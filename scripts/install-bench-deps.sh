#!/bin/sh
# Installs the Debian 12 packages the benchmark compares the plug-in with:
# ncdu and gdu (bench/measure_bench runs them when they are installed). Not
# needed to build or test; run as root (or with sudo available).
set -eu
exec "$(dirname "$0")/install-packages.sh" ncdu gdu
