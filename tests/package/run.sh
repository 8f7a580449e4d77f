#!/usr/bin/env bash
# The Debian packages: made by cpack from the build folder, their files and control data checked,
# the unit checked by systemd-analyze, and the service started as its unit starts it (its user,
# its settings file, its state folder) and used over HTTP. Prints one line per check, the package
# sizes, and "N passed, M failed".
#
#   VELMORA_BUILD_DIR        build folder, configured with the shell (default: build)
#   VELMORA_JOBS             compile jobs for the two programs (default: 3)
#   VELMORA_PACKAGE_INSTALL  "machine": install, upgrade over the running service, remove and
#                            purge on this machine with apt and dpkg (as root; for throwaway CI
#                            machines, the default when CI=true and run as root). Otherwise the
#                            packages are only unpacked into a scratch folder and nothing outside
#                            it is touched.
set -u
cd "$(dirname "$0")/../.."
build=$(cd "${VELMORA_BUILD_DIR:-build}" && pwd)
mode=${VELMORA_PACKAGE_INSTALL:-}
[ -z "$mode" ] && [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ] && mode=machine
if [ "$mode" = machine ] && [ "$(id -u)" -ne 0 ]; then
  echo "package: VELMORA_PACKAGE_INSTALL=machine needs root"
  echo "0 passed, 1 failed"
  exit 1
fi

