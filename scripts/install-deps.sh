#!/bin/sh
# Installs the Debian 12 packages Vantlow needs to build and test. Run as
# root (or with sudo available); installs only what is missing.
set -eu
exec "$(dirname "$0")/install-packages.sh" \
  cmake ninja-build g++ pkg-config gettext dpkg-dev libplist-dev libgtest-dev libgmock-dev \
  nlohmann-json3-dev clang-14 libclang-rt-14-dev clang-format \
  libgtk-3-dev libx11-dev libxi-dev libnotify-dev libxtst-dev xvfb xauth xclip fonts-dejavu-core \
  thunar dbus libfuse3-dev fuse3
