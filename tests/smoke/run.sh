#!/usr/bin/env bash
# Desktop smoke test: velmora-smoke (velmora with a script hook on standard input, and the service
# address taken from VELMORA_SMOKE_SERVICE_URL, or compiled in when that is empty) in its own Xvfb
# and session bus, with an XEmbed tray (trayer) and without one, against the real velmora-service
# on a free port, and against an echo service where bytes must be compared. It runs twice: without
# a window manager, and under openbox. Prints one line per check and "N passed, M failed".
#
#   VELMORA_BUILD_DIR   build folder with src/velmora-smoke* (default: build)
#   VELMORA_SERVICE_BIN velmora-service to run (default: $VELMORA_BUILD_DIR/service/velmora-service)
#   VELMORA_SMOKE_WM    none or openbox: one run only
#
# Two runs may share a machine: each has its display, session bus, folders and, where the system
# allows a network namespace, a network of its own.
set -u
cd "$(dirname "$0")/../.."
root=$PWD
# The address compiled into velmora-smoke has a fixed port, and the service keeps its port across
# its restarts: on a network of its own no other run takes either. Without root, a user namespace
# comes with it; the default route keeps the web view counting itself online, as on any machine.
if [ -z "${VELMORA_SMOKE_NET:-}" ]; then
  own_net=(unshare --net)
  [ "$(id -u)" -ne 0 ] && own_net+=(--map-root-user)
  if command -v ip >/dev/null && "${own_net[@]}" ip link set lo up 2>/dev/null; then
    VELMORA_SMOKE_NET=own exec "${own_net[@]}" bash -c 'ip link set lo up && ip route add default dev lo && exec bash "$0"' "$root/tests/smoke/run.sh"
  fi
  echo "smoke: no network namespace here: the run shares the machine's network with other runs"
  export VELMORA_SMOKE_NET=shared
fi
if [ -z "${VELMORA_SMOKE_WM:-}" ]; then
  all_passed=0
  all_failed=0
  for wm in none openbox; do
    echo "--- window manager: $wm"
    log=$(mktemp)
    VELMORA_SMOKE_WM=$wm bash "$0" | tee "$log"
    read -r p f <<<"$(tail -1 "$log" | awk '/passed/ {print $1, $3}')"
    all_passed=$((all_passed + ${p:-0}))
    all_failed=$((all_failed + ${f:-1}))
    rm -f "$log"
  done
  echo "$all_passed passed, $all_failed failed"
  [ "$all_failed" -eq 0 ]
  exit
fi
wm=$VELMORA_SMOKE_WM
build=${VELMORA_BUILD_DIR:-build}
built_shell=$build/src/velmora-smoke
echo_bin=$build/src/velmora-smoke-echo
close_bin=$build/src/velmora-smoke-close
notify_bin=$build/src/velmora-smoke-notify
service_bin=${VELMORA_SERVICE_BIN:-$build/service/velmora-service}
port=0 # the first start of the service picks one; later starts keep it
title='Velmora英语讲评工作台'

for b in "$built_shell" "$echo_bin" "$close_bin" "$notify_bin" "$service_bin"; do
  [ -x "$b" ] || { echo "smoke: $b is missing (build first)"; echo "0 passed, 1 failed"; exit 1; }
done
for t in Xvfb xdotool xwininfo xprop xev import convert trayer openbox tint2 dbus-daemon pgrep node; do
  command -v "$t" >/dev/null || { echo "smoke: $t is not installed"; echo "0 passed, 1 failed"; exit 1; }
done

