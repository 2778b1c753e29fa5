#!/usr/bin/env bash
# Builds Le Kest and starts it on its own local PostgreSQL cluster.
#
# The cluster lives in the user's data folder ($XDG_DATA_HOME/lekest/pgdata,
# by default ~/.local/share/lekest/pgdata; /var/lib/lekest/pgdata when run as
# root; KEST_DATA_DIR overrides both). It is created on first use, listens
# only on a socket inside that folder (no TCP port is opened) and is reused by
# later runs; stopping the program leaves its data intact. Extra arguments are
# passed to the program (for example: scripts/run.sh notisvorel).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$here/build}"

bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target lekest

pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
# The server refuses to run as root and the postgres user cannot enter root's
# home, so a root run keeps its cluster in the system's data folder instead.
if [ "$(id -u)" -eq 0 ]; then
  datahome="${KEST_DATA_DIR:-/var/lib/lekest}"
else
  datahome="${KEST_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/lekest}"
fi
pgdata="$datahome/pgdata"
sockdir="$datahome/socket"
mkdir -p "$datahome"
if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$datahome"; fi

# As root the server must run as the postgres system user.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

if [ ! -s "$pgdata/PG_VERSION" ]; then
  echo "run: creating the local database cluster in $pgdata"
  mkdir -p "$pgdata" "$sockdir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$pgdata" "$sockdir"; chmod 755 "$datahome"; fi
  chmod 700 "$pgdata" "$sockdir"
  # Only the socket, in a folder only its owner can enter, reaches the server,
  # so local trust authentication admits nobody else.
  as_owner "$pgbin/initdb" -D "$pgdata" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
fi
mkdir -p "$sockdir"
if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$sockdir"; fi

# Pick the port (it names the socket file): the one recorded, else a free one.
portfile="$datahome/port"
port=$(cat "$portfile" 2>/dev/null || echo 5433)
if ! as_owner "$pgbin/pg_ctl" -D "$pgdata" status >/dev/null 2>&1; then
  while [ -e "$sockdir/.s.PGSQL.$port" ] || ss -ltn 2>/dev/null | grep -q ":$port "; do port=$((port + 1)); done
  echo "$port" > "$portfile"
  as_owner "$pgbin/pg_ctl" -D "$pgdata" -l "$datahome/server.log" -w \
    -o "-c listen_addresses='' -c unix_socket_directories='$sockdir' -p $port" start >/dev/null
  echo "run: local server started (socket $sockdir, port $port; log $datahome/server.log)"
fi

if ! "$pgbin/psql" -h "$sockdir" -p "$port" -U postgres -d postgres -tAc \
     "SELECT 1 FROM pg_database WHERE datname='kest'" | grep -q 1; then
  "$pgbin/createdb" -h "$sockdir" -p "$port" -U postgres kest
  echo "run: database kest created"
fi

args=("db=kest" "srv=$sockdir" "port=$port" "user=postgres" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; the window runs under xvfb-run (invisible)"
  exec xvfb-run -a "$build/lekest" "${args[@]}"
fi
exec "$build/lekest" "${args[@]}"
