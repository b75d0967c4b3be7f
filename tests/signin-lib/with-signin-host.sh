#!/bin/bash
# Runs a command in a private mount and network namespace where the ecosystem's host name reaches
# a local, scripted HTTPS stand-in of the sign-in service, trusted through the system CA bundle
# itself, so the program under test needs no switch of its own.
#
#   with-signin-host.sh --host <name> -- command [args...]
#
# Inside: only loopback exists (127.0.0.1, plus 127.0.0.2/32 for GLib's address checks);
# /etc/hosts maps <name> to 127.0.0.1; /etc/ssl/certs/ca-certificates.crt is the system bundle
# plus a CA made for this run; signin_stub.py listens on 127.0.0.1:443 and takes its script on
# TQ_STUB_CONTROL (an http:// address). SSL_CERT_FILE, SSL_CERT_DIR, CURL_CA_BUNDLE and proxy
# variables are unset so that what is tested is a user's desktop. Needs root or user namespaces.
set -euo pipefail

host=""
if [[ "${1:-}" == "--host" && $# -ge 2 ]]; then
  host="$2"
  shift 2
fi
if [[ -z "$host" || "${1:-}" != "--" || $# -lt 2 ]]; then
  echo "usage: with-signin-host.sh --host <name> -- command [args...]" >&2
  exit 64
fi
shift
here="$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")"
python=/usr/bin/python3
control_port=8081

if [[ "${TQ_SIGNIN_HOST_INSIDE:-}" != "1" ]]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/tq-signin-host.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  # A CA for this run and a server certificate for the host, signed by it.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tq test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.crt" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout "$work/server.key" \
    -out "$work/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$host" >"$work/ext.cnf"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
    -days 2 -extfile "$work/ext.cnf" -out "$work/server.crt" >/dev/null 2>&1
  # A certificate for the same name that no CA vouches for, to show that verification is on.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host" -addext "subjectAltName=DNS:$host" \
    -keyout "$work/rogue.key" -out "$work/rogue.crt" >/dev/null 2>&1
  cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" >"$work/ca-bundle.crt"
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n::1 localhost\n' "$host" >"$work/hosts"
  : >"$work/resolv.conf"

  userns=()
  [[ $(id -u) != 0 ]] && userns=(--map-root-user)
  status=0
  TQ_SIGNIN_HOST_INSIDE=1 TQ_SIGNIN_HOST_WORK="$work" \
    unshare "${userns[@]}" --mount --net --fork "$(readlink -f "${BASH_SOURCE[0]}")" --host "$host" -- "$@" \
    || status=$?
  exit $status
fi

# Inside the namespaces.
work="$TQ_SIGNIN_HOST_WORK"
unset TQ_SIGNIN_HOST_INSIDE TQ_SIGNIN_HOST_WORK
ip link set lo up
ip addr add 127.0.0.2/32 dev lo
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/resolv.conf" /etc/resolv.conf
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

"$python" "$here/signin_stub.py" --cert "$work/server.crt" --key "$work/server.key" \
  --rogue-cert "$work/rogue.crt" --rogue-key "$work/rogue.key" --control-port "$control_port" --ready-file "$work/ready" &
stub=$!
for _ in $(seq 1 200); do
  [[ -s "$work/ready" ]] && break
  sleep 0.05
done
if [[ ! -s "$work/ready" ]]; then
  echo "with-signin-host.sh: the stand-in server did not start" >&2
  kill "$stub" 2>/dev/null || true
  exit 70
fi
export TQ_STUB_CONTROL="http://127.0.0.1:$control_port"
export TQ_TEST_CA="$work/ca.crt"
status=0
"$@" || status=$?
kill "$stub" 2>/dev/null || true
wait "$stub" 2>/dev/null || true
exit $status
