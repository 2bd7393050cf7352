# Sourced by the run and package commands: `quietly CMD...` runs a step with its output kept
# back in a temporary file, shown only when the step fails, which then ends the command. The
# caller names itself in $me first ("run.sh").
quiet_log=$(mktemp)
trap 'rm -f "$quiet_log"' EXIT
quietly() {
  if ! "$@" >"$quiet_log" 2>&1; then
    cat "$quiet_log" >&2
    echo "$me: failed: $*" >&2
    exit 1
  fi
}
