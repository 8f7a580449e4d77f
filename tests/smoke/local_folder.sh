# Sourced by run.sh with the service and the shell running and a teacher signed in: a review saved
# to the folder with the service, opened and lectured without it, then synced back over its review.

press_button() { # TEXT [SCOPE-SELECTOR]: a script click on the first button with exactly that text
  js "const b = [...document.querySelectorAll('${2:-body} button')].find(function (b) { return b.textContent.trim() === '$1'; }); if (!b) return 'none'; b.click(); return true"
}
real_click_button() { # TEXT: a real pointer click (a user gesture, as full screen needs)
  local at
  at=$(js "const b = [...document.querySelectorAll('button')].find(function (b) { return b.textContent.trim() === '$1'; }); if (!b) return 'none'; const r = b.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)" | sed 's/^ok "\(.*\)"$/\1/')
  read -r bx by <<<"$at"
  read -r wx wy _ _ <<<"$(geometry)"
  xdotool mousemove $((wx + bx)) $((wy + by)) click 1
}
auth='{ "Content-Type": "application/json", Authorization: "Bearer " + localStorage.getItem("lumora.token") }'
lesson='{ format: "velmora-review", version: 1, title: "本机上课", passages: [{ id: "p1", label: "Text A", content: "Tom walked to school in the rain. He was late for the first class." }], questions: [{ passageId: "p1", type: "reading", numberLabel: "21", stem: "Why was Tom late?", options: [{ label: "A", text: "He walked in the rain." }, { label: "B", text: "He missed the bus." }], answer: "A", sourceStart: 0, sourceEnd: 33, analysis: { vocabulary: [{ word: "walk", pos: "v.", meanings: ["走"] }] } }] }'
count_lessons='const r = await fetch("/api/reviews", { headers: '"$auth"' }); return (await r.json()).reviews.filter(function (x) { return x.title === "本机上课"; }).length'

# The dashed line under a vocabulary word, in the window's own pixels: brand-300 in the last rows
# of the word's box, once nothing (the intro, say) covers the word and the pointer is off it (it
# would turn the line to the brand colour). WebKitGTK once drew no line at all.
underline_drawn() { # SELECTOR PNG
  local at ex ey ew wx wy
  read -r wx wy _ _ <<<"$(geometry)"
  xdotool mousemove "$((wx + 5))" "$((wy + 880))"
  at=$(js "const e = document.querySelector('$1'); if (!e) return 'none'; const top = function () { const r = e.getBoundingClientRect(); const t = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return t !== null && e.contains(t); }; for (let i = 0; i < 400 && !top(); i++) await new Promise(function (r) { setTimeout(r, 25); }); await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); }); const r = e.getBoundingClientRect(); return top() ? Math.round(r.left) + ' ' + Math.round(r.bottom) + ' ' + Math.floor(r.width) : 'covered'" | sed 's/^ok "\(.*\)"$/\1/')
  read -r ex ey ew <<<"$at"
  [[ "$ex$ey$ew" =~ ^[0-9]+$ ]] || return 1
  import -window root "$2" || return 1
  [ "$(convert "$2" -crop "${ew}x4+$((wx + ex))+$((wy + ey - 4))" +repage -fuzz 8% -fill '#00ff00' -opaque '#c98b8d' \
    -fill black +opaque '#00ff00' -format '%[fx:mean.g>0.05]' info:)" = 1 ]
}

rid=$(js "const r = await fetch('/api/reviews/import', { method: 'POST', headers: $auth, body: JSON.stringify({ file: $lesson }) }); return (await r.json()).id" | cut -d' ' -f2)
check "a review to lecture from is in the account" bash -c "[[ '$rid' =~ ^[0-9]+$ ]]"
js 'sessionStorage.setItem("lumora.intro.seen", "1"); return true' >/dev/null
go "/reviews/$rid"
check "the workbench offers 保存到本机 in the desktop window" same "$(page_until '[...document.querySelectorAll("button")].some(function (b) { return b.textContent.trim() === "保存到本机"; })')" 'ok true'
check "a vocabulary word shows its dashed line in the window (screenshot $build/smoke/$wm/underline.png)" \
  until_ok 20 underline_drawn '.rd-passage .rd-vocab' "$artifacts/underline.png"