. tests/checks.sh
has() { # TEXT LINE: TEXT has LINE as one of its lines
  grep -qxF -- "$2" <<<"$1" && return 0
  echo "     missing: $2"
  return 1
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

work=$(mktemp -d /tmp/velmora-package.XXXXXX)
chmod 755 "$work" # the service user reaches its folders inside
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- the packages, from the two programs as built now
out=$build/packages
rm -rf "$out"
if ! cmake --build "$build" -j"${VELMORA_JOBS:-3}" --target velmora velmora-service >"$work/build.log" 2>&1; then
  tail -20 "$work/build.log"
  echo "package: the programs do not build"
  failed=$((failed + 1))
  finish
fi
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "package: cpack failed"
  failed=$((failed + 1))
  finish
fi
service_deb=$(ls "$out"/velmora-service_*.deb 2>/dev/null | head -1)
desktop_deb=$(ls "$out"/velmora_*.deb 2>/dev/null | head -1)
check "cpack made velmora-service_*.deb" test -f "$service_deb"
check "cpack made velmora_*.deb" test -f "$desktop_deb"
[ -f "$service_deb" ] && [ -f "$desktop_deb" ] || finish
for deb in "$desktop_deb" "$service_deb"; do
  printf 'size %s: %s bytes, %s KiB installed\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done

# --- what they hold
files() { dpkg-deb -c "$1" | awk '{print $1, $6}'; }
service_files=$(files "$service_deb")
for f in './usr/bin/velmora-service' './usr/share/velmora-service/prompts/question_analysis.md' \
  './usr/share/velmora-service/web/index.html' './usr/share/doc/velmora-service/DEPLOY.md'; do
  check "velmora-service holds $f" has "$(awk '{print $2}' <<<"$service_files")" "$f"
done
check "... its unit, readable by all" has "$service_files" '-rw-r--r-- ./usr/lib/systemd/system/velmora-service.service'
check "... and its settings, root's alone (they may hold passwords)" has "$service_files" '-rw------- ./etc/velmora-service.conf'
check "... whose every file lies under /usr or is that one in /etc" same \
  "$(awk '$1 !~ /^d/ {print $2}' <<<"$service_files" | grep -v '^\./usr/' )" './etc/velmora-service.conf'
desktop_files=$(files "$desktop_deb" | awk '{print $2}')
check "velmora holds the program and its menu entry" bash -c \
  "grep -qx './usr/bin/velmora' <<<'$desktop_files' && grep -qx './usr/share/applications/com.velmora.workbench.desktop' <<<'$desktop_files'"
check "... and the icon at every size" same \
  "$(grep -o 'hicolor/[0-9x]*/apps/com.velmora.workbench.png' <<<"$desktop_files" | sort -V | tr '\n' ' ')" \
  'hicolor/16x16/apps/com.velmora.workbench.png hicolor/32x32/apps/com.velmora.workbench.png hicolor/48x48/apps/com.velmora.workbench.png hicolor/64x64/apps/com.velmora.workbench.png hicolor/128x128/apps/com.velmora.workbench.png hicolor/256x256/apps/com.velmora.workbench.png '
check "neither package holds the service's data folder" bash -c \
  "! dpkg-deb -c '$service_deb' '$desktop_deb' 2>/dev/null | grep -q 'var/lib'"
check "the programs are stripped" bash -c \
  "dpkg-deb --fsys-tarfile '$service_deb' | tar -xO ./usr/bin/velmora-service >'$work/svc.bin' && ! readelf -S --wide '$work/svc.bin' | grep -q ' .symtab '"

depends=$(dpkg-deb -f "$service_deb" Depends)
check "velmora-service depends on the libraries it links (libsqlite3, libtesseract) and the OCR data" bash -c \
  "grep -q 'libsqlite3' <<<'$depends' && grep -q 'libtesseract' <<<'$depends' && grep -q 'tesseract-ocr-chi-sim' <<<'$depends'"
check "velmora depends on WebKitGTK" bash -c "dpkg-deb -f '$desktop_deb' Depends | grep -q 'libwebkit2gtk-4.1'"
mkdir -p "$work/control"
dpkg-deb -e "$service_deb" "$work/control"
check "the settings file is a conffile (an upgrade keeps the school's edits)" same \
  "$(cat "$work/control/conffiles" 2>/dev/null)" '/etc/velmora-service.conf'
check "the maintainer scripts are there, executable" bash -c \
  "cd '$work/control' && [ -x postinst ] && [ -x prerm ] && [ -x postrm ] && sh -n postinst && sh -n prerm && sh -n postrm"

# --- `cmake --install` by hand, twice: the second keeps the settings edited after the first
prefix=$work/prefix
cmake --install "$build" --component service --prefix "$prefix" >/dev/null 2>&1
sed -i 's|^VELMORA_PUBLIC_URL=.*|VELMORA_PUBLIC_URL=https://velmora.school.example|' "$prefix/etc/velmora-service.conf"
again=$(cmake --install "$build" --component service --prefix "$prefix" 2>&1)
check "cmake --install over edited settings keeps them, and says where the defaults went" bash -c \
  "grep -qx 'VELMORA_PUBLIC_URL=https://velmora.school.example' '$prefix/etc/velmora-service.conf' &&
   grep -qx 'VELMORA_PUBLIC_URL=' '$prefix/etc/velmora-service.conf.default' &&
   grep -qF -- '-- Kept: $prefix/etc/velmora-service.conf' <<<'$again'"
check "... and its unit runs the program installed there" has "$(cat "$prefix/lib/systemd/system/velmora-service.service")" \
  "ExecStart=$prefix/bin/velmora-service"

# --- the unit
if [ "$mode" = machine ]; then
  root=/
  # apt resolves the libraries dpkg-shlibdeps named; nothing is downloaded when they are there.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$service_deb" "$desktop_deb" \
    >"$work/apt.log" 2>&1
  check "apt installs both packages" same "$?" 0 || cat "$work/apt.log"
  check "... velmora-service runs as a system user of its own, without a shell" bash -c \
    "getent passwd velmora-service | awk -F: '\$3 < 1000 && \$7 == \"/usr/sbin/nologin\"' | grep -q ."
  check "... and its unit is enabled" test -L /etc/systemd/system/multi-user.target.wants/velmora-service.service
  check "... velmora is on the path with its menu entry" bash -c \
    "[ \"\$(command -v velmora)\" = /usr/bin/velmora ] && [ -f /usr/share/applications/com.velmora.workbench.desktop ]"
  if [ -d /run/systemd/system ]; then
    check "... and systemd runs it" systemctl is-active --quiet velmora-service
    # The checks below start it themselves, on a port of their own.
    systemctl stop velmora-service
  fi
else
  root=$work/root
  mkdir -p "$root"
  dpkg-deb -x "$service_deb" "$root"
  # The units the service's unit names (sysinit.target, network-online.target, ...) as this
  # machine has them, so that the check below sees a whole system.
  cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
fi
unit_file=$root/usr/lib/systemd/system/velmora-service.service
SYSTEMD_LOG_COLOR=0 systemd-analyze verify --root="$root" --man=no "$unit_file" >"$work/verify.log" 2>&1
check "systemd-analyze verify passes the unit" same "$?$(grep -v '^$' "$work/verify.log")" 0
unit() { sed -n "s/^$1=//p" "$unit_file"; }
for setting in 'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' 'NoNewPrivileges=yes' \
  'User=velmora-service' 'StateDirectory=velmora-service' 'StateDirectoryMode=0700' \
  'EnvironmentFile=/etc/velmora-service.conf' 'ExecStart=/usr/bin/velmora-service'; do
  check "the unit says $setting" has "$(cat "$unit_file")" "$setting"
done

# --- the service started as the unit starts it: as its user (root's runs are refused by nothing
# here, so a user that may not write elsewhere shows the folders are right), its environment then
# the settings file over it, in its state folder with the unit's mode
run_user=$(unit User)
if [ "$mode" != machine ]; then
  # Unpacked only: no such user here.
  if [ "$(id -u)" -eq 0 ]; then run_user=nobody; else run_user=$(id -un); fi
fi
settings=$root$(unit EnvironmentFile)
state=$root/var/lib/$(unit StateDirectory)
# The test's own settings: a free port, and the first administrator as a school sets one.
sed -i -e 's|^VELMORA_LISTEN=.*|VELMORA_LISTEN=127.0.0.1:0|' -e 's|^VELMORA_ADMIN_EMAIL=.*|VELMORA_ADMIN_EMAIL=it@school.test|' "$settings"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid="$run_user" --regid="$(id -gn "$run_user")" --init-groups --no-new-privs)
prepare_state() {
  install -d -m "$(unit StateDirectoryMode)" "$state"
  [ "$(id -u)" -eq 0 ] && chown "$run_user:" "$state"
  return 0
}
start_as_unit() { # [EXTRA=VALUE...]: the service from the unit's ExecStart, output in $work/service.out
  local env=(PATH=/usr/bin:/bin)
  local line
  for line in $(unit Environment); do env+=("$line"); done
  while IFS= read -r line; do
    case "$line" in '' | '#'*) ;; *) env+=("$line") ;; esac
  done <"$settings"
  [ "$mode" = machine ] || env+=("VELMORA_DATA=$state")
  env+=("$@")
  local as=("${as_user[@]}")
  : >"$work/service.out"
  # systemd starts it in / with the unit's umask.
  (cd / && umask "$(unit UMask)" && exec "${as[@]}" env -i "${env[@]}" "$root$(unit ExecStart)") \
    >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  pids+=($service_pid)
}
listening() {
  wait_for "$work/service.out" '^velmora-service listening on http://127.0.0.1:[0-9]' 200 || { cat "$work/service.err"; return 1; }
  base=$(sed -n 's|^velmora-service listening on \(http://127.0.0.1:[0-9]*\).*|\1|p' "$work/service.out" | head -1)
}
json() { # EXPRESSION: standard input's JSON, then EXPRESSION (".token") on it, printed
  node -e 'let s = ""; process.stdin.on("data", function (d) { s += d; }).on("end", function () { try { console.log(new Function("j", "return j" + process.argv[1])(JSON.parse(s))); } catch (e) { console.log("bad JSON: " + s.slice(0, 200)); } });' "$1"
}
stop_service() { kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; }

