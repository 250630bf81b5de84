# shellcheck shell=bash
# Sourced by bench/alternate.sh and bench/instructions.sh: a Valkey and a WebDAV share of their
# own on 127.0.0.1, kept in $TMP, and the settings a server needs to read through them. Needs ROOT
# and TMP.

# A free TCP port on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the Valkey (its port in VALKEY_PORT) and a share of the folder $1 behind digest login.
start_backends() {
  VALKEY_PORT=$("$ROOT/scripts/valkey-server" start "$TMP/valkey" --owner $$)
  SHARE_TREE=$1 SHARE_PASSWORD=pw SHARE_LIFETIME=7200 \
    "$ROOT/tests/fixtures/webdav/share" start "$TMP/share" digest >/dev/null
}

stop_backends() {
  "$ROOT/tests/fixtures/webdav/share" stop "$TMP/share" >/dev/null 2>&1 || true
  "$ROOT/scripts/valkey-server" stop "$TMP/valkey" >/dev/null 2>&1 || true
}

# The settings of a server on port $1 over those two, as words for env.
server_env() {
  echo "WEBDAV_URL=$(cat "$TMP/share/url") WEBDAV_USER=$(cat "$TMP/share/user") TEST_PW=pw" \
    "VALKEY_ADDR=127.0.0.1:$VALKEY_PORT PORT=$1"
}