press_button '保存到本机' >/dev/null
check "保存到本机 writes the review file into the folder" until_ok 100 test -s "$reviews/本机上课.json"
check "... with the text of 导出 JSON (apart from the export time)" same \
  "$(js "const r = await fetch('/api/reviews/$rid/export', { headers: $auth }); const a = JSON.parse(await r.text()); const b = JSON.parse(await window.__velmora.invoke('review_read', { name: '本机上课.json' })); delete a.exportedAt; delete b.exportedAt; return JSON.stringify(a) === JSON.stringify(b)")" 'ok true'
# 导出讲义 in the window: the handout lands in Downloads under its title, as 导出 JSON's file does.
press_button '导出讲义' >/dev/null
page_until 'document.querySelector(".rd-handout")' >/dev/null
press_button '导出' '.rd-handout' >/dev/null
check "导出讲义 saves the student's Word copy under its title in the desktop window" \
  until_ok 100 test -s "$home/Downloads/本机上课-学生版.docx"
check "... a whole Word file, once" same "$(head -c 2 "$home/Downloads/本机上课-学生版.docx"; ls "$home/Downloads" | grep -c 本机上课)" "PK1"
# Files a teacher may find in the folder next to her reviews.
head -c 52428800 /dev/zero | tr '\0' ' ' >"$reviews/大文件.json"
printf '\xff\xfe{"title": 1}' >"$reviews/乱码.json"

# --- the service goes away: the folder still opens, and the lecture still runs
stop "$service_pid"
js 'setTimeout(function () { location.reload(); }, 0); return true' >/dev/null
wait_for "$work/out" "^load velmora://app/reviews/$rid\$"
check "an unreachable service offers 本机讲评 instead of an error" same \
  "$(page_until '(document.querySelector(".offline-note") || {}).textContent && document.querySelector(".offline-note").textContent.includes("本机讲评")')" 'ok true'
check "... and keeps the teacher's token for later" same "$(js 'return localStorage.getItem("lumora.token") !== null')" 'ok true'
go /local
check "本机讲评 lists the saved review by its title" same \
  "$(page_until '[...document.querySelectorAll(".rl-row-title")].some(function (t) { return t.textContent === "本机上课"; })')" 'ok true'
check "... a 50 MB file with its reason" same \
  "$(page_until '(document.querySelector(".rl-row[data-name=\"大文件.json\"]") || {}).textContent && document.querySelector(".rl-row[data-name=\"大文件.json\"]").textContent.includes("文件过大")')" 'ok true'
check "... a file that is not UTF-8 with its reason" same \
  "$(js 'return document.querySelector(".rl-row[data-name=\"乱码.json\"]").textContent.includes("不是 UTF-8 文本")')" 'ok true'
press_button '上课' '.rl-row[data-name="本机上课.json"]' >/dev/null
check "the local file opens in lecture mode without the service" same \
  "$(page_until 'document.querySelector(".lec .lec-num") && document.querySelector(".lec .lec-num").textContent === "21"')" 'ok true'
check "... with the question's span lit" same "$(js 'return document.querySelector(".lec-passage.is-spotlit mark").textContent')" \
  'ok "Tom walked to school in the rain."'
press_button '退出上课' >/dev/null
page_until '!document.querySelector(".lec")' >/dev/null
real_click_button '上课'
check "a real click on 上课 takes the window to full screen" same \
  "$(page_until 'document.fullscreenElement && document.fullscreenElement.classList.contains("lec")')" 'ok true'
# The page is in full screen before the window manager has sized the window: what is drawn and
# pointed at below needs the window where it ends up, and the page laid out in it.
if [ "$wm" = openbox ]; then
  check "... which the window manager gives the whole screen" same "$(geometry_within '0 0 1920 1080')" '0 0 1920 1080'
