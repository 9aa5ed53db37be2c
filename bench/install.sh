# Sourced by the bench scripts: need_command COMMAND PACKAGE installs the
# Debian package PACKAGE with apt-get when COMMAND is missing.
need_command() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2 for $1" >&2
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y "$2" >&2 ||
    { $sudo apt-get update >&2 && $sudo apt-get install -y "$2" >&2; } ||
    { echo "$0: cannot install $2" >&2; exit 1; }
}
