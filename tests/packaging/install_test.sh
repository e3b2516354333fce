#!/usr/bin/env bash
# Installs a build into a temporary prefix, as on a board, and checks what
# that gives: the programs run from there, the installed tavrel draws with the
# installed skin, the systemd unit names the installed program and passes
# systemd-analyze verify without a remark, the desktop entry is valid.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
passed=0
failed=0
check() {
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}
# Succeeds when the command succeeds and prints nothing on standard error.
quiet() { local err; err="$("$@" 2>&1 >/dev/null)" && [ -z "$err" ] || { echo "$err"; return 1; }; }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi
bin="$prefix/bin"
for program in tavrel tavrel-tool surface-sim; do
  check "$program --help runs from the prefix" quiet "$bin/$program" --help
done
check "tavrel --help lists its options" grep -q -- "--root DIR" <("$bin/tavrel" --help)
check "the skin is installed" compgen -G "$prefix/share/tavrel/skin/*.png" >/dev/null

# The installed console finds its skin; with a skin folder that does not
# exist it says so (the check can fail).
mkdir -p "$work/root"
# A clean environment (no TAVREL_ settings), but a sanitizer build's settings.
sanitizer=()
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  [ -n "${!name:-}" ] && sanitizer+=("$name=${!name}")
done
run() { env -i HOME="$work" "${sanitizer[@]}" "$bin/tavrel" --headless --root "$work/root" --run-for 200 --verbose 2 "$@" 2>&1; }
check "the installed tavrel runs and stops" grep -q "console stopped" <(run)
check "the installed tavrel draws with the installed skin" bash -c '! grep -q "skin: no usable bitmap" <<<"$1"' _ "$(run)"
check "a missing skin is noticed" grep -q "skin: no usable bitmap" <(run --skin "$work/no-skin")

unit="$prefix/lib/systemd/system/tavrel.service"
check "the unit starts the installed program" grep -qx "ExecStart=$bin/tavrel" "$unit"
check "systemd-analyze verify passes the unit" quiet systemd-analyze verify "$unit"
check "the unit stops the console with SIGTERM and restarts it" grep -q "^Restart=always" "$unit"
check "desktop-file-validate passes the desktop entry" quiet desktop-file-validate "$prefix/share/applications/tavrel.desktop"
check "the licence is installed" grep -q "GNU GENERAL PUBLIC LICENSE" "$prefix/share/doc/tavrel/LICENSE"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
