#!/bin/sh
# Installs the Debian 12 packages the benchmark compares the plug-in with:
# ncdu and gdu (bench/measure_bench runs them when they are installed). Not
# needed to build or test; run as root (or with sudo available).
set -eu
PACKAGES="ncdu gdu"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y --no-install-recommends $missing || { apt-get update && apt-get install -y --no-install-recommends $missing; }
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get install -y --no-install-recommends $missing
else
  echo "please install as root:$missing" >&2
  exit 1
fi