prepare_state
start_as_unit VELMORA_PROMPTS=/nonexistent
wait "$service_pid"
check "with a prompts folder that lacks the prompts the service refuses to start, saying so" same \
  "$?|$(cat "$work/service.err")" \
  "1|velmora-service: 提示词目录 /nonexistent 里没有 question_analysis.md：请用 --prompts（或 VELMORA_PROMPTS）指向安装的 prompts 目录"

start_as_unit
check "the installed service starts as its unit would" listening
check "... and serves the interface from the installed web root" bash -c \
  "curl -sf '$base/' | grep -q '<div id=\"root\"'"
check "... answers the API" same "$(curl -s -o /dev/null -w '%{http_code}' "$base/api/auth/me")" 401
sign_in() { # EMAIL: a session token
  curl -s -o /dev/null -H 'Content-Type: application/json' -d "{\"email\":\"$1\",\"purpose\":\"login\"}" "$base/api/auth/send-code"
  wait_for "$state/outbox.jsonl" "$1" 100
  local code
  code=$(grep "$1" "$state/outbox.jsonl" | grep -o '[0-9]\{6\}' | tail -1)
  curl -s -H 'Content-Type: application/json' -d "{\"email\":\"$1\",\"code\":\"$code\"}" "$base/api/auth/login" | json .token
}
token=$(sign_in it@school.test)
check "the administrator named in the settings file signs in as one" same \
  "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" "$base/api/admin/overview")" 200
