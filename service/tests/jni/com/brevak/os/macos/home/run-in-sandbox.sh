#!/bin/sh
# Runs a JVM test inside the sandbox (scripts/sandbox) with a private /dev:
# an overlay of the machine's, so that the test may listen on /dev/log for
# the lines the library writes to the system log without touching the
# machine's /dev.
set -e
dev=$(mktemp -d /tmp/bvdev.XXXXXX)
mkdir -p "$dev/upper" "$dev/work" "$dev/root"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$dev/upper,workdir=$dev/work" "$dev/root"
for sub in pts shm mqueue; do
  if mountpoint -q "/dev/$sub"; then mount --rbind "/dev/$sub" "$dev/root/$sub"; fi
done
mount --move "$dev/root" /dev
exec "$@"
