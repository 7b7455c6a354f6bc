#!/bin/sh
# Installs the Debian packages named as arguments that are not installed yet,
# as root (or through sudo). The package lists retry once after refreshing,
# since a fresh machine may not have them yet. Used by install-deps.sh and
# install-bench-deps.sh.
set -eu
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "please install as root:$missing" >&2
  exit 1
fi
$as_root apt-get install -y --no-install-recommends $missing ||
  { $as_root apt-get update && $as_root apt-get install -y --no-install-recommends $missing; }
