#!/usr/bin/env bash
# Installs the Debian packages the build needs (and any named as arguments), only those that
# are missing. Qt Charts' CMake files need Qt's OpenGL ones, which qt6-base-dev only
# recommends (and recommendations are not installed). The metrics test reads the programs'
# /metrics pages with the Prometheus client library's own parser.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libssl-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev python3-prometheus-client "$@")
source "$(dirname "$0")/lib.sh"
lw_apt_install "${packages[@]}"
