#!/usr/bin/env bash
# The whole road on sample data: sets the stage in a throw-away copy of the
# machine (scripts/sandbox, with a process table and a network of its own, so
# that no process outlives the road and its ports meet no one else's), then
# runs the demo service, which plays the service's part with the real
# libraries and the real agent.
#
#   tests/demo/road.sh [--check] ROAD_ENV
#
# ROAD_ENV (written by the build, tests/road.env) names the built pieces.
# --check: exit 1 when any step's outcome is wrong or any step cannot run.
# Exits 77 when no sandbox can be made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ -z "${BV_ROAD_INSIDE:-}" ]; then
  # Every process still left in the namespace ends with the road.
  # ROAD_ENV lives in the build folder's tests/: the whole build stays visible.
  exec "$root/scripts/sandbox" --pid --net --keep "$(dirname "${!#}")/.." -- \
    env BV_ROAD_INSIDE=1 bash "$0" "$@"
fi

check=()
if [ "${1:-}" = "--check" ]; then check=(--check); shift; fi
env_file=$1
BV_ENGINE= BV_SYSTEM= BV_AGENT= BV_TOOL= BV_NOTIFICATIONS= BV_JAVA= BV_SERVICE_JAR=
# KEY=path lines, read as text: a path may hold blanks or characters that
# the shell would expand.
while IFS= read -r line; do
  case ${line%%=*} in
    BV_ENGINE|BV_SYSTEM|BV_AGENT|BV_TOOL|BV_NOTIFICATIONS|BV_JAVA|BV_SERVICE_JAR)
      printf -v "${line%%=*}" '%s' "${line#*=}" ;;
  esac
done <"$env_file"

samples=$root/samples
work=/tmp/bvroad
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

say() { printf '   %s\n' "$*"; }

echo "== Setting the stage (a throw-away copy of this machine)"
# logind's state lives under /run, which the sandbox shares with the
# machine: the road gets a /run of its own.
mount -t tmpfs -o mode=0755 bvroad-run /run
mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users
# The product's system log lines stay in the road: a /dev of its own
# without the machine's log socket.
mkdir -p "$work/dev/upper" "$work/dev/work" "$work/dev/root"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$work/dev/upper,workdir=$work/dev/work" "$work/dev/root"
for sub in pts shm mqueue; do
  if mountpoint -q "/dev/$sub"; then mount --rbind "/dev/$sub" "$work/dev/root/$sub"; fi
done
mount --move "$work/dev/root" /dev
rm -f /dev/log

# Two family accounts.
cat >>/etc/passwd <<'PASSWD'
ann:x:1501:1501:Ann Example:/home/ann:/bin/bash
ben:x:1502:1502:Ben Example:/home/ben:/bin/bash
PASSWD
cat >>/etc/group <<'GROUP'
ann:x:1501:
ben:x:1502:
GROUP
if [ -f /etc/shadow ]; then
  cat >>/etc/shadow <<'SHADOW'
ann:$6$road$AnnsPasswordDigestStandsHere:19800:0:99999:7:::
ben:$6$road$BensPasswordDigestStandsHere:19800:0:99999:7:::
SHADOW
fi
say "users ann (1501) and ben (1502) in /etc/passwd"

# Ann is at the console (logind writes its files to a temporary name and
# renames them into place; so do we).
cat >/run/systemd/seats/.seat0 <<'SEAT'
# This is private data. Do not parse.
IS_SEAT0=1
CAN_MULTI_SESSION=1
ACTIVE=c1
ACTIVE_UID=1501
SESSIONS=c1
UIDS=1501
SEAT
mv /run/systemd/seats/.seat0 /run/systemd/seats/seat0
say "logind: seat0 active session c1 of uid 1501"

# Applications: one the parents refuse, one allowed, one Mozilla-family
# browser. Each executable is a copy of sleep, so that a process started
# from it shows the bundle's executable as its image.
bundle() { # path identifier executable name signature [url-types]
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
  cp /bin/sleep "$1/Contents/MacOS/$3"
  cat >"$1/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>$2</string>
<key>CFBundleExecutable</key><string>$3</string>
<key>CFBundleName</key><string>$4</string>
<key>CFBundlePackageType</key><string>APPL</string>
<key>CFBundleSignature</key><string>$5</string>${6:-}
</dict></plist>
PLIST
}
rm -rf /Applications
bundle /Applications/Games.app org.example.games games "Games" GAME
bundle /Applications/Editor.app org.example.editor editor "Text Editor" TEDT
bundle "/Applications/Firefox Nightly.app" org.mozilla.firefox firefox "Firefox Nightly" MOZB \
  '<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>http</string><string>https</string></array></dict></array>'
