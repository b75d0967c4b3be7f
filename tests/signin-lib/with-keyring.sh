#!/bin/bash
# Runs a command on a private D-Bus session bus, with a real Secret Service (gnome-keyring, its
# login collection created, unlocked and the default) or, with --no-keyring, with no Secret
# Service reachable at all.
#
#   with-keyring.sh [--no-keyring] -- command [args...]
#
# The bus configuration names no service directories, so D-Bus activation cannot start a keyring
# (or anything else) behind the test's back. HOME and XDG_RUNTIME_DIR point into a fresh temporary
# directory, so the user's own keyring is never touched; both stay set for the command, and
# TQ_KEYRING_HOME names that HOME. The exit status is the command's.
set -euo pipefail

keyring=1
if [[ "${1:-}" == "--no-keyring" ]]; then
  keyring=0
  shift
fi
if [[ "${1:-}" != "--" || $# -lt 2 ]]; then
  echo "usage: with-keyring.sh [--no-keyring] -- command [args...]" >&2
  exit 64
fi
shift

if [[ "${TQ_WITH_KEYRING_INSIDE:-}" != "1" ]]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/tq-keyring.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" TQ_KEYRING_HOME="$work/home"
  export XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
  self="$(readlink -f "${BASH_SOURCE[0]}")"
  flag=()
  [[ $keyring == 0 ]] && flag=(--no-keyring)
  status=0
  TQ_WITH_KEYRING_INSIDE=1 dbus-run-session --config-file="$work/bus.conf" -- \
    "$self" "${flag[@]}" -- "$@" || status=$?
  exit $status
fi

# Inside the private bus.
unset TQ_WITH_KEYRING_INSIDE
daemon=""
if [[ $keyring == 1 ]]; then
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      break
    fi
    sleep 0.05
  done
  if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    echo "with-keyring.sh: the keyring daemon did not come up" >&2
    kill "$daemon" 2>/dev/null || true
    exit 70
  fi
fi
status=0
"$@" || status=$?
if [[ -n "$daemon" ]]; then
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
fi
exit $status
