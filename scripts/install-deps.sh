#!/usr/bin/env bash
# Installs the Debian packages the build needs (and any named as arguments), only those that
# are missing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev qt6-base-dev "$@")
source "$(dirname "$0")/lib.sh"
lw_apt_install "${packages[@]}"
