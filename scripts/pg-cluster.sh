#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests and benchmarks, listening only on a Unix socket
# in its own folder (no TCP port, so runs side by side never meet).
#   scripts/pg-cluster.sh start DIR   creates and starts it; prints the address of its
#                                     maintenance database, postgresql://vellora@/postgres?host=DIR
#   scripts/pg-cluster.sh stop DIR    stops it and removes DIR
#   scripts/pg-cluster.sh bin         prints the folder of PostgreSQL's programs
# initdb refuses to run as root: as root the cluster runs as "nobody" in a folder it owns (its
# parent folders must let "nobody" pass, as /tmp does).
set -euo pipefail

bin_dir() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [[ -x $d/initdb ]] && { echo "$d"; return 0; }
  done
  command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return 0; }
  echo "pg-cluster: PostgreSQL's programs are missing (apt-get install postgresql)" >&2
  return 1
}

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u nobody -- "$@"; else "$@"; fi
}

cmd=${1:-}
case "$cmd" in
bin) bin_dir ;;
start)
  dir=${2:?folder}
  bin=$(bin_dir)
  mkdir -p "$dir"
  [[ $(id -u) -eq 0 ]] && chown nobody "$dir"
  chmod 700 "$dir"
  as_owner "$bin/initdb" -D "$dir/data" -U vellora -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    as_owner "$bin/initdb" -D "$dir/data" -U vellora -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }
  # A test cluster: no TCP, no fsync (the cluster is thrown away; a killed service still tests
  # the service's own durability, which rests on COMMIT).
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses='' -k $dir -c fsync=off -c full_page_writes=off -c max_connections=200" start \
    >/dev/null || {
    cat "$dir/server.log" >&2
    exit 1
  }
  echo "postgresql://vellora@/postgres?host=$dir"
  ;;
stop)
  dir=${2:?folder}
  if [[ -d $dir/data ]]; then
    bin=$(bin_dir)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: scripts/pg-cluster.sh start DIR | stop DIR | bin" >&2
  exit 2
  ;;
esac
