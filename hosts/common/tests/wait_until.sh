# Sourced by the host tests that wait for what a host does.
# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up first.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
