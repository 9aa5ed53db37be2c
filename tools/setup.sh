# Set-up shared by test.sh and run.sh: installs the Debian packages the build needs and
# configures build trees. Sourced; expects $root to be the repository root.

packages=(g++ cmake ninja-build lld flex libfl-dev pkg-config libgtest-dev libgmock-dev python3
  librtmidi-dev libjack-jackd2-dev libasound2-dev jackd2
  libfltk1.3-dev xvfb xauth xdotool fonts-ipafont-gothic libfontconfig-dev libpng-dev libjpeg-dev
  zlib1g-dev
  # Window tests under a window manager: openbox, and xfwm4 in a D-Bus session of its own.
  openbox xfwm4 dbus-daemon)

install_packages() {
  # One query for all: run.sh goes through this on every run.
  local missing=() p installed
  installed=$'\n'$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null)$'\n' || true
  for p in "${packages[@]}"; do
    [[ $installed == *$'\n'"$p install ok installed"$'\n'* ]] || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  local as_root=()
  ((EUID == 0)) || as_root=(sudo)
  echo "setup: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The build tree DIR names: DIR itself when absolute, else $root/DIR.
tree_dir() {
  [[ $1 == /* ]] && echo "$1" || echo "$root/$1"
}

# The arguments of the release tree (build/) that test.sh and run.sh configure: line tables only
# (-g1), as the sanitizer tree has; full debug info of the optimised libraries would cost two
# fifths of their compile time, and a failure's file:line frames need no more.
release_args=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# configure DIR [CMAKE-ARGS...]: configures the tree DIR with Ninja unless it already is.
configure() {
  local dir
  dir=$(tree_dir "$1")
  shift
  [[ -f $dir/build.ninja ]] || cmake -S "$root" -B "$dir" -G Ninja "$@"
}

# build_quietly DIR TARGET...: builds the TARGETs and what they need in the tree DIR,
# showing the build's progress only when there is something to build.
build_quietly() {
  cmake --build "$(tree_dir "$1")" --target "${@:2}" |
    { grep --line-buffered -v -e '^ninja: no work to do\.$' -e '\] Re-checking globbed directories\.\.\.$' || true; }
}