work=$(cd "$(mktemp -d /tmp/velmora-smoke.XXXXXX)" && pwd -P)
# The screenshots of this run, read back by its checks; they go where the check names say once the
# run is over.
artifacts=$work/artifacts
shown=$root/$build/smoke/$wm
mkdir -p "$artifacts"
pids=()
# velmora-smoke keeps its review files beside itself: beside a link of this run's own.
mkdir -p "$work/bin"
shell_bin=$work/bin/velmora-smoke
ln "$built_shell" "$shell_bin" 2>/dev/null || cp "$built_shell" "$shell_bin"
reviews=$work/bin/review
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  mkdir -p "$root/$build/smoke"
  # A run cut short (a fault of the script itself, say) never reached finish: keep its screenshots
  # apart too, with the shell's and the service's logs and the hook's answers, which die with $work.
  if [ "$rc" -ne 0 ]; then
    shown=$root/$build/smoke/$wm-failed-$$
    cp "$work"/*.err "$work"/*.log "$work/out" "$artifacts/" 2>/dev/null
  fi
  rm -rf "$shown"
  mv -T "$artifacts" "$shown" 2>/dev/null
  # The web view's helper processes outlive the shell for a moment and may still be writing
  # their caches under the folder.
  until_ok 50 rm -rf "$work" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

. "$root/tests/checks.sh"
finish() {
  # A failed run keeps its screenshots apart: a run that ends after it would replace them.
  if [ "$failed" -ne 0 ]; then
    shown=$root/$build/smoke/$wm-failed-$$
    echo "smoke: this run's screenshots are in $build/smoke/$wm-failed-$$"
  fi
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
}

# --- the display
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for "$work/display" '[0-9]' 100 || { echo "smoke: Xvfb did not start"; failed=$((failed + 1)); finish; }
export DISPLAY=":$(head -1 "$work/display")"

# --- a session bus of our own (no services to start on demand), with a stand-in notification service
printf '<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' \
  "$work/bus" >"$work/bus.conf"
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.out" 2>"$work/bus.err" &
pids+=($!)
wait_for "$work/bus.out" 'unix:' 100 || { echo "smoke: no session bus"; cat "$work/bus.err"; failed=$((failed + 1)); finish; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus.out")
"$notify_bin" >"$work/notify.out" 2>&1 &
pids+=($!)
wait_for "$work/notify.out" '^notifications ready' 100 || { echo "smoke: no notification service"; failed=$((failed + 1)); finish; }

# --- the window manager, when this run has one
if [ "$wm" = openbox ]; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  until_ok 100 wm_ready ||
    { echo "smoke: openbox did not start"; cat "$work/openbox.log"; failed=$((failed + 1)); finish; }
  # A task bar along the bottom edge that shows each window's icon and title, as desktops do. It
  # reserves no room, so the window still opens centred on the whole screen, and has no tray of
  # its own: the tray checks below bring their own.
  cat >"$work/tint2rc" <<'RC'
rounded = 0
border_width = 0
background_color = #2b2b2b 100
border_color = #000000 0
rounded = 4
border_width = 1
background_color = #3c3c3c 100
border_color = #5a5a5a 100
panel_items = T
panel_size = 100% 34
panel_position = bottom center horizontal
panel_layer = bottom
panel_background_id = 1
strut_policy = none
taskbar_mode = single_desktop
task_icon = 1
task_text = 1
task_maximum_size = 220 30
task_padding = 6 3 6
task_background_id = 2
task_active_background_id = 2
task_font = sans 9
task_font_color = #ffffff 100
RC
  tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
  pids+=($!)
  tint2_up() { xdotool search --classname '^tint2$' >/dev/null 2>&1; }
  until_ok 100 tint2_up || { echo "smoke: tint2 did not start"; cat "$work/tint2.log"; failed=$((failed + 1)); finish; }
fi

# --- the service on a free port
start_service() { # DATA: the real service
  : >"$work/service.out"
  "$service_bin" --listen "127.0.0.1:$port" --data "$1" --web-root "$work/web" >"$work/service.out" 2>>"$work/service.err" &
  service_pid=$!
  pids+=($service_pid)
  wait_for "$work/service.out" "velmora-service listening on http://127.0.0.1:" 100 ||
    { echo "smoke: the service did not start on port $port"; cat "$work/service.err"; failed=$((failed + 1)); finish; }
  port=$(sed -n 's|^velmora-service listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/service.out" | head -1)
}
stop() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# --- the shell, driven through its hook: `js BODY` runs an async function body in the page and
# prints "ok JSON" or "error TEXT".
home=$work/home
mkdir -p "$home/.local/share/applications" "$home/.config/gtk-3.0"
# Two presses at one point of a window are one double click however slowly the checks run, so a
# check whose press repeats the one before it fails on every machine, not only on fast ones.
gtk_settings='[Settings]\ngtk-double-click-time=10000\n'
printf "$gtk_settings" >"$home/.config/gtk-3.0/settings.ini"
# The system's handler for web and mail addresses: a stand-in browser that notes what it was given.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/browser"
chmod +x "$work/browser"
printf '[Desktop Entry]\nType=Application\nName=Smoke browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n' \
  "$work/browser" >"$home/.local/share/applications/smoke-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=smoke-browser.desktop\nx-scheme-handler/https=smoke-browser.desktop\nx-scheme-handler/mailto=smoke-browser.desktop\ninode/directory=smoke-browser.desktop\n' \
  >"$home/.config/mimeapps.list"
start_shell() {
  rm -f "$work/in" "$work/out"
  : >"$work/out"
  mkfifo "$work/in"
  exec 3<>"$work/in"
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
    VELMORA_SMOKE_SERVICE_URL=${smoke_url-http://127.0.0.1:$port} NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
    "$shell_bin" <&3 >"$work/out" 2>>"$work/shell.err" &
  shell_pid=$!
  pids+=($shell_pid)
  wait_for "$work/out" '^load velmora://app/$' 300 || { echo "smoke: the start page did not load"; tail "$work/shell.err"; failed=$((failed + 1)); finish; }
  # The hook (and the tray) start only once the window shows its page, so the page's load may be
  # told first: its own line comes after the colours it reports.
  wait_for "$work/out" '^hook ready$' 300 || { echo "smoke: the hook did not start"; tail "$work/shell.err"; failed=$((failed + 1)); finish; }
}
echo 0 >"$work/n"
js() { # runs in command substitutions, so the call counter lives in a file
  local n=$(($(cat "$work/n") + 1))
  echo "$n" >"$work/n"
  printf 'q%s %s\n' "$n" "$1" >&3
  wait_for "$work/out" "^q$n " 300 || { echo "timeout"; return; }
  grep -m1 "^q$n " "$work/out" | cut -d' ' -f2-
}
js_send() { # like js, without waiting for the answer: a body that opens a message box is answered only once the box is closed
  local n=$(($(cat "$work/n") + 1))
  echo "$n" >"$work/n"
  printf 'q%s %s\n' "$n" "$1" >&3
}

page_until() { # JS-CONDITION: polls a condition in the page through the hook
  js "for (let i = 0; i < 400 && !($1); i++) await new Promise(function (r) { setTimeout(r, 25); }); return !!($1)"
}
go() { # PATH: moves the page through its own history, like a click on a link
  js "history.pushState(null, '', '$1'); dispatchEvent(new PopStateEvent('popstate')); return true" >/dev/null
}
first_colours() { grep -m1 '^background ' "$work/out"; } # what the window shows before the first paint

mkdir -p "$work/service-data" "$work/web"
start_service "$work/service-data"
start_shell

# --- the window
wid=$(xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
geometry() { xwininfo -id "$wid" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'; }
# A window manager places, moves and sizes the window a little after it was asked.
geometry_within() { # EXPECTED: the window's geometry once it reads EXPECTED, or after 10 s
  local g
  for _ in $(seq 1 100); do
    g=$(geometry)
    [ "$g" = "$1" ] && break
    sleep 0.1
  done
  echo "$g"
}
check "window title is $title" same "$(xdotool getwindowname "$wid")" "$title"
check "window is 1440 x 900, centred on 1920 x 1080" same "$(geometry_within "240 90 1440 900")" "240 90 1440 900"
check "minimum size is 1024 x 680" bash -c "xprop -id $wid WM_NORMAL_HINTS | grep -q 'program specified minimum size: 1024 by 680'"
check "no system frame" bash -c "xprop -id $wid _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0,'"
# GDK sends the sizes, smallest first, as far as one property of this X server holds them: here the
# 256 px one no longer fits (desktops take it from the hicolor theme that the install step fills).
check "the window carries the icon at 16 to 128 px for task bars and Alt+Tab" same \
  "$(xprop -id "$wid" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')" \
  'Icon (16 x 16) Icon (32 x 32) Icon (48 x 48) Icon (64 x 64) Icon (128 x 128) '
# Every start is a new run, so the intro plays: no light frame may come before its dark one.
check "before the first paint the web view and the window show the intro's colour" same "$(first_colours)" \
  'background #070505 #070505'
check "... and the page plays the intro" same "$(js 'return matchMedia("(prefers-reduced-motion: reduce)").matches')" 'ok false'
if [ "$wm" = openbox ]; then
  # The task bar draws the icon once the window manager lists the window: brand-red pixels in
  # the bar's left part.
  in_task_bar() {
    xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$wid")\b" || return 1
    import -window root "$artifacts/task-bar.png"
    [ "$(convert "$artifacts/task-bar.png" -crop 400x34+0+1046 +repage -fuzz 18% -fill white -opaque '#980b0e' \
      -fill black +opaque white -format '%[fx:mean>0.002]' info:)" = 1 ]
  }
  check "the task bar lists the window with its icon (screenshot $build/smoke/$wm/task-bar.png)" until_ok 50 in_task_bar
fi

# --- the start page and the command channel
check "start page: title, guard script, root" same \
  "$(js 'return [document.title, !!document.getElementById("lumora-desktop-guard"), !!document.getElementById("root")]')" \
  "ok [\"$title\",true,true]"
js 'setTimeout(function () { location.assign("/reviews/5"); }, 0); return true' >/dev/null
check "/reviews/5 loads the start page" wait_for "$work/out" '^load velmora://app/reviews/5$'
check "/reviews/5 is the start page" same \
  "$(js 'return [document.title, !!document.getElementById("lumora-desktop-guard")]')" "ok [\"$title\",true]"
check "the interface draws its title bar" same \
  "$(js 'for (let i = 0; i < 100 && !document.querySelector(".tbar"); i++) await new Promise(function (r) { setTimeout(r, 50); }); await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); return !!document.querySelector(".tbar")')" 'ok true'
# The X server shows the frame a little after the page drew it.
drawn() {
  import -window root "$artifacts/window.png" &&
    [ "$(convert "$artifacts/window.png" -crop 1440x900+240+90 -format '%[fx:standard_deviation>0.02]' info:)" = 1 ]
}
check "the window shows a drawn page (screenshot $build/smoke/window.png)" until_ok 100 drawn
check "a command answers through the channel" same \
  "$(js 'const r = await window.__velmora.invoke("smoke_echo", { name: "讲评" }); return [r.args.name, r.window]')" \
  'ok ["讲评","main"]'
check "an unknown command is refused" same \
  "$(js 'try { await window.__velmora.invoke("review_nothing", {}); return "ran"; } catch (e) { return e; }')" \
  'ok "Command review_nothing not found"'
check "a shell command off the access list is refused" same \
  "$(js 'try { await window.__velmora.invoke("plugin:shell|execute", {}); return "ran"; } catch (e) { return e; }')" \
  'ok "Command plugin:shell|execute not allowed by ACL"'
check "the channel refuses a message without this run's key" same \
  "$(js 'return JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd: "smoke_echo", args: {} }))).error')" \
  "ok \"the command channel answers only the shell's own page script\""

# --- links that open a new window go to the system's handler; other clicks stay with the web view
click_link() { # HREF TARGET [MODIFIER]
  js "const a = document.createElement('a'); a.href = '$1'; a.target = '$2'; a.textContent = 'link'; document.body.appendChild(a); a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ${3:-ctrlKey: false} })); a.remove(); return location.href"
}
: >"$work/opened"
before=$(js 'return location.href')
check "a target=_blank https link opens in the system's browser, the page stays" same \
  "$(click_link 'https://example.com/a?b=1' _blank)" "$before"
click_link 'mailto:teacher@school.test' '' 'ctrlKey: true' >/dev/null
click_link 'ftp://files.example/x' _blank >/dev/null
click_link 'https://example.com/alt' _blank 'altKey: true' >/dev/null
# The shell takes the page's links in turn: once the link after those three has reached the
# stand-in browser, and no stand-in is still writing, whatever they asked for is in the list.
click_link 'https://example.com/last' _blank >/dev/null
browsers_done() { ! pgrep -f -- "$work/browser" >/dev/null; }
wait_for "$work/opened" '^https://example.com/last$' && until_ok 100 browsers_done
check "... so does a Ctrl-click on a mailto link; ftp and Alt-clicks are left alone" same \
  "$(LC_ALL=C sort "$work/opened" | tr '\n' ' ')" 'https://example.com/a?b=1 https://example.com/last mailto:teacher@school.test '
# A link of the interface asked to open in a new window moves the one window in place.
middle_click() { # HREF
  js "const a = document.createElement('a'); a.href = '$1'; a.textContent = 'link'; document.body.appendChild(a); a.dispatchEvent(new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 })); a.remove(); return location.pathname"
}
js 'window.__stay = "同一页"; return true' >/dev/null
loads=$(grep -c '^load ' "$work/out")
: >"$work/opened"
click_link '/share/t7' '' 'ctrlKey: true' >/dev/null
check "a Ctrl-click on a link of the interface moves the page in place" same \
  "$(js 'return [location.pathname, window.__stay]')" 'ok ["/share/t7","同一页"]'
check "... so does a middle click" same "$(middle_click /share/t8; js 'return window.__stay')" "$(printf 'ok "/share/t8"\nok "同一页"')"
check "... and so does a target=_blank link" same "$(click_link /share/t5 _blank)" 'ok "velmora://app/share/t5"'
check "... none of them loads the interface again" same "$(grep -c '^load ' "$work/out")" "$loads"
middle_click 'https://example.com/middle' >/dev/null
check "a middle click on a web link opens it in the system's browser" wait_for "$work/opened" '^https://example.com/middle$'

# --- alert and confirm become native boxes (a second top-level window, answered from the keyboard)
dialog_key() { # KEY: waits for the message box, then presses KEY in it
  local box=""
  for _ in $(seq 1 50); do
    box=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | grep -v "^$wid\$" | head -1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || return 1
  xprop -id "$box" WM_TRANSIENT_FOR | grep -q "window id" || return 1
  xdotool windowfocus --sync "$box" key "$1"
  until_ok 100 gone "$box"
}
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
js_send 'setTimeout(function () { window.__alerted = alert("已保存") === undefined; }, 0); return true'
check "alert shows a native box, closed with OK" dialog_key Return
check "... and the page goes on after it" same "$(js 'return window.__alerted === true')" 'ok true'
js_send 'setTimeout(function () { window.__confirmed = confirm("删除这份讲评？"); }, 0); return true'
check "confirm shows a native box" dialog_key Return
check "... that answers true for OK" same "$(js 'return window.__confirmed')" 'ok true'
js_send 'setTimeout(function () { window.__confirmed = confirm("删除这份讲评？"); }, 0); return true'
check "confirm answers false when cancelled" dialog_key Escape
check "... false" same "$(js 'return window.__confirmed')" 'ok false'

# --- the drag region: a press on the bar's empty part moves the window, a press on a button never
# The move starts only once the page has handled the press and asked for it over the command
# channel, which answers in order: when the page has seen the press and a command sent after it has
# come back, the shell has started the move (or was never asked). Each step of the pointer is
# followed by a round trip through the shell, so the mover has seen it.
js 'window.__downs = 0; addEventListener("mousedown", function () { window.__downs++; }, true); return true' >/dev/null
drag() { # X Y: press at window-relative X,Y and drag by 100,50
  js 'window.__downs = 0; return true' >/dev/null
  xdotool mousemove $((240 + $1)) $((90 + $2)) mousedown 1
  js 'for (let i = 0; i < 400 && !window.__downs; i++) await new Promise(function (r) { setTimeout(r, 25); }); await window.__velmora.invoke("smoke_echo", {}); return window.__downs' >/dev/null
  for _ in 1 2 3 4 5; do
    xdotool mousemove_relative 20 10
    js 'return true' >/dev/null
  done
  xdotool mouseup 1
  js 'return true' >/dev/null
}
# The press on the close button comes first: a move it started would add to the one of the press on
# the bar's empty part after it.
drag 1420 19
drag 700 19
moved=$(geometry_within "340 140 1440 900")
check "a press on the title bar's empty part moves the window" same "$moved" "340 140 1440 900"
check "a press on the close button before it did not move the window" same "$moved" "340 140 1440 900"
xdotool windowmove "$wid" 240 90
geometry_within "240 90 1440 900" >/dev/null
js 'return true' >/dev/null
# A click released before the page asks for the move must not start one: the window would follow
# the pointer until the next click. It lands 100 px beside the last drag's press, which the window
# brought back under the same point: there it would be that press's second click, and maximize.
js 'window.__ups = 0; window.__clicks = []; addEventListener("mouseup", function () { window.__ups++; }, true); addEventListener("mousedown", function (e) { window.__clicks.push([e.detail, e.target.hasAttribute("data-velmora-drag-region")]); }, true); return true' >/dev/null
xdotool mousemove $((240 + 600)) $((90 + 19)) click 1
js 'for (let i = 0; i < 400 && !window.__ups; i++) await new Promise(function (r) { setTimeout(r, 25); }); return window.__ups' >/dev/null
xdotool mousemove_relative 150 50
js 'return true' >/dev/null
xdotool mousemove_relative 100 25
js 'return true' >/dev/null
check "a quick click on the title bar is a single click on its empty part" same "$(js 'return window.__clicks')" 'ok [[1,true]]'
check "... and leaves the window where it was" same "$(geometry)" "240 90 1440 900"
xdotool click 1 # lets go of a window that did stick
# The frameless window's border resizes it, on every desktop, and never below the minimum size. The
# two drags press 150 px apart: at one point the second would be a double click.
edge_drag() { # X Y DX: press at window-relative X,Y and drag sideways by DX
  # The X server sizes the window at once, the shell moves its border strips only once it has laid
  # the window out again: by then the page has the new width too.
  page_until "innerWidth === $(geometry | cut -d' ' -f3)" >/dev/null
  xdotool mousemove $((240 + $1)) $((90 + $2)) mousedown 1
  js 'return true' >/dev/null
  xdotool mousemove_relative -- $(($3 / 2)) 0
  js 'return true' >/dev/null
  xdotool mousemove_relative -- $(($3 / 2)) 0
  js 'return true' >/dev/null
  xdotool mouseup 1
  js 'return true' >/dev/null
}
edge_drag 1438 450 100
check "a drag on the right border widens the window" same "$(geometry_within "240 90 1540 900")" "240 90 1540 900"
xdotool windowsize "$wid" 1440 900
geometry_within "240 90 1440 900" >/dev/null
edge_drag 1438 300 -600
check "... and never below its minimum width" same "$(geometry_within "240 90 1024 900")" "240 90 1024 900"
xdotool windowsize "$wid" 1440 900
check "... (back to 1440 x 900)" same "$(geometry_within "240 90 1440 900")" "240 90 1440 900"

# --- the /api proxy against the real service
check "signed out, /api/auth/me answers 401 with the service's error" same \
  "$(js 'const r = await fetch("/api/auth/me"); return [r.status, (await r.json()).error.length > 0]')" 'ok [401,true]'
js 'const r = await fetch("/api/auth/send-code", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: "smoke@school.test", purpose: "login" }) }); return r.status' >/dev/null
# Mails leave through the service's queue: the code is in the outbox once the line shows.
wait_for "$work/service-data/outbox.jsonl" 'smoke@school.test' >/dev/null
code=$(grep -o '[0-9]\{6\}' "$work/service-data/outbox.jsonl" 2>/dev/null | tail -1)
check "a sign-in code reached the outbox through the proxy" test -n "$code"
js "const r = await fetch('/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'smoke@school.test', code: '$code' }) }); localStorage.setItem('lumora.token', (await r.json()).token); return r.status" >/dev/null
check "the Authorization header reaches the service" same \
  "$(js 'const r = await fetch("/api/auth/me", { headers: { Authorization: "Bearer " + localStorage.getItem("lumora.token") } }); return [r.status, (await r.json()).user.email]')" \
  'ok [200,"smoke@school.test"]'
check "a wrong bearer token is judged by the service" same \
  "$(js 'const r = await fetch("/api/auth/me", { headers: { Authorization: "Bearer wrong" } }); return r.status')" 'ok 401'

# --- a long page scrolls under the title bar, never beside it: the bar spans the window (named
# reviews: the list leaves untouched drafts out)
js 'sessionStorage.setItem("lumora.intro.seen", "1"); for (let i = 0; i < 12; i++) await fetch("/api/reviews/import", { method: "POST", headers: { "Content-Type": "application/json", Authorization: "Bearer " + localStorage.getItem("lumora.token") }, body: JSON.stringify({ file: { title: "长列表 " + (i + 1), passages: [], questions: [] } }) }); return true' >/dev/null
js 'setTimeout(function () { location.assign("/reviews"); }, 0); return true' >/dev/null
wait_for "$work/out" '^load velmora://app/reviews$' 300
check "a long library is drawn" same "$(page_until 'document.querySelectorAll(".rl-row-title").length >= 12')" 'ok true'
check "over a long page the title bar is as wide as the window, the document does not scroll, the shell below the bar does" same \
  "$(js 'await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); const d = document.scrollingElement, s = document.querySelector(".app-shell"), b = document.querySelector(".tbar").getBoundingClientRect(); return [b.width, d.scrollHeight - d.clientHeight, s.getBoundingClientRect().top, s.scrollHeight > s.clientHeight + 300, innerWidth - s.clientWidth]')" \
  "ok [$(geometry | cut -d' ' -f3),0,38,true,10]"
import -window root "$artifacts/long-page.png"
# The key goes to the page once the page knows its window has the focus: without a window manager
# a busy machine lets the X focus run ahead of the web view's, and a key sent then is lost.
xdotool windowfocus --sync "$wid"
page_until 'document.hasFocus() && document.activeElement === document.querySelector(".app-shell")' >/dev/null
xdotool key Page_Down
check "... and Page Down scrolls it, with nothing clicked first" same \
  "$(page_until 'document.querySelector(".app-shell").scrollTop > 300')" 'ok true'

# --- the import panel: a file dropped on its zone and one chosen in the GTK file chooser both
# reach the real service as bytes and come back as text. The drop is synthetic (a DataTransfer
# holding a File the page built), since a drag from a file manager cannot be scripted under Xvfb;
# the chooser is the real one, opened by a real click and answered from the keyboard.
import_panel_checks() {
  local id zone cx cy dialog=""
  # Ending in a letter, so the converted text is exactly as long as the file.
  printf 'Dropped paper. %.0s' $(seq 1 20) >"$work/dropped.txt"
  printf 'end' >>"$work/dropped.txt"
  printf 'Chosen paper, %.0s' $(seq 1 30) >"$work/chosen.txt"
  printf 'end' >>"$work/chosen.txt"
  # A named empty review: closing the panel keeps it (an untouched draft would be let go).
  id=$(js 'const r = await fetch("/api/reviews/import", { method: "POST", headers: { "Content-Type": "application/json", Authorization: "Bearer " + localStorage.getItem("lumora.token") }, body: JSON.stringify({ file: { title: "导入面板", passages: [], questions: [] } }) }); sessionStorage.setItem("lumora.intro.seen", "1"); return (await r.json()).id' | cut -d' ' -f2)
  js "setTimeout(function () { location.assign('/reviews/$id'); }, 0); return true" >/dev/null
  wait_for "$work/out" "^load velmora://app/reviews/$id\$" 300
  # A review without questions opens the panel by itself; toasts are noted as they appear.
  check "the import panel opens by itself on an empty review" same \
    "$(js 'for (let i = 0; i < 100 && !document.querySelector(".imp-drop"); i++) await new Promise(function (r) { setTimeout(r, 50); }); window.__toasts = []; new MutationObserver(function () { document.querySelectorAll(".toast").forEach(function (t) { if (window.__toasts.indexOf(t.textContent) < 0) window.__toasts.push(t.textContent); }); }).observe(document.body, { subtree: true, childList: true }); return !!document.querySelector(".imp-drop")')" 'ok true'
  toast_about() { # LENGTH: waits for the upload toast of a text of LENGTH characters
    js "for (let i = 0; i < 200; i++) { const t = window.__toasts.find(function (x) { return x.endsWith('（$1 字符），正在自动切分…'); }); if (t) return true; await new Promise(function (r) { setTimeout(r, 50); }); } return window.__toasts"
  }
  js "const dt = new DataTransfer(); dt.items.add(new File([new TextEncoder().encode('$(cat "$work/dropped.txt")')], '拖入的试卷.txt', { type: 'text/plain' })); dt.items.add(new File(['x'], 'second.txt')); document.querySelector('.imp-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true })); return true" >/dev/null
  check "a file dropped on the zone is uploaded and converted" same "$(toast_about "$(wc -c <"$work/dropped.txt")")" 'ok true'
  # Back to a fresh panel on the upload tab, whatever the split of that text did.
  js 'for (let i = 0; i < 200 && document.querySelector(".imp-status"); i++) await new Promise(function (r) { setTimeout(r, 50); }); const close = [...document.querySelectorAll(".imp-head button")].find(function (b) { return b.textContent === "关闭"; }); if (close) close.click(); await new Promise(function (r) { setTimeout(r, 0); }); [...document.querySelectorAll(".rd-actions button")].find(function (b) { return b.textContent === "导入试卷"; }).click(); for (let i = 0; i < 100 && !document.querySelector(".imp-drop"); i++) await new Promise(function (r) { setTimeout(r, 50); }); return true' >/dev/null
  zone=$(js 'const r = document.querySelector(".imp-drop").getBoundingClientRect(); return Math.round(r.left + r.width / 2) + "," + Math.round(r.top + r.height / 2)' | cut -d' ' -f2 | tr -d '"')
  cx=$((240 + ${zone%,*}))
  cy=$((90 + ${zone#*,}))
  before=$(visible_windows_now)
  xdotool mousemove "$cx" "$cy" click 1
  for _ in $(seq 1 50); do
    dialog=$(comm -13 <(echo "$before") <(visible_windows_now) | head -1)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  check "a click on the zone opens the file chooser" test -n "$dialog"
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog" key ctrl+l
    xdotool type --delay 20 "$work/chosen.txt"
    # The shell runs the chooser: a round trip through it after the typing means every key is in.
    js 'return true' >/dev/null
    # FIXME: the location entry's completion may take the first Return, and nothing outside the
    # chooser tells when it did; a Return that finds the chooser still open after one more round
    # trip and two seconds is pressed again.
    for _ in 1 2 3; do
      xdotool windowfocus --sync "$dialog" key Return 2>/dev/null || break
      js 'return true' >/dev/null
      until_ok 20 gone "$dialog" && break
    done
  fi
  check "... and the file chosen there is uploaded and converted" same "$(toast_about "$(wc -c <"$work/chosen.txt")")" 'ok true'
  # That text holds no questions, so the split's draft is empty and its save refused; going back
  # from the preview shows the text in the paste box.
  check "... into the paste box, kept when going back from the draft" same \
    "$(js 'for (let i = 0; i < 200 && document.querySelector(".imp-status"); i++) await new Promise(function (r) { setTimeout(r, 50); }); const back = [...document.querySelectorAll(".imp-actions button")].find(function (b) { return b.textContent === "返回修改"; }); if (back) back.click(); for (let i = 0; i < 100 && !document.querySelector(".imp-paste textarea"); i++) await new Promise(function (r) { setTimeout(r, 50); }); const box = document.querySelector(".imp-paste textarea"); return box ? box.value.length : [document.querySelector(".imp-card") ? document.querySelector(".imp-card").innerText.slice(0, 80) : "no panel", window.__toasts]')" \
    "ok $(wc -c <"$work/chosen.txt")"
  import -window root "$artifacts/import-panel.png"
  # Leave no chooser behind for the checks that follow.
  [ -n "$dialog" ] && xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' && xdotool windowfocus --sync "$dialog" key Escape
  js 'const close = [...document.querySelectorAll(".imp-head button")].find(function (b) { return b.textContent === "关闭"; }); if (close) close.click(); return true' >/dev/null
}
visible_windows_now() { xdotool search --onlyvisible --name . 2>/dev/null | sort; }
import_panel_checks

# --- bodies, byte for byte, through the echo service (FIXME: the real service answers
# /api/upload/file with 501 for now; check the upload there too once it converts text)
stop "$service_pid"
"$echo_bin" "$port" >"$work/echo.out" 2>&1 &
echo_pid=$!
pids+=($echo_pid)
wait_for "$work/echo.out" "echo listening" 100 || { echo "smoke: the echo service did not start"; cat "$work/echo.out"; }
upload='
  const bytes = new Uint8Array(300 * 1024);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + (i >> 8)) & 255;
  let h = 0x811c9dc5;
  for (const b of bytes) h = Math.imul(h ^ b, 16777619) >>> 0;
  const form = new FormData();
  form.append("note", "讲评 1");
  form.append("file", new File([bytes], "试卷 A.pdf", { type: "application/pdf" }));
  const r = await fetch("/api/upload/file?x=1", { method: "POST", body: form, headers: { Authorization: "Bearer t" } });
  const e = await r.json();
  const f = e.files.find(function (x) { return x.name === "file"; });
  return [r.status, e.method, e.target, e.headers.authorization, e.headers["content-type"].startsWith("multipart/form-data; boundary="),
          f.filename, f.contentType, f.size, f.hash === h.toString(16).padStart(8, "0")];'
check "a 300 KB multipart upload arrives intact" same "$(js "$(echo "$upload" | tr '\n' ' ')")" \
  'ok [200,"POST","/api/upload/file?x=1","Bearer t",true,"试卷 A.pdf","application/pdf",307200,true]'
check "a Blob body arrives as bytes with its type" same \
  "$(js 'const r = await fetch("/api/echo", { method: "PUT", body: new Blob(["讲评"], { type: "text/plain" }) }); const e = await r.json(); return [e.method, e.bodyLength, e.headers["content-type"]]')" \
  'ok ["PUT",6,"text/plain"]'
check "the proxy keeps the service's cookies in its jar" same \
  "$(js 'await fetch("/api/a"); const e = await (await fetch("/api/b")).json(); return /(^|; )echo=1/.test(e.headers.cookie || "")')" 'ok true'

# --- no page of another origin runs in the window: its no-cors requests carry no Origin, and the
# proxy would add the teacher's cookie
"$echo_bin" --foreign >"$work/foreign.out" 2>&1 &
pids+=($!)
wait_for "$work/foreign.out" '^foreign listening on ' 100
foreign=$(sed -n 's/^foreign listening on //p' "$work/foreign.out" | head -1)
: >"$work/opened"
here=$(js 'return location.href')
js "setTimeout(function () { location.assign('$foreign/evil.html'); }, 0); return true" >/dev/null
check "a foreign address goes to the system's browser, not into the window" wait_for "$work/opened" "^$foreign/evil.html\$"
check "... the window keeps its page" same "$(js 'return location.href')" "$here"
js "const f = document.createElement('iframe'); f.src = '$foreign/evil.html'; document.body.appendChild(f); return true" >/dev/null
# The address is in the list already, from the page above: the frame's is the second line.
handed_twice() { [ "$(cat "$work/opened")" = "$(printf '%s\n%s' "$foreign/evil.html" "$foreign/evil.html")" ]; }
check "a frame of a foreign address does not load in the window either" until_ok 100 handed_twice
check "... the foreign site was never asked for its page" bash -c "! grep -q '^foreign GET /evil.html' '$work/foreign.out'"
check "... and nothing forged reached the service" same "$(js 'return (await (await fetch("/api/after")).json()).target')" 'ok "/api/after"'
check "... (the service saw only the page's own requests)" bash -c "! grep -q forged '$work/echo.out'"

# --- downloads land under their real name
js 'const a = document.createElement("a"); a.href = URL.createObjectURL(new Blob(["{\"title\":\"讲评\"}"], { type: "application/json" })); a.download = "讲评 一.json"; document.body.appendChild(a); a.click(); a.remove(); return true' >/dev/null
until_ok 100 test -f "$home/Downloads/讲评 一.json"
check "a download is saved under its UTF-8 name" same "$(cat "$home/Downloads/讲评 一.json" 2>/dev/null)" '{"title":"讲评"}'

# --- a stopped service: a failed request at once, never a hang (the hook's own time-out catches one)
stop "$echo_pid"
check "a stopped service fails the request" same \
  "$(js 'try { await fetch("/api/auth/me"); return "answered"; } catch (e) { return e.name; }')" 'ok "TypeError"'

# --- the host commands through the channel: window controls, the review folder, app_info
inv() { # CMD [ARGS]: the command's JSON answer, or "refused: TEXT"
  js "try { return await window.__velmora.invoke('$1', ${2:-{\}}); } catch (e) { return 'refused: ' + e; }"
}
mapped() { xwininfo -id "$wid" | grep -q 'Map State: IsViewable'; }
check "app_info names the version, the platform and the review folder beside the program" same \
  "$(js 'const i = await window.__velmora.invoke("app_info", {}); return [i.version, i.platform, i.reviewDir]')" \
  "ok [\"1.0.0\",\"windows\",\"$reviews\"]"
check "review_write stores Unit 3 as Unit 3.json and answers its path" same \
  "$(inv review_write '{ name: "Unit 3", content: JSON.stringify({ title: "讲评 一" }) }')" "ok \"$reviews/Unit 3.json\""
check "... as UTF-8 bytes on disk" same "$(cat "$reviews/Unit 3.json" 2>/dev/null)" '{"title":"讲评 一"}'
check "a name that points outside stays inside the folder" same \
  "$(inv review_write '{ name: "../../escape", content: "{}" }')" "ok \"$reviews/.._.._escape.json\""
check "... and nothing lands outside it" bash -c "[ ! -e '$reviews/../escape.json' ] && [ ! -e '$reviews/../../escape.json' ]"
printf 'x' >"$reviews/notes.txt"
check "review_list shows the review files in code-point order" same "$(inv review_list)" 'ok [".._.._escape.json","Unit 3.json"]'
check "review_read answers the whole text" same "$(inv review_read '{ name: "Unit 3.json" }')" 'ok "{\"title\":\"讲评 一\"}"'
check "review_read of a missing file is refused with the system's text" same \
  "$(inv review_read '{ name: "Unit 4.json" }')" 'ok "refused: No such file or directory (os error 2)"'
check "a missing argument is refused" same "$(inv review_read)" \
  'ok "refused: invalid args `name` for command `review_read`: missing field `name`"'
check "review_delete removes the file" same "$(inv review_delete '{ name: ".._.._escape.json" }'; inv review_list)" \
  "$(printf 'ok null\nok ["Unit 3.json"]')"
rm -rf "$reviews"
: >"$work/opened"
check "review_reveal re-creates the folder and opens it in the file manager" same "$(inv review_reveal)" 'ok null'
until_ok 100 test -s "$work/opened"
check "... the system's folder handler got it" bash -c "[ -d '$reviews' ] && grep -qx -e '$reviews' -e 'file://$reviews' '$work/opened'"
# It answers the state reached: without a window manager nothing maximizes a window.
# The answer comes with the window manager's new state; the new size may come a little later.
if [ "$wm" = none ]; then maximized='ok false\nok false'; full="240 90 1440 900"; else maximized='ok true\nok false'; full="0 0 1920 1080"; fi
check "window_toggle_maximize twice answers what the window manager did ($wm)" same \
  "$(inv window_toggle_maximize; geometry_within "$full" >"$work/maximized-geometry"; inv window_toggle_maximize)" "$(printf "$maximized")"
if [ "$wm" = openbox ]; then
  check "... the first left the window filling the screen" same "$(cat "$work/maximized-geometry")" "$full"
fi
check "... and the second left it as it was" same "$(geometry_within "240 90 1440 900")" "240 90 1440 900"
check "window_minimize answers null" same "$(inv window_minimize)" 'ok null'
xdotool windowmap "$wid" 2>/dev/null

# --- no notification area yet: hidden, the window could never come back, so close ends the program
# The program ends before it could answer.
js_send 'window.__velmora.invoke("window_close", {}); return true'
wait "$shell_pid" 2>/dev/null
check "window_close without a tray icon ends the program, with exit code 0" same "$?" 0
check "... and told no one of a tray" bash -c "! grep -q '^notify ' '$work/notify.out'"
start_shell
wid=$(xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)

# The notification area: a 40 x 40 tray in the top left corner, away from the centred window. It
# starts after the program, as a tray may; the icon must embed itself when it does.
trayer --edge top --align left --widthtype pixel --width 40 --heighttype pixel --height 40 \
  --SetDockType false --SetPartialStrut false --expand false >"$work/trayer.log" 2>&1 &
pids+=($!)
# --- the tray icon: GtkStatusIcon embedded in trayer; a left click toggles, a right click opens the menu
find_icon() { # [TRIES]: the tray icon: the plug of ours inside trayer's 40 x 40 panel (GTK also maps helpers off screen)
  local w x y
  icon=""
  for _ in $(seq 1 "${1:-100}"); do
    for w in $(xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null); do
      read -r x y <<<"$(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')"
      if [ "$x" -ge 0 ] && [ "$x" -lt 40 ] && [ "$y" -ge 0 ] && [ "$y" -lt 40 ]; then
        icon=$w
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
find_icon
check "the tray icon sits in the notification area" test -n "$icon"
js 'window.__kept = "讲评页"; return true' >/dev/null
check "window_close hides the window once a tray icon can bring it back" same "$(inv window_close)" 'ok null'
check "... the window is hidden" bash -c "$(declare -f mapped); wid=$wid; ! mapped"
check "... and the program keeps running" kill -0 "$shell_pid"
check "... and says where it went, in a notification" wait_for "$work/notify.out" '^notify Velmora英语讲评工作台|已最小化到托盘，可从托盘图标恢复$'
tray_click() { # BUTTON [REPEAT]
  local cx cy
  read -r cx cy <<<"$(xwininfo -id "$icon" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print int(x+w/2), int(y+h/2)}')"
  xdotool mousemove "$cx" "$cy" click --repeat "${2:-1}" --delay 120 "$1"
}
hidden() { ! mapped; }
visible_windows() { xdotool search --onlyvisible --name . 2>/dev/null | sort; }
tray_click 1
check "a left click shows the hidden window" until_ok 100 mapped
check "... with its page state intact" same "$(js 'return window.__kept')" 'ok "讲评页"'
before=$(visible_windows)
tray_click 1
check "a left click on the shown window hides it" until_ok 100 hidden
# The menu would open on the same click, in the shell's loop: a round trip through it comes after.
js 'return true' >/dev/null
check "... and never opens the menu" same "$(comm -13 <(echo "$before") <(visible_windows) | wc -l)" 0
tray_click 1
until_ok 100 mapped
# The window's map and unmap notices tell the two toggles of a double click apart; a property set
# on the window shows when the watcher listens.
xev -id "$wid" -event structure -event property >"$work/xev.out" 2>&1 &
pids+=($!)
until_ok 100 bash -c "xprop -id $wid -f _VELMORA_SMOKE 8s -set _VELMORA_SMOKE 1 && grep -q _VELMORA_SMOKE '$work/xev.out'"
tray_click 1 2
toggled_twice() { grep -o '^\(UnmapNotify\|MapNotify\)' "$work/xev.out" | tr '\n' ' ' | grep -q 'UnmapNotify MapNotify'; }
shown_again() { until_ok 100 toggled_twice && mapped; }
check "a double click toggles twice and leaves the window shown" shown_again

# --- a second start shows the running window and ends; no second window, no second icon
inv window_close >/dev/null
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config \
  VELMORA_SMOKE_SERVICE_URL=http://127.0.0.1:$port NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 \
  "$shell_bin" </dev/null >"$work/second.out" 2>>"$work/shell.err"
check "a second start ends at once, with exit code 0" same "$?" 0
check "... and shows the running window" until_ok 100 mapped
check "... with its page state intact" same "$(js 'return window.__kept')" 'ok "讲评页"'
check "... and no second window" same "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | wc -l)" 1
check "... and no second tray icon" same "$(grep -c . "$work/second.out")" 0

# --- a close by the system ends the program
"$close_bin" "$wid"
exited() { ! kill -0 "$shell_pid" 2>/dev/null; }
check "closing the window by the system ends the program" until_ok 100 exited
wait "$shell_pid" 2>/dev/null
check "... with exit code 0" same "$?" 0

# --- a second run keeps the page's store and the service's cookies
start_service "$work/service-data"
start_shell
check "the page's persistent store survives a restart" same \
  "$(js 'return localStorage.getItem("lumora.token") !== null')" 'ok true'
check "the service's cookie survives a restart" same \
  "$(js 'const r = await fetch("/api/auth/me"); return r.status')" 'ok 200'

# --- the review folder without the service, and lecture mode in the real window
. "$root/tests/smoke/local_folder.sh"
. "$root/tests/smoke/upload_files.sh"


# --- the tray menu (second run): four entries; show, hide, open the folder, quit
find_icon
wid=$(xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
menu_pick() { # ENTRY (1-4): opens the menu with a right click and clicks that entry
  local before menu="" geo
  before=$(visible_windows)
  tray_click 3
  # The menu is the tallest new window (the icon's tooltip may come and go beside it).
  new_menu() {
    menu=$(for w in $(comm -13 <(echo "$before") <(visible_windows)); do
      echo "$(xwininfo -id "$w" | awk '/Height:/{print $2}') $w"
    done | sort -n | awk '$1 >= 60' | tail -1 | cut -d' ' -f2)
    [ -n "$menu" ]
  }
  until_ok 100 new_menu || return 1
  geo=$(xwininfo -id "$menu" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  read -r mx my mw mh <<<"$geo"
  xdotool mousemove $((mx + mw / 2)) $((my + mh * (2 * $1 - 1) / 8))
  # The menu runs in the shell's loop: a round trip through it means the entry under the pointer is lit.
  js 'return true' >/dev/null
  [ "$1" = 1 ] && import -window root "$artifacts/tray-menu.png"
  xdotool click 1
  until_ok 100 gone "$menu" || return 1
  # Quitting leaves no page to ask.
  [ "$1" = 4 ] || js 'return true' >/dev/null
}
no_icon() { ! find_icon 1; }
check "the tray icon is back after a restart" test -n "$icon"
check "a right click opens the menu (screenshot $build/smoke/tray-menu.png)" menu_pick 1
check "... whose 显示主窗口 keeps a shown window shown" mapped
menu_pick 2
check "隐藏到托盘 hides the window" until_ok 100 hidden
menu_pick 1
check "显示主窗口 shows it again" until_ok 100 mapped
rm -rf "$reviews"
: >"$work/opened"
menu_pick 3
until_ok 100 test -s "$work/opened"
check "打开讲评文件夹 creates the review folder and opens it" bash -c "[ -d '$reviews' ] && grep -qx -e '$reviews' -e 'file://$reviews' '$work/opened'"
menu_pick 2
until_ok 100 hidden
menu_pick 4
check "退出 ends the program while the window is hidden" until_ok 100 exited
wait "$shell_pid" 2>/dev/null
check "... with exit code 0" same "$?" 0
check "... and removes the icon from the notification area" until_ok 100 no_icon

# --- with animations switched off the intro never plays, so the first frames are the canvas colour
printf "${gtk_settings}gtk-enable-animations=false\n" >"$home/.config/gtk-3.0/settings.ini"
start_shell
check "with animations off the web view and the window start in the canvas colour" same "$(first_colours)" \
  'background #faf8f7 #faf8f7'
check "... and the page skips the intro" same \
  "$(js 'return [matchMedia("(prefers-reduced-motion: reduce)").matches, !!document.querySelector(".intro"), document.documentElement.hasAttribute("data-intro")]')" \
  'ok [true,false,false]'
"$close_bin" "$(xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)"
wait "$shell_pid" 2>/dev/null
printf "$gtk_settings" >"$home/.config/gtk-3.0/settings.ini"

# --- the address compiled into the program: once, since it needs no window manager
[ "$wm" = none ] && . "$root/tests/smoke/school_address.sh"

finish
