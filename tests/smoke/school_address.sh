# Sourced by run.sh once the shell has ended: velmora-smoke started without an address from outside
# uses the one compiled into it (the build's VELMORA_SMOKE_SERVICE_URL, as a school's copy carries
# its VELMORA_SERVICE_URL), and a teacher signs in through the window against a service there.

school=$(head -1 "$build/src/velmora-smoke.address" 2>/dev/null)
school_authority=${school#http://}
school_host=${school_authority%:*}
school_port=${school_authority##*:}
check "the build says where velmora-smoke looks for its service ($school)" \
  bash -c "[[ '$school' =~ ^http://[0-9.]+:[0-9]+$ ]] && [ '$school' != 'http://127.0.0.1:$port' ]"

# On a network shared with other runs, one at a time listens there.
if [ "$VELMORA_SMOKE_NET" = shared ]; then
  exec 8>"/tmp/velmora-smoke-$school_port.lock"
  flock -w 900 8
fi
mkdir -p "$work/school-data"
: >"$work/school.out"
"$service_bin" --listen "$school_host:$school_port" --data "$work/school-data" --web-root "$work/web" \
  >"$work/school.out" 2>"$work/school.err" &
school_pid=$!
pids+=($school_pid)
wait_for "$work/school.out" "^velmora-service listening on $school\$" 100 || cat "$work/school.err"
check "a service listens at that address" grep -q "^velmora-service listening on $school\$" "$work/school.out"

# A teacher's first start: a home of its own, so nothing of the runs before signs in for it.
home=$work/school-home
mkdir -p "$home/.config/gtk-3.0"
printf "$gtk_settings" >"$home/.config/gtk-3.0/settings.ini"
smoke_url=""
start_shell
wid=$(xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
js 'sessionStorage.setItem("lumora.intro.seen", "1"); setTimeout(function () { location.assign("/login"); }, 0); return true' >/dev/null
wait_for "$work/out" '^load velmora://app/login$' 300
check "the sign-in page shows" same "$(page_until 'document.getElementById("login-account") !== null')" 'ok true'
# Typed and clicked as a teacher does.
js 'document.getElementById("login-account").focus(); return document.activeElement.id' >/dev/null
xdotool type --delay 10 'teacher@school.test'
js 'return true' >/dev/null
real_click_button '获取验证码'
wait_for "$work/school-data/outbox.jsonl" 'teacher@school.test' 100
school_code=$(grep -o '[0-9]\{6\}' "$work/school-data/outbox.jsonl" 2>/dev/null | tail -1)
check "the sign-in code came from the service at $school" test -n "$school_code"
js 'document.getElementById("login-code").focus(); return true' >/dev/null
xdotool type --delay 10 "$school_code"
xdotool key Return
check "... and signing in with it lands on the library" wait_for "$work/out" '^load velmora://app/reviews$' 300
check "... signed in as that teacher" same \
  "$(js 'const r = await fetch("/api/auth/me", { headers: { Authorization: "Bearer " + localStorage.getItem("lumora.token") } }); return [r.status, (await r.json()).user.email]')" \
  'ok [200,"teacher@school.test"]'
signed_in_page=$(page_until '[...document.querySelectorAll("button")].some(function (b) { return /用户中心/.test(b.getAttribute("aria-label") || b.textContent); })')
# The X server shows a frame a little after the page drew it.
js 'await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); return true' >/dev/null
import -window root "$artifacts/school-signed-in.png"
check "... and the window shows the library with the teacher's menu (screenshot $build/smoke/$wm/school-signed-in.png)" \
  same "$signed_in_page" 'ok true' || js 'return [location.href, document.body.innerText.slice(0, 200)]'

"$close_bin" "$wid"
wait "$shell_pid" 2>/dev/null
stop "$school_pid"
unset smoke_url
