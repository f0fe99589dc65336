# Sourced by the scripts that run Windows programs under Wine. Without an X
# display Wine creates no window at all, not even the hidden one a JUCE
# plug-in's messages are posted to: its wait cursor, finished loads and state
# reports would never arrive (a Windows desktop always has one).
#
#   start_private_display    starts an Xvfb of the caller's own, exports
#                            DISPLAY and sets private_display_pid, which the
#                            caller kills when it ends.
start_private_display() {
  local display attempt
  for attempt in 1 2 3 4 5; do
    display=$((300 + RANDOM % 300))
    if [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; then
      continue
    fi
    Xvfb ":$display" -nolisten tcp -noreset -screen 0 1280x800x24 >/dev/null 2>&1 &
    private_display_pid=$!
    for _ in $(seq 1 100); do
      if [ -e "/tmp/.X11-unix/X$display" ]; then
        export DISPLAY=":$display"
        return 0
      fi
      kill -0 "$private_display_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$private_display_pid" 2>/dev/null || true
  done
  echo "cannot start an Xvfb display" >&2
  return 1
}
