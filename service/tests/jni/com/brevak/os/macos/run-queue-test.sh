#!/bin/sh
# Runs the message queue's JVM test inside the sandbox (scripts/sandbox):
# a private login-manager state under /run/systemd, test users in the
# overlay's /etc/passwd, and an empty /Applications for the test bundles.
# The sandbox shares the machine's /run: the test covers it with its own, so
# that a machine without /run/systemd does not get one.
set -e
mount -t tmpfs -o mode=0755 bvlogin /run
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
for entry in bvkid:4242 Loginwindow:4243 loginwindow:4244 bvother:4245; do
  name=${entry%%:*}; uid=${entry#*:}
  echo "$name:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >> /etc/passwd
done
rm -rf /Applications
mkdir -m 0755 /Applications
exec "$@"
