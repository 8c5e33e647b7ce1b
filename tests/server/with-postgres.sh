#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL cluster on a free 127.0.0.1 port, exported to it
# as TOLVANA_TEST_POSTGRES_URL. The cluster lives in a temporary directory and is always
# stopped and removed afterwards. Without PostgreSQL binaries the command runs without the
# variable, and the PostgreSQL tests skip with the reason.
#   with-postgres.sh [--replica] COMMAND...
# --replica also starts a streaming hot standby of the cluster (a pg_basebackup -R copy), exported
# as TOLVANA_TEST_POSTGRES_REPLICA_URL; the replica tests skip without it.
set -euo pipefail

replica=""
if [ "${1:-}" = "--replica" ]; then
  replica=1
  shift
fi

pgbin=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V); do pgbin="$d"; done
if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ] || [ ! -x "$pgbin/pg_ctl" ]; then
  echo "with-postgres: PostgreSQL binaries not found; PostgreSQL tests will be skipped" >&2
  unset TOLVANA_TEST_POSTGRES_URL
  exec "$@"
fi

# initdb refuses to run as root: the cluster belongs to the postgres user then.
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  as_owner=(runuser -u postgres --)
fi

tmp="$(mktemp -d /tmp/tolvana-pg.XXXXXX)"
started=""
replica_started=""
cleanup() {
  if [ -n "$replica_started" ]; then
    "${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/replica" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [ -n "$started" ]; then
    "${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
if [ "$(id -u)" -eq 0 ]; then chown postgres "$tmp"; fi

"${as_owner[@]}" "$pgbin/initdb" -D "$tmp/data" -U postgres --auth=trust -E UTF8 --no-sync >"$tmp/initdb.log" 2>&1 ||
  { cat "$tmp/initdb.log" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# A port found free can be taken before the cluster binds it: try a few.
for attempt in 1 2 3 4 5; do
  port="$(free_port)"
  if "${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 60 \
      -o "-p $port -k $tmp -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
      start >/dev/null 2>&1; then
    started=1
    break
  fi
done
if [ -z "$started" ]; then
  echo "with-postgres: the cluster did not start" >&2
  cat "$tmp/server.log" >&2 || true
  exit 1
fi

export TOLVANA_TEST_POSTGRES_URL="postgresql://postgres@127.0.0.1:$port"

unset TOLVANA_TEST_POSTGRES_REPLICA_URL TOLVANA_TEST_POSTGRES_REPLICA_CTL
if [ -n "$replica" ]; then
  # A copy of the cluster that follows it over streaming replication and answers reads.
  if "${as_owner[@]}" "$pgbin/pg_basebackup" -D "$tmp/replica" -h 127.0.0.1 -p "$port" -U postgres -R \
      -X stream --checkpoint=fast >"$tmp/basebackup.log" 2>&1; then
    for attempt in 1 2 3 4 5; do
      replica_port="$(free_port)"
      replica_options="-p $replica_port -k $tmp -c listen_addresses=127.0.0.1 -c fsync=off -c hot_standby=on -c max_connections=300 -c hot_standby_feedback=on"
      if "${as_owner[@]}" "$pgbin/pg_ctl" -D "$tmp/replica" -l "$tmp/replica.log" -w -t 60 -o "$replica_options" \
          start >/dev/null 2>&1; then
        replica_started=1
        break
      fi
    done
  fi
  if [ -n "$replica_started" ]; then
    export TOLVANA_TEST_POSTGRES_REPLICA_URL="postgresql://postgres@127.0.0.1:$replica_port"
    # "replica-ctl stop" and "replica-ctl start": the tests stop the replica and start it again.
    cat >"$tmp/replica-ctl" <<EOF
#!/bin/sh
case "\$1" in
  stop) exec ${as_owner[*]} "$pgbin/pg_ctl" -D "$tmp/replica" -m fast -w stop ;;
  start) exec ${as_owner[*]} "$pgbin/pg_ctl" -D "$tmp/replica" -l "$tmp/replica.log" -w -t 60 -o "$replica_options" start ;;
esac
exit 2
EOF
    chmod +x "$tmp/replica-ctl"
    export TOLVANA_TEST_POSTGRES_REPLICA_CTL="$tmp/replica-ctl"
  else
    echo "with-postgres: the replica did not start; the replica tests will be skipped" >&2
    cat "$tmp/basebackup.log" "$tmp/replica.log" >&2 2>/dev/null || true
  fi
fi
status=0
"$@" || status=$?
exit "$status"
