# Set-up shared by test.sh and run.sh: installs the Debian packages the build needs and
# configures build trees. Sourced; expects $root to be the repository root.

packages=(g++ cmake ninja-build flex libfl-dev pkg-config libgtest-dev libgmock-dev python3
  librtmidi-dev libjack-jackd2-dev libasound2-dev jackd2)

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) == "install ok installed" ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  local as_root=()
  ((EUID == 0)) || as_root=(sudo)
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure DIR [CMAKE-ARGS...]: configures $root/DIR with Ninja unless it already is.
configure() {
  local dir=$root/$1
  shift
  [[ -f $dir/build.ninja ]] || cmake -S "$root" -B "$dir" -G Ninja "$@"
}

# build_quietly DIR TARGET: builds TARGET and what it needs in $root/DIR,
# showing the build's progress only when there is something to build.
build_quietly() {
  cmake --build "$root/$1" --target "$2" |
    { grep --line-buffered -v -e '^ninja: no work to do\.$' -e '\] Re-checking globbed directories\.\.\.$' || true; }
}
