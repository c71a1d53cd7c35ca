# Sourced by scripts/run (and by the test of a restart): starts the local stand-in back end on its lasting
# data folder in the user's application-data folder, so that the same sign-in reaches the same user,
# with their projects, chats, tasks and settings, from one start to the next.

# The folder the local back end keeps its database, keys and port in.
local_backend_dir() {
  local base=${XDG_DATA_HOME:-}
  # A relative XDG_DATA_HOME is to be ignored.
  [ "${base#/}" != "$base" ] || base="$HOME/.local/share"
  echo "$base/Varnok/local-backend"
}

# start_local_backend ROOT SCRATCH USER PASSWORD: starts the back end in the background, with USER as an
# administrator (made on the first start, kept after). Once it is ready, sets local_backend_pid,
# VARNOK_BACKEND_URL and VARNOK_BACKEND_ANON_KEY and leaves what it printed in SCRATCH/backend.json;
# otherwise says why and returns 1. SCRATCH holds its temporary files and must let the database account pass.
start_local_backend() {
  local root=$1 scratch=$2 user=$3 password=$4
  local data
  data=$(local_backend_dir)
  # Started as one node process (no tsx wrapper) so that a signal reaches the back end itself.
  (cd "$root/tools/standins" && TMPDIR="$scratch" exec node --import tsx cloud/cli.ts start \
    --data "$data" --user "$user:$password:admin" >"$scratch/backend.json") &
  local_backend_pid=$!
  # It prints its address once it is ready; a slow machine only takes longer.
  for _ in $(seq 1 600); do
    [ -s "$scratch/backend.json" ] && break
    kill -0 "$local_backend_pid" 2>/dev/null || break
    sleep 0.5
  done
  if ! [ -s "$scratch/backend.json" ]; then
    echo "run: the local back end did not start (see its messages above); its data folder $data was left as it is" >&2
    return 1
  fi
  VARNOK_BACKEND_URL=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).url)' "$scratch/backend.json")
  VARNOK_BACKEND_ANON_KEY=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).anonKey)' "$scratch/backend.json")
  export VARNOK_BACKEND_URL VARNOK_BACKEND_ANON_KEY
  echo "run: local back end at $VARNOK_BACKEND_URL; its data is kept in $data"
}
