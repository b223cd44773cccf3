#!/usr/bin/env bash
# check-image.sh - builds deploy/Dockerfile with buildah and runs the image for real, on a
# machine without a registry or a container daemon (podman's runtime cannot start here):
#   1. a Debian 12 base image made locally with debootstrap (minbase) from this machine's
#      Debian mirror, stored as debian:12 and debian:12-slim (once; kept for later runs);
#   2. buildah bud of deploy/Dockerfile (chroot isolation, host network);
#   3. in the image: no library of loadwright's is missing (ldd), and through the image's
#      entry point a short bounded load of two shards against the simulated server on the
#      host's loopback (each writing its report and, one of them, its chart), then merge of
#      the two reports.
# Needs root (or sudo) for the packages, debootstrap and buildah's storage. Takes about
# 24 minutes on 2 busy cores the first time (most of it the image's compile); with the
# base image made and unchanged sources, the build stage comes from the cache. Not in CI.
#
# Environment:
#   LW_IMAGE_WORK  where the base tree and the run's files go (default /var/tmp/loadwright-image)
#   LW_IMAGE_TAG   the image built (default localhost/loadwright:check)
#   LW_MIRROR      the Debian mirror (default: the first of this machine's apt sources)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
cd "$LW_ROOT"

work=${LW_IMAGE_WORK:-/var/tmp/loadwright-image}
tag=${LW_IMAGE_TAG:-localhost/loadwright:check}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# vfs works wherever this runs, inside a container too (overlay on overlay does not).
bah() { $sudo nice -n 10 buildah --storage-driver vfs "$@"; }
started=$(date +%s)
step() { lw_log "[$(($(date +%s) - started)) s] $*"; }

lw_apt_install buildah debootstrap
mkdir -p "$work"

mirror=${LW_MIRROR:-$( { grep -hoE '^(URIs:|deb) +https?://[^ ]+debian/?' /etc/apt/sources.list /etc/apt/sources.list.d/* \
  2>/dev/null || true; } | grep -v security | head -n1 | awk '{print $2}')}
mirror=${mirror:-http://deb.debian.org/debian}

# 1. The base image, made once from the mirror.
if ! bah inspect --type image localhost/debian:12 >/dev/null 2>&1; then
  step "debootstrap bookworm (minbase) from $mirror"
  $sudo rm -rf "$work/rootfs"
  $sudo debootstrap --variant=minbase bookworm "$work/rootfs" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  # What an image's apt expects: the mirror it was made from, no caches.
  echo "deb $mirror bookworm main" | $sudo tee "$work/rootfs/etc/apt/sources.list" >/dev/null
  $sudo rm -rf "$work/rootfs/var/cache/apt/archives/"*.deb "$work/rootfs/var/lib/apt/lists/"*
  step "importing the tree as debian:12"
  ctr=$(bah from scratch)
  mnt=$(bah mount "$ctr")
  $sudo tar -C "$work/rootfs" -cf - . | $sudo tar -C "$mnt" -xf -
  bah umount "$ctr" >/dev/null
  bah config --cmd /bin/bash --env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$ctr"
  bah commit --quiet "$ctr" localhost/debian:12 >/dev/null
  bah rm "$ctr" >/dev/null
  # The slim variant is the same tree here: the runtime stage only needs its packages.
  for name in localhost/debian:12-slim docker.io/library/debian:12 docker.io/library/debian:12-slim; do
    bah tag localhost/debian:12 "$name"
  done
fi

# 2. The image, from the repository's root (deploy/Dockerfile.dockerignore keeps builds out).
step "buildah bud -f deploy/Dockerfile -t $tag"
bah bud --isolation chroot --network host --pull=never --layers --ignorefile deploy/Dockerfile.dockerignore \
  -f deploy/Dockerfile -t "$tag" . \
  >"$work/bud.log" 2>&1 || { tail -n 40 "$work/bud.log" >&2; exit 1; }
step "built; $(bah inspect --type image --format '{{.FromImage}}' "$tag" 2>/dev/null || echo "$tag")"

# 3. The image at work.
ctr=$(bah from --pull=never "$tag")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  bah rm "$ctr" >/dev/null 2>&1 || true
}
trap cleanup EXIT
run() { bah run --isolation chroot --network host "$ctr" -- "$@"; }

missing=$(run sh -c 'ldd /usr/local/bin/loadwright /usr/local/bin/vanehub-sim | grep "not found" || true')
[ -z "$missing" ] || { echo "libraries missing in the image:" >&2; echo "$missing" >&2; exit 1; }
step "ldd: every library of loadwright and vanehub-sim is in the image"
[ "$(run id -u)" = 10001 ] || { echo "the image does not run as user 10001" >&2; exit 1; }

# The simulated server on the host's loopback: the one the image carries, run here through
# its entry point, bounded in time.
rm -f "$work/sim.out" "$work/shard-"*.json "$work/merged.json"
run /usr/local/bin/loadwright-entry vanehub-sim --port 0 --duration 60s --info-every 1s --report-every 0 \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=$(lw_first_line_number "$work/sim.out") || { cat "$work/sim.err" >&2; exit 1; }
step "simulated server on 127.0.0.1:$port"

for shard in 0 1; do
  chart=()
  [ "$shard" = 0 ] && chart=(--chart /tmp/chart.png)
  run /usr/local/bin/loadwright-entry --server 127.0.0.1 --port "$port" -c 100 -d 4s --quiet --answer \
    --shard "$shard/2" --json - "${chart[@]}" >"$work/shard-$shard.json" 2>"$work/shard-$shard.err" \
    || { echo "shard $shard failed:" >&2; cat "$work/shard-$shard.err" >&2; exit 1; }
  step "shard $shard/2: $(python3 -c 'import json,sys; c=json.load(open(sys.argv[1]))["counters"]; print(c["connects_made"], "connects,", c["ok_count"], "OK,", c["info_count"], "infos")' "$work/shard-$shard.json")"
done
# merge through the entry point, the shards' reports mounted into the container.
run_with_results() { bah run --isolation chroot --network host -v "$work:/results:ro" "$ctr" -- "$@"; }
run_with_results /usr/local/bin/loadwright-entry merge /results/shard-0.json /results/shard-1.json --json - \
  >"$work/merged.json" 2>"$work/merge.err" || { cat "$work/merge.err" >&2; exit 1; }
python3 - "$work/merged.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
assert m["settings"]["connections"] == 100, m["settings"]
assert m["counters"]["connects_made"] >= 100, m["counters"]
print("merged:", m["counters"]["connects_made"], "connects,", m["counters"]["info_count"], "infos")
PY
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
step "done: image $tag builds, its libraries are all there, it runs a load and merges the shards"
