# shellcheck shell=bash
# Sourced by scripts/bench, bench/alternate.sh and bench/instructions.sh: a Valkey and a WebDAV
# share of their own on 127.0.0.1, each behind a password of this run, kept in $TMP, and the
# settings a server needs to read through them. Needs ROOT and TMP.

# A port below the ephemeral range so no client socket can be handed it.
free_port() {
  local low port _
  low=$(awk '{print $1}' /proc/sys/net/ipv4/ip_local_port_range)
  ((low > 12000)) || low=32768
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    [[ -z $(ss -Htan "( sport = :$port )") ]] && { echo "$port"; return; }
  done
  echo "no free port found" >&2
  return 1
}

VALKEY_PORT=
VALKEY_PW=

# Starts the Valkey (its port in VALKEY_PORT, its password in VALKEY_PW), on CPU $1 unless that
# is empty, and a share of the folder $2 (the demo share by default) behind digest login.
start_backends() {
  VALKEY_PW=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
  VALKEY_PORT=$("$ROOT/scripts/valkey-server" start "$TMP/valkey" --password "$VALKEY_PW" \
    --owner $$) || { echo "no Valkey server started" >&2; return 1; }
  [[ -z $1 ]] || taskset -a -pc "$1" "$(cat "$TMP/valkey/pid")" >/dev/null
  SHARE_TREE=${2:-$ROOT/demo/share} SHARE_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy') \
    SHARE_LIFETIME=7200 "$ROOT/tests/fixtures/webdav/share" start "$TMP/share" digest >/dev/null ||
    { echo "no WebDAV share started" >&2; return 1; }
}

stop_backends() {
  [[ -n $TMP && -d $TMP/share ]] && "$ROOT/tests/fixtures/webdav/share" stop "$TMP/share" >&2 2>&1
  [[ -n $TMP && -d $TMP/valkey ]] && "$ROOT/scripts/valkey-server" stop "$TMP/valkey"
  return 0
}

# The settings of a server that reads the share through the Valkey, as NAME=VALUE words.
server_env() {
  echo "WEBDAV_URL=$(cat "$TMP/share/url") WEBDAV_USER=$(cat "$TMP/share/user")" \
    "TEST_PW=$(cat "$TMP/share/password") VALKEY_ADDR=127.0.0.1:$VALKEY_PORT" \
    "VALKEY_PASSWORD=$VALKEY_PW"
}
