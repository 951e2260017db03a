# Helpers for driving the real program under Xvfb (sourced by scripts/test-window and
# scripts/measure-window, inside scripts/demo-session). The window has no window manager around
# it, so it sits at 0,0 and screen coordinates are window coordinates.

readonly QUILLMAR_TITLE='quillmar v0.9.310 (5e1d2a90)'
readonly QUILLMAR_TITLE_PATTERN='^quillmar v0\.9\.310 \(5e1d2a90\)$'
# The toolbar's background (--bg-toolbar of the default theme) and a point of it with no text.
readonly TOOLBAR_COLOUR=1C1C1C
readonly TOOLBAR_X=600 TOOLBAR_Y=3
# The same under an overlay's backdrop (black at 85%).
readonly OVERLAY_TOOLBAR_COLOUR=040404

window_log() { echo "${WINDOW_SCRIPT:-window}: $*"; }

window_fail() {
  echo "${WINDOW_SCRIPT:-window}: FAILED: $*" >&2
  import -window root "$WINDOW_OUT/failure.png" 2>/dev/null || true
  [ -f "$WINDOW_OUT/gui.log" ] && tail -n 40 "$WINDOW_OUT/gui.log" >&2
  [ -n "${GUI_PID:-}" ] && kill "$GUI_PID" 2>/dev/null
  exit 1
}

# screenshot NAME: the whole screen into $WINDOW_OUT/NAME.png
screenshot() { import -window root "$WINDOW_OUT/$1.png"; }

# pixel NAME X Y: the colour at X,Y of a screenshot as RRGGBB
pixel() { convert "$WINDOW_OUT/$1.png" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6; }

toolbar_colour() {
  screenshot probe
  pixel probe "$TOOLBAR_X" "$TOOLBAR_Y"
}

# count_green NAME WxH+X+Y: pixels of a screenshot's region in the default theme's positive green
count_green() {
  convert "$WINDOW_OUT/$1.png" -crop "$2" +repage -fuzz 10% -fill black -opaque white \
    -fuzz 12% -fill white -opaque '#33ff77' -fuzz 0 -fill black +opaque white \
    -format '%[fx:round(mean*w*h)]' info:
}

# wait_until SECONDS COMMAND...: runs COMMAND every 0.25 s until it succeeds
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}

order_count() { grep -c '^order ' "$QUILLMAR_DEMO_LOG" || true; }

# Starts the program, finds its window by the exact title and waits until the page shows the
# toolbar (its hotkey overlay shown and closed). Sets GUI_PID and WINDOW_ID.
start_program() {
  "$@" > "$WINDOW_OUT/gui.log" 2>&1 &
  GUI_PID=$!
  # xdotool gives up with BadWindow when a window it is reading goes away meanwhile (GTK makes and
  # drops helper windows while starting), so the search is repeated rather than left to --sync.
  WINDOW_ID=""
  window_found() {
    WINDOW_ID=$(xdotool search --name "$QUILLMAR_TITLE_PATTERN" 2>/dev/null | head -n 1) || true
    [ -n "$WINDOW_ID" ]
  }
  wait_until 90 window_found || window_fail "no window titled '$QUILLMAR_TITLE'"
  xdotool windowfocus --sync "$WINDOW_ID"
  # The page shows its hotkey overlay once it has started (the toolbar goes dark under it); any
  # key closes it, and Shift alone does nothing else.
  overlay_shown() { [ "$(toolbar_colour)" = "$OVERLAY_TOOLBAR_COLOUR" ]; }
  wait_until 90 overlay_shown || window_fail "the page did not show its hotkey overlay (toolbar $(toolbar_colour))"
  overlay_closed() {
    [ "$(toolbar_colour)" = "$TOOLBAR_COLOUR" ] && return 0
    xdotool key shift
    return 1
  }
  wait_until 30 overlay_closed || window_fail "the hotkey overlay did not close (toolbar $(toolbar_colour))"
}

# Presses c and waits until positions are drawn (the long one's quantity in the positive colour).
connect_and_wait_for_positions() {
  xdotool key c
  positions_drawn() {
    screenshot connected
    [ "$(count_green connected 1000x130+0+260)" -gt 30 ]
  }
  wait_until 90 positions_drawn || window_fail "no positions drawn after connecting"
}

# Puts a symbol in the order bar and takes the focus out of it, so hotkeys reach the page.
enter_symbol() {
  xdotool key b
  sleep 0.3
  xdotool type --delay 30 "$1"
  xdotool key Return
  sleep 1
  xdotool key Tab
  sleep 0.3
}
