#!/usr/bin/env bash
# The set-up scripts' package check, on stub package tools: what it installs
# and how, what it says, and that scripts/test.sh and scripts/demo.sh build
# nothing when a package is missing and cannot be installed.
#   packages_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

cat >"$work/packages.txt" <<'LIST'
# a comment
cmake
libvterm-dev

ninja-build
LIST

# Stub tools.  STUB_INSTALLED: the packages dpkg-query knows as installed;
# STUB_UID: what id -u says; every apt-get and sudo call goes to $work/log.
make_stubs() {
  local bin=$1 with_sudo=$2 with_dpkg=$3
  rm -rf "$bin"
  mkdir -p "$bin"
  for tool in env dirname nproc bash; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
  cat >"$bin/id" <<'STUB'
#!/bin/bash
[[ $1 == -u ]] && echo "$STUB_UID"
STUB
  cat >"$bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$STUB_LOG"
exit "${STUB_APT_RC:-0}"
STUB
  if [[ $with_dpkg == yes ]]; then
    cat >"$bin/dpkg-query" <<'STUB'
#!/bin/bash
name=${!#}
for p in $STUB_INSTALLED; do
  [[ $p == "$name" ]] && { echo -n "install ok installed"; exit 0; }
done
echo "dpkg-query: no packages found matching $name" >&2
exit 1
STUB
  fi
  if [[ $with_sudo == yes ]]; then
    cat >"$bin/sudo" <<'STUB'
#!/bin/bash
echo "sudo:" >>"$STUB_LOG"
exec "$@"
STUB
  fi
  for tool in cmake ctest; do
    printf '#!/bin/bash\necho "%s $*" >>"$STUB_LOG"\n' "$tool" >"$bin/$tool"
  done
  chmod +x "$bin"/*
}

bash_exe=$(command -v bash)
# run SCRIPT UID INSTALLED SUDO DPKG [APT_RC]: sets rc, out, err, log.  No
# standard input, as in CI.
run() {
  local script=$1
  make_stubs "$work/bin" "$4" "$5"
  : >"$work/log"
  (
    cd "$work" || exit 99
    PATH="$work/bin" STUB_UID=$2 STUB_INSTALLED=$3 STUB_APT_RC=${6:-0} STUB_LOG="$work/log" \
      PACKAGES_FILE="$work/packages.txt" "$bash_exe" "$source_dir/scripts/$script" </dev/null >"$work/out" 2>"$work/err"
  )
  rc=$?
  out=$(<"$work/out")
  err=$(<"$work/err")
  log=$(<"$work/log")
}

expect() {  # expect WHAT GOT WANTED
  [[ $2 == "$3" ]] || fail "$1: got '$2', wanted '$3'"
}

all="cmake libvterm-dev ninja-build"
update="apt-get update -qq [DEBIAN_FRONTEND=noninteractive]"
install="apt-get install -y -qq --no-install-recommends"

case="all there: silent, nothing installed"
run packages.sh 1000 "$all" no yes
expect rc "$rc" 0; expect stdout "$out" ""; expect stderr "$err" ""; expect calls "$log" ""

case="as root: only the missing ones, said first"
run packages.sh 0 "cmake" no yes
expect rc "$rc" 0
expect stdout "$out" "Installing the missing packages: libvterm-dev ninja-build"
expect calls "$log" "$update"$'\n'"$install libvterm-dev ninja-build [DEBIAN_FRONTEND=noninteractive]"

case="not root: through sudo"
run packages.sh 1000 "cmake ninja-build" yes yes
expect rc "$rc" 0
expect stdout "$out" "Installing the missing packages through sudo: libvterm-dev"
expect calls "$log" "sudo:"$'\n'"$update"$'\n'"sudo:"$'\n'"$install libvterm-dev [DEBIAN_FRONTEND=noninteractive]"

case="neither root nor sudo: a clear message, nothing tried"
run packages.sh 1000 "cmake" no yes
expect rc "$rc" 1
expect calls "$log" ""
[[ $err == *"Missing packages: libvterm-dev ninja-build"* && $err == *"root or through sudo"* ]] ||
  fail "message: '$err'"

case="apt-get fails: so does the check"
run packages.sh 0 "" no yes 100
[[ $rc != 0 ]] || fail "rc 0 after a failed apt-get"

case="no dpkg-query: not checked, said so"
run packages.sh 0 "" no no
expect rc "$rc" 0; expect calls "$log" ""
[[ $err == *"not checked"* ]] || fail "message: '$err'"

for script in test.sh demo.sh; do
  case="$script stops before building when a package cannot be installed"
  run "$script" 1000 "cmake" no yes
  expect rc "$rc" 1
  expect calls "$log" ""
done

case="test.sh builds and tests when all are there"
run test.sh 1000 "$all" no yes
expect rc "$rc" 0
expect calls "$log" "cmake --preset default"$'\n'"cmake --build --preset default -j $(nproc)"$'\n'"ctest --preset default"

if ((failures > 0)); then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