teacher=$(sign_in head@school.test)
check "another teacher is no administrator" same \
  "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $teacher" "$base/api/admin/overview")" 403
# As the README says: the service's user runs promote on the service's data.
"${as_user[@]}" "$root$(unit ExecStart)" promote head@school.test --data "$state" >"$work/promote.out" 2>&1
check "velmora-service promote makes that teacher one, the service running" same \
  "$?|$(cat "$work/promote.out")|$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $teacher" "$base/api/admin/overview")" \
  "0|head@school.test is now an administrator|200"
review=$(curl -s -H 'Content-Type: application/json' -H "Authorization: Bearer $token" -d '{"kind":"review"}' "$base/api/reviews" | json .review.id)
check "a review is stored" bash -c "[[ '$review' =~ ^[0-9]+$ ]]"
check "... in the state folder, the service user's alone" same \
  "$(stat -c '%U %a' "$state") $(stat -c '%U' "$state/velmora.db" 2>/dev/null)" "$run_user 700 $run_user"
reviews_of() { curl -s -H "Authorization: Bearer $1" "$base/api/reviews" | json '.reviews.map(function (r) { return r.id; }).join(",")'; }

if [ "$mode" = machine ]; then
  # --- installed over the running service: its settings, data and session survive; where systemd
  # runs, the unit is running and the install restarts it; elsewhere nothing restarts the one
  # started here, so it is restarted as the unit would be
  if [ -d /run/systemd/system ]; then
    stop_service
    systemctl start velmora-service
    before=$(systemctl show -p MainPID --value velmora-service)
  fi
  DEBIAN_FRONTEND=noninteractive dpkg -i "$service_deb" >"$work/upgrade.log" 2>&1
  check "the package installs over the running service" same "$?" 0 || cat "$work/upgrade.log"
  check "... keeping the school's settings" bash -c "grep -qx 'VELMORA_ADMIN_EMAIL=it@school.test' /etc/velmora-service.conf"
  if [ -d /run/systemd/system ]; then
    check "... and systemd runs it again, a new process" bash -c \
      "systemctl is-active --quiet velmora-service && [ \"\$(systemctl show -p MainPID --value velmora-service)\" != '$before' ]"
    systemctl stop velmora-service
  else
    check "... the running service still answers" same "$(reviews_of "$token")" "$review"
    stop_service
  fi
  start_as_unit
  listening
  check "... and after a restart the review and the session are there" same "$(reviews_of "$token")" "$review"
  stop_service

  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmora-service >"$work/remove.log" 2>&1
  check "apt remove takes the program away" same "$?$(ls /usr/bin/velmora-service 2>/dev/null)" 0
  check "... and keeps the data and the settings" bash -c \
    "[ -f /var/lib/velmora-service/velmora.db ] && grep -qx 'VELMORA_ADMIN_EMAIL=it@school.test' /etc/velmora-service.conf"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$service_deb" >>"$work/remove.log" 2>&1
  [ -d /run/systemd/system ] && systemctl stop velmora-service
  start_as_unit
  listening
  check "installed again, the service has the review back" same "$(reviews_of "$token")" "$review"
  stop_service
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq velmora-service velmora >"$work/purge.log" 2>&1
  check "apt purge removes the data, the settings and the enablement" bash -c \
    "[ ! -e /var/lib/velmora-service ] && [ ! -e /etc/velmora-service.conf ] && [ ! -e /etc/systemd/system/multi-user.target.wants/velmora-service.service ]"
else
  stop_service
  start_as_unit
  listening
  check "a restart finds the review and the session" same "$(reviews_of "$token")" "$review"
  stop_service
fi

finish