say "/Applications: Games.app (refused), Editor.app (allowed), Firefox Nightly.app (MOZB, opens http)"

# Network preferences in the macOS layout: one location, two services.
prefs=/Library/Preferences/SystemConfiguration/preferences.plist
mkdir -p "$(dirname "$prefs")"
service_link() { echo "<key>$1</key><dict><key>__LINK__</key><string>/NetworkServices/$1</string></dict>"; }
cat >"$prefs" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CurrentSet</key><string>/Sets/HOME</string>
<key>NetworkServices</key><dict>
<key>ETH-0001</key><dict><key>UserDefinedName</key><string>Ethernet</string><key>Proxies</key><dict><key>ExceptionsList</key><array><string>*.local</string></array></dict></dict>
<key>WIFI-0002</key><dict><key>UserDefinedName</key><string>Wi-Fi</string><key>Proxies</key><dict/></dict>
</dict>
<key>Sets</key><dict><key>HOME</key><dict><key>UserDefinedName</key><string>Automatic</string>
<key>Network</key><dict><key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array><string>ETH-0001</string><string>WIFI-0002</string></array></dict></dict>
<key>Service</key><dict>$(service_link ETH-0001)$(service_link WIFI-0002)</dict></dict></dict></dict>
</dict></plist>
PLIST
say "network preferences: location Automatic with Ethernet and Wi-Fi"

# The lists: the service's two lists as of May, and on the update server a
# patch for the black list (made with bvltool diff) and a whole white list.
lists=/usr/local/corvista/lists
server=$work/update-server
mkdir -p "$lists" "$server/black" "$server/white" "$work/maker"
if [ -n "$BV_TOOL" ]; then
  "$BV_TOOL" compile "$samples/lists/sample-black.txt" "$lists/black.bvl" --type black --date 2024-05-01T00:00:00Z
  "$BV_TOOL" compile "$samples/lists/sample-white.txt" "$lists/white.bvl" --type white --date 2024-05-01T00:00:00Z
  "$BV_TOOL" compile "$samples/update/sample-black-2.txt" "$work/maker/black-2.bvl" --type black --date 2024-06-01T00:00:00Z
  "$BV_TOOL" diff "$lists/black.bvl" "$work/maker/black-2.bvl" "$server/black/2024-06-01.bvlp" >/dev/null
  "$BV_TOOL" compile "$samples/update/sample-white-2.txt" "$server/white/list.bvlf" --type white --date 2024-06-01T00:00:00Z
  say "lists: $lists/black.bvl and white.bvl dated 2024-05-01 (bvltool compile)"
  say "update server folder: black/2024-06-01.bvlp ($(stat -c %s "$server/black/2024-06-01.bvlp") bytes, bvltool diff), white/list.bvlf"
else
  say "lists: bvltool is not built"
fi

# The update server, on a free port of 127.0.0.1.
python3 "$root/tools/update-server" --root "$server" --port 0 --port-file "$work/update.port" &
pids+=($!)

# Ann's desktop: her own session bus with a notification service.
desktop=$work/desktop
mkdir -p "$desktop"
chown 1501:1501 "$desktop"
if [ -n "$BV_NOTIFICATIONS" ]; then
  HOME=/tmp setpriv --reuid=1501 --regid=1501 --clear-groups \
    "$BV_NOTIFICATIONS" "$desktop/bus" "$desktop/shown" &
  pids+=($!)
fi
for _ in $(seq 100); do
  [ -f "$work/update.port" ] && { [ -z "$BV_NOTIFICATIONS" ] || [ -f "$desktop/bus" ]; } && break
  sleep 0.05
done
port=$(cat "$work/update.port" 2>/dev/null || echo 0)
bus=$(cat "$desktop/bus" 2>/dev/null || true)
say "update server: http://127.0.0.1:$port/update/bvl.php"
say "ann's session bus: ${bus:-(none)} with a stand-in notification service"

libpath=""
for lib in "$BV_ENGINE" "$BV_SYSTEM"; do
  [ -n "$lib" ] && libpath="${libpath:+$libpath:}$(dirname "$lib")"
done
java_opts=()
[ ${#check[@]} -gt 0 ] && java_opts+=(-Xcheck:jni)
status=0
"$BV_JAVA" "${java_opts[@]}" -Djava.library.path="$libpath" -cp "$BV_SERVICE_JAR" \
  jni.com.brevak.demo.DemoService "${check[@]}" \
  --samples "$samples" --lists "$lists" \
  --update-url "http://127.0.0.1:$port/update/bvl.php" \
  --agent "$BV_AGENT" --bus "$bus" --shown "$desktop/shown" \
  --user ann --uid 1501 --other-user ben --other-uid 1502 || status=$?
exit $status
