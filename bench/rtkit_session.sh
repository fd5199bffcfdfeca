#!/usr/bin/env bash
# Runs a command as an unprivileged user who gets real-time scheduling only from the
# desktop's real-time broker, as a desktop user does: a system bus of the script's own
# (never the machine's), the real rtkit-daemon and polkitd on it, and a polkit rule that
# grants the user rtkit's requests (what rtkit's own defaults grant a user of an active
# desktop session; a bench has no session). Everything is stopped and removed at the end.
# Needs root and the Debian packages rtkit and polkitd (`apt-get install rtkit`).
#
#   sudo bench/rtkit_session.sh [--user=nobody] -- COMMAND [ARGS...]
#
# The command runs with DBUS_SYSTEM_BUS_ADDRESS set to the private bus, HOME and TMPDIR in a
# folder of its own that the user owns; what rtkit granted is in its log, printed at the end.
set -euo pipefail

user=nobody
while [ $# -gt 0 ]; do
  case "$1" in
    --user=*) user="${1#--user=}"; shift ;;
    --) shift; break ;;
    *) echo "usage: $0 [--user=NAME] -- COMMAND [ARGS...]" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--user=NAME] -- COMMAND [ARGS...]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "$0: needs root (it starts rtkit-daemon and polkitd)" >&2; exit 2; }
for program in /usr/libexec/rtkit-daemon /usr/lib/polkit-1/polkitd dbus-daemon setpriv; do
  command -v "$program" >/dev/null || { echo "$0: $program is missing (apt-get install rtkit polkitd)" >&2; exit 2; }
done
# A rule of another run still in place would grant more than this run asked for.
rule=/etc/polkit-1/rules.d/49-quillmar-bench-rtkit.rules
[ ! -e "$rule" ] || { echo "$0: $rule exists (another run, or one that was killed): remove it first" >&2; exit 2; }

folder="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-rtkit-XXXXXX")"
chmod 755 "$folder"
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -f "$rule"
  rm -rf "$folder"
}
trap finish EXIT

socket="$folder/system_bus_socket"
cat >"$folder/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
EOF
address="unix:path=$socket"
dbus-daemon --config-file="$folder/bus.conf" --nofork 2>"$folder/bus.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { echo "$0: the private bus did not start: $(cat "$folder/bus.log")" >&2; exit 1; }
chmod 666 "$socket"

cat >"$rule" <<EOF
polkit.addRule(function(action, subject) {
  if (action.id.indexOf("org.freedesktop.RealtimeKit1.") == 0 && subject.user == "$user") return polkit.Result.YES;
});
EOF
DBUS_SYSTEM_BUS_ADDRESS="$address" /usr/lib/polkit-1/polkitd --no-debug </dev/null >"$folder/polkit.log" 2>&1 &
pids+=($!)
# rtkit limits its own file size to nothing once it runs: its log goes through a pipe.
DBUS_SYSTEM_BUS_ADDRESS="$address" /usr/libexec/rtkit-daemon --stderr </dev/null 2>&1 | cat >"$folder/rtkit.log" &
pids+=($!)
names() {
  dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>/dev/null
}
for _ in $(seq 200); do
  listed="$(names)"
  [[ "$listed" == *org.freedesktop.RealtimeKit1* && "$listed" == *org.freedesktop.PolicyKit1* ]] && break
  sleep 0.05
done
[[ "$(names)" == *org.freedesktop.RealtimeKit1* ]] || { echo "$0: rtkit did not come up: $(cat "$folder/rtkit.log")" >&2; exit 1; }

home="$folder/home"
mkdir -p "$home"
chown "$user" "$home"
status=0
setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --inh-caps=-all \
  env HOME="$home" TMPDIR="$home" DBUS_SYSTEM_BUS_ADDRESS="$address" "$@" || status=$?
echo "--- rtkit granted:"
grep -c "Successfully made thread" "$folder/rtkit.log" | sed 's/$/ threads made real-time/'
grep -E "Warning|Failed" "$folder/rtkit.log" | sort | uniq -c || true
exit "$status"
