#!/bin/sh
# Makes the Debian package from a build folder (default: build) and checks it
# with lintian, which must report no errors (warnings are shown). Installs
# lintian and dpkg-dev (dpkg-shlibdeps) first when they are missing, as root
# or through sudo.
set -eu
build=${1:-build}
missing=""
for p in lintian dpkg-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing" >&2
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y --no-install-recommends $missing || { apt-get update && apt-get install -y --no-install-recommends $missing; }
  else
    sudo apt-get install -y --no-install-recommends $missing
  fi
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
deb=$(ls "$out"/*.deb)
cp "$deb" "$build/"
echo "made $build/$(basename "$deb")"
# Root may run lintian (CI does); it only says it would rather not.
lintian --fail-on error --allow-root "$deb"
