# Sourced by run.sh with the service and the shell running and a teacher signed in: a docx and a
# photo dropped on the import panel in the desktop window reach the service whole (the web view
# cannot post a File itself; the shell's page script sends the bytes), come back as text with the
# toast of the note and the length, and are split into a draft that is saved from its preview.

papers=$work/papers
"$build/bench/convert/velmora_paper_files" "$papers" >/dev/null 2>&1
check "the sample paper files are written" test -s "$papers/photo.png"

empty='{ format: "velmora-review", version: 1, title: "上传试卷", passages: [], questions: [] }'
uid=$(js "const r = await fetch('/api/reviews/import', { method: 'POST', headers: $auth, body: JSON.stringify({ file: $empty }) }); return (await r.json()).id" | cut -d' ' -f2)
# Toasts last seconds; the page notes each new one as it appears (not those already showing).
watch_toasts='window.__toasts = []; const seen = new WeakSet(document.querySelectorAll(".toast-stack > .toast")); new MutationObserver(function () { for (const t of document.querySelectorAll(".toast-stack > .toast")) { const s = t.textContent.trim(); if (s && !seen.has(t)) { seen.add(t); window.__toasts.push(s); } } }).observe(document.body, { childList: true, subtree: true, characterData: true }); return true'
drop_file() { # FILE NAME TYPE: drops the file's bytes on the panel's drop zone
  js "const bin = atob('$(base64 -w0 "$1")'); const bytes = new Uint8Array(bin.length); for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i); const dt = new DataTransfer(); dt.items.add(new File([bytes], '$2', { type: '$3' })); const zone = document.querySelector('[data-testid=drop-zone]'); for (const t of ['dragenter', 'dragover', 'drop']) zone.dispatchEvent(new DragEvent(t, { dataTransfer: dt, bubbles: true, cancelable: true })); return true" >/dev/null
}
open_upload_panel() {
  # A full load: the session is restored from the service, which the folder checks had stopped.
  js "sessionStorage.setItem('lumora.intro.seen', '1'); setTimeout(function () { location.assign('/reviews/$uid'); }, 0); return true" >/dev/null
  wait_for "$work/out" "^load velmora://app/reviews/$uid\$" 300
  page_until 'document.querySelector("[data-testid=drop-zone]")' >/dev/null
  js "$watch_toasts" >/dev/null
}
toast_seen() { # PREFIX: waits for a toast that starts with PREFIX and prints it
  js "for (let i = 0; i < 1200; i++) { const t = (window.__toasts || []).find(function (s) { return s.startsWith('$1'); }); if (t) return t; await new Promise(function (r) { setTimeout(r, 25); }); } return 'none'"
}
# The toast counts UTF-16 code units, as JavaScript does.
docx_len=$(node -e 'process.stdout.write(String(require("fs").readFileSync(process.argv[1], "utf8").length))' "$papers/paper.txt")
# The samples leave answers out, so the draft waits on the preview with a warning until it is saved.
save_button='[...document.querySelectorAll("button")].find(function (b) { return b.textContent === "保存 2 道题" && !b.disabled; })'
saved() { # the warning, then the saved draft with two questions
  [[ "$(toast_seen '切分结果需要核对')" =~ ^ok\ \"切分结果需要核对，尚未保存： ]] || return 1
  [ "$(page_until "$save_button")" = 'ok true' ] || return 1
  js "$save_button.click(); return true" >/dev/null
  same "$(toast_seen '已导入')" 'ok "已导入"'
}

open_upload_panel
drop_file "$papers/paper.docx" '高二期中阅读.docx' 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
check "a dropped docx: the toast gives the note and the length" same \
  "$(toast_seen '已从 docx')" "ok \"已从 docx 提取文字（含自动编号）（$docx_len 字符），正在自动切分…\""
check "... and its split draft is saved into the review" saved
check "... the workbench shows question 21 first" same \
  "$(page_until 'document.querySelector(".rd-q.is-active .rd-q-num") && document.querySelector(".rd-q.is-active .rd-q-num").textContent === "21"')" 'ok true'

uid=$(js "const r = await fetch('/api/reviews/import', { method: 'POST', headers: $auth, body: JSON.stringify({ file: $empty }) }); return (await r.json()).id" | cut -d' ' -f2)
open_upload_panel
drop_file "$papers/photo.png" 'IMG_0412.png' 'image/png'
photo_toast() {
  [[ "$(toast_seen '图片文字识别完成')" =~ ^ok\ \"图片文字识别完成，请核对（[0-9]+\ 字符），正在自动切分…\"$ ]]
}
check "a dropped photo is read by OCR and the toast gives the note and the length" photo_toast
check "... and its two questions are saved" saved
check "... the workbench shows question 31 first" same \
  "$(page_until 'document.querySelector(".rd-q.is-active .rd-q-num") && document.querySelector(".rd-q.is-active .rd-q-num").textContent === "31"')" 'ok true'
import -window root "$artifacts/upload.png"