fi
page_until "innerWidth === $(geometry | cut -d' ' -f3) && innerHeight === $(geometry | cut -d' ' -f4)" >/dev/null
# A window manager gives keys to the active window only.
window_key() { # KEY
  if [ "$wm" = none ]; then xdotool key --window "$wid" "$1"; else xdotool windowactivate --sync "$wid" key "$1"; fi
}
window_key space
check "Space reveals the answer" same "$(page_until 'document.querySelector(".lec-answer-key")' >/dev/null; js 'return document.querySelector(".lec-answer-key").textContent')" 'ok "A"'
import -window root "$artifacts/lecture.png"
check "... and lecture mode's passage shows the word's dashed line" until_ok 20 underline_drawn '.lec-passage .rd-vocab' "$artifacts/lecture-underline.png"
# The pen: P, then a stroke dragged with the real pointer across the passage lands on it, red.
pen_stroke_drawn() { # PNG
  local at px py wx wy
  read -r wx wy _ _ <<<"$(geometry)"
  at=$(js "const r = document.querySelector('.lec-passage .rd-text').getBoundingClientRect(); return Math.round(r.left + 60) + ' ' + Math.round(r.top + 12)" | sed 's/^ok "\(.*\)"$/\1/')
  read -r px py <<<"$at"
  [[ "$px$py" =~ ^[0-9]+$ ]] || return 1
  xdotool mousemove $((wx + px)) $((wy + py)) mousedown 1
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12; do xdotool mousemove_relative 10 0; done
  xdotool mouseup 1
  if [ "$(page_until 'document.querySelectorAll(".lec-passage [data-ink-surface] path").length === 1')" != 'ok true' ]; then
    echo "     strokes on the passage: $(js 'return document.querySelectorAll(".lec-passage [data-ink-surface] path").length')"
    return 1
  fi
  xdotool mousemove "$((wx + 5))" "$((wy + 5))"
  # The band the stroke was drawn along: a good part of it is the pen's red, once the X server
  # shows the frame (a little after the page drew it).
  red_band() {
    import -window root "$1" || return 1
    red=$(convert "$1" -crop "120x12+$((wx + px))+$((wy + py - 6))" +repage -fuzz 18% -fill '#00ff00' -opaque '#d32f2f' \
      -fill black +opaque '#00ff00' -format '%[fx:mean.g]' info:)
    awk -v r="$red" 'BEGIN { exit !(r > 0.12) }'
  }
  local red=""
  until_ok 20 red_band "$1" && return 0
  echo "     red in the band: $red, drawn from $px $py in the window at $wx $wy, now $(geometry)"
  return 1
}
window_key p
check "P takes up the pen in lecture mode" same "$(page_until 'document.querySelector(".lec.is-pen") !== null')" 'ok true'
check "... and a stroke dragged with the pointer lands on the passage (screenshot $build/smoke/$wm/pen.png)" \
  pen_stroke_drawn "$artifacts/pen.png"
check "... and the bar says a local review keeps its strokes only while it is open" same \
  "$(js 'return document.querySelector(".lec-ink-note").textContent')" 'ok "本机讲评的笔迹只保留到退出讲评"'
window_key Escape
check "Escape leaves lecture mode and full screen" same \
  "$(page_until '!document.querySelector(".lec") && !document.fullscreenElement')" 'ok true'

# --- the service is back: the file was saved from a review still unchanged there, so each sync
# updates that review and none makes a copy
start_service "$work/service-data"
go /local
page_until '[...document.querySelectorAll(".rl-row-title")].some(function (t) { return t.textContent === "本机上课"; })' >/dev/null
press_button '同步到云端' '.rl-row[data-name="本机上课.json"]' >/dev/null
check "同步到云端 updates the review the local file was saved from" same \
  "$(page_until 'document.body.textContent.includes("已同步到云端，更新了原来的讲评")')" 'ok true'
check "... and makes no copy" same "$(js "$count_lessons")" 'ok 1'
check "... and the file now names the review's new version" same \
  "$(js "const f = JSON.parse(await window.__velmora.invoke('review_read', { name: '本机上课.json' })); const r = await fetch('/api/reviews/$rid', { headers: $auth }); const v = (await r.json()).review.version; return f.savedFrom.id === $rid && f.savedFrom.version === v")" 'ok true'
rm -f "$reviews/大文件.json" "$reviews/乱码.json" "$reviews/本机上课.json"
