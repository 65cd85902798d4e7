# Sourced by the Wine test scripts: a Wine session of its own for one test, in
# a copy of the build's prefix, with its own Xvfb screen.
#
#   session_start ROOT DIR   copies ROOT/base to DIR/prefix, whose COM1 to
#                            COM10 lead to DIR/ports/comN; starts Xvfb; exports
#                            WINEPREFIX, DISPLAY and SESSION_PORTS
#   session_stop             ends Wine and Xvfb and removes the prefix copy

session_here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
session_xvfb_pid=
session_dir=

session_start() {
  local root dir
  root=$(realpath -m "$1")
  dir=$(realpath -m "$2")
  "$session_here/wine-prefix" "$root"
  session_dir=$dir
  mkdir -p "$dir/ports"
  rm -rf "$dir/prefix"
  cp -a "$root/base" "$dir/prefix"
  # The registry is plain text while no wineserver holds it.
  sed -i "s|\"$root/ports/com|\"$dir/ports/com|" "$dir/prefix/system.reg"
  export WINEPREFIX=$dir/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export SESSION_PORTS=$dir/ports

  # Xvfb picks a free display and writes its number to the pipe.
  local fifo=$dir/.display
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  session_xvfb_pid=$!
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=:$number
  # Wine's background processes start here with nothing inherited, so they
  # never hold the caller's output open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
}

session_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$session_xvfb_pid" ]; then
    kill "$session_xvfb_pid" 2>/dev/null || true
    wait "$session_xvfb_pid" 2>/dev/null || true
    session_xvfb_pid=
  fi
  if [ -n "$session_dir" ]; then rm -rf "$session_dir/prefix"; fi
}
