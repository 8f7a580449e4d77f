#!/usr/bin/env python3
"""Malformed bodies against every JSON endpoint of a real velmora-service.

Starts the service on a fresh data folder, signs a teacher and an administrator in, then sends
mutations of a valid body to every route that takes one (the routes are read from the service's
sources): invalid UTF-8, NUL bytes, huge numbers, deep nesting, wrong types, truncation, random
bytes. After every refused answer (4xx) the database must read exactly as before it.

Prints requests, answers by status, unexpected 5xx, crashes and rows changed by refused
requests. Usage: fuzz_json.py [SERVICE_BIN] [--seed N] [--rounds N]
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SAMPLE_FILE = {
    "format": "velmora-review", "version": 1, "title": "模糊测试", "kind": "review",
    "passages": [{"id": 1, "label": "P", "content": "Tom walked slowly home."}],
    "questions": [{"id": 1, "passageId": 1, "type": "cloze", "numberLabel": "1", "stem": "",
                   "options": [{"label": "A", "text": "slowly"}], "answer": "A", "sourceStart": 9, "sourceEnd": 15}],
}

# A valid body per route (by pattern); the mutations start from these.
BASE = {
    "/api/auth/send-code": {"email": "fuzz@school.test", "purpose": "login"},
    "/api/auth/login": {"email": "fuzz@school.test", "code": "123456"},
    "/api/auth/login-password": {"account": "fuzz@school.test", "password": "wrong-password"},
    "/api/auth/forgot": {"email": "fuzz@school.test"},
    "/api/auth/reset": {"email": "fuzz@school.test", "token": "x" * 43, "password": "new-password-1"},
    "/api/auth/profile": {"username": "模糊"},
    "/api/auth/password": {"password": "fuzz-password-1", "currentPassword": "fuzz-password-0"},
    "/api/reviews": {"kind": "review"},
    "/api/reviews/import": {"file": SAMPLE_FILE},
    "/api/reviews/{id}": {"title": "新标题"},
    "/api/reviews/{id}/analyze": {"limit": 1, "refresh": False},
    "/api/reviews/{id}/split": {"text": "21. He ___ home. A. went B. go"},
    "/api/reviews/{id}/apply": {"passages": SAMPLE_FILE["passages"], "questions": SAMPLE_FILE["questions"]},
    "/api/reviews/{id}/questions": {"type": "cloze", "numberLabel": "9", "stem": "x", "options": []},
    "/api/reviews/{id}/questions/{qid}": {"stem": "改过的题干", "answer": "A"},
    "/api/reviews/{id}/questions/{qid}/analysis": {"analysis": {"skill": "x"}},
    "/api/reviews/{id}/passages/{pid}": {"content": "Tom walked slowly home."},
    "/api/admin/settings": {"llm.defaultProvider": "glm", "llm.glm.model": "glm-x"},
    "/api/admin/settings/test-provider": {"provider": "glm"},
}
# Routes that take no body or would end the fuzzing session itself.
SKIP = {"/api/auth/logout", "/api/upload/file"}


def routes_from_sources():
    found = set()
    pat = re.compile(r'\.(Post|Put|Patch)\(\s*(?:R"\((.*?)\)"|"([^"]+)")')
    for dirpath, _, files in os.walk(os.path.join(ROOT, "service", "src")):
        for name in files:
            if name.endswith(".cpp"):
                with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                    for m in pat.finditer(f.read()):
                        path = m.group(2) or m.group(3)
                        names = iter(["{id}", "{qid}"] if "questions" in path else ["{id}", "{pid}"])
                        path = re.sub(r"\(\[\^/\]\+\)|\(\\d\+\)", lambda _: next(names), path)
                        if path not in SKIP:
                            found.add((m.group(1).upper(), path))
    return sorted(found)


def mutations(base, rng):
    """Bodies as bytes: each a malformed or hostile take on `base`."""
    text = json.dumps(base, ensure_ascii=False)
    raw = text.encode()
    out = [b"", b"null", b"[]", b"\"x\"", b"42", b"{", raw[: len(raw) // 2], raw + b"}", b"\x00" + raw, raw + b"\x00",
           b"{\"a\":\x00}", raw.replace(b"\"", b"'"), bytes(rng.randrange(256) for _ in range(64)),
           b"[" * 70 + b"]" * 70, b"{\"x\":" * 70 + b"1" + b"}" * 70, b"[" * 100000, b"{\"a\":" + b"[" * 5000 + b"]" * 5000 + b"}",
           b"\xef\xbb\xbf" + raw, raw.replace(b":", b":\xc0\xaf", 1), b"{\"\xff\":1}", b"{\"a\":\"\\ud800\"}",
           b"{\"a\":1e99999}", b"{\"a\":" + b"9" * 400 + b"}"]
    hostile_values = [None, True, 0, -1, 1.5, 1e308, -1e308, 18446744073709551616, 9007199254740993, -9223372036854775809,
                      "", " ", "\x00", "a\x00b", "\x1b[31m", "\r\nSet-Cookie: x=1", "😀" * 3, "\ud800".encode("utf-8", "surrogatepass").decode("utf-8", "replace"),
                      "x" * 100000, [], [None], {}, {"a": {"b": {}}}, [[[[[[[[[[]]]]]]]]]], "A" * 5000]
    for key in list(base.keys()) + ["__unknown__", ""]:
        for v in hostile_values:
            body = dict(base)
            body[key] = v
            out.append(json.dumps(body, ensure_ascii=False).encode())
        body = dict(base)
        body.pop(key, None)
        out.append(json.dumps(body).encode())
        # The member's text as invalid UTF-8 on the wire.
        if isinstance(base.get(key), str):
            bad = json.dumps({**base, key: "MARK"}).encode().replace(b"MARK", b"\xc0\xaf\xff\xfe")
            out.append(bad)
    # Nested mutations of the review file.
    if "file" in base:
        for path, v in [(("title",), "\x00\x07"), (("passages",), {"a": 1}), (("questions",), [1] * 300),
                        (("questions", 0, "sourceStart"), 10**30), (("questions", 0, "ordinal"), 1e308),
                        (("passages", 0, "content"), "x" * 40000), (("questions", 0, "options"), [{"label": []}]),
                        (("version",), 2**63), (("questions", 0, "passageId"), {"x": 1}), (("vocab",), ["a", 1, None])]:
            f = json.loads(json.dumps(base["file"]))
            target = f
            for p in path[:-1]:
                target = target[p]
            target[path[-1]] = v
            out.append(json.dumps({"file": f}, ensure_ascii=False).encode())
    for _ in range(10):
        b = bytearray(raw)
        for _ in range(rng.randrange(1, 6)):
            if b:
                b[rng.randrange(len(b))] = rng.randrange(256)
        out.append(bytes(b))
    return out


class Service:
    def __init__(self, binary, data, args=()):
        self.binary, self.data, self.args = binary, data, list(args)
        self.start()

    def start(self):
        self.log = open(os.path.join(os.path.dirname(self.data), "service.log"), "ab")
        self.proc = subprocess.Popen([self.binary, "--listen", "127.0.0.1:0", "--data", self.data, "--web-root", "/nonexistent",
                                      "--admin-email", "admin@school.test", "--deepseek-url", "http://127.0.0.1:9",
                                      "--glm-url", "http://127.0.0.1:9"] + self.args, stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        m = re.search(r":(\d+)\s*$", line)
        if not m:
            raise SystemExit("the service did not start: " + line)
        self.port = int(m.group(1))

    def alive(self):
        return self.proc.poll() is None

    def request(self, method, path, body=b"", token=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        try:
            conn.request(method, path, body=body, headers=headers)
            r = conn.getresponse()
            return r.status, r.read()
        except (ConnectionError, http.client.HTTPException, OSError) as e:
            return None, str(e).encode()
        finally:
            conn.close()

    def sign_in(self, email):
        before = self.mails(email)
        st, body = self.request("POST", "/api/auth/send-code", json.dumps({"email": email, "purpose": "login"}).encode())
        if st != 200:
            raise SystemExit(f"send-code {st}: {body!r}")
        end = time.monotonic() + 20
        while len(self.mails(email)) <= len(before):  # the mail leaves through the service's queue
            if time.monotonic() > end:
                raise SystemExit("no sign-in mail")
            time.sleep(0.01)
        code = re.search(r"\b(\d{6})\b", self.mails(email)[-1]["text"]).group(1)
        st, body = self.request("POST", "/api/auth/login", json.dumps({"email": email, "code": code}).encode())
        return json.loads(body)["token"]

    def mails(self, to):
        path = os.path.join(self.data, "outbox.jsonl")
        if not os.path.exists(path):
            return []
        out = []
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    m = json.loads(line)
                except ValueError:
                    continue
                if m.get("to") == to:
                    out.append(m)
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def dump(db_path):
    con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30)
    try:
        tables = [r[0] for r in con.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")]
        return {t: con.execute(f'SELECT * FROM "{t}" ORDER BY rowid').fetchall() for t in tables}
    finally:
        con.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "service", "velmora-service"))
    ap.add_argument("--seed", type=int, default=20261220)
    ap.add_argument("--rounds", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="velmora-fuzz-")
    data = os.path.join(work, "data")
    svc = Service(args.binary, data)
    teacher = svc.sign_in("fuzz@school.test")
    admin = svc.sign_in("admin@school.test")
    st, body = svc.request("POST", "/api/reviews/import", json.dumps({"file": SAMPLE_FILE}).encode(), teacher)
    rid = json.loads(body)["id"]
    db = os.path.join(data, "velmora.db")
    queue = os.path.join(data, "mail-queue")

    def current_ids():
        # Apply replaces the parts, so their ids are read again before each route.
        st, body = svc.request("GET", f"/api/reviews/{rid}", b"", teacher)
        review = json.loads(body)["review"]
        ids = {"{id}": str(rid), "{qid}": "1", "{pid}": "1"}
        if review["questions"]:
            ids["{qid}"] = str(review["questions"][0]["id"])
        if review["passages"]:
            ids["{pid}"] = str(review["passages"][0]["id"])
        return ids

    def settled_dump():
        # Mails (and the reset links they carry) are made behind the answers; what an earlier
        # request queued must land before the "before" picture is taken.
        end = time.monotonic() + 20
        while os.path.isdir(queue) and any(not n.startswith(".") for n in os.listdir(queue)) and time.monotonic() < end:
            time.sleep(0.002)
        return dump(db)

    routes = routes_from_sources()
    statuses = Counter()
    unexpected_5xx = []
    ai_unconfigured = 0
    crashes = 0
    changed_by_refused = defaultdict(int)
    changed_examples = []
    requests = 0
    started = time.monotonic()
    for _ in range(args.rounds):
        for method, pattern in routes:
            path = pattern
            ids = current_ids()
            for k, v in ids.items():
                path = path.replace(k, v)
            token = admin if pattern.startswith("/api/admin") else teacher
            for body in mutations(BASE.get(pattern, {}), rng):
                before = settled_dump()
                st, answer = svc.request(method, path, body, token)
                requests += 1
                statuses[st] += 1
                if not svc.alive() or st is None:
                    crashes += 1
                    print(f"CRASH or no answer: {method} {path} body={body[:200]!r}", flush=True)
                    if not svc.alive():
                        svc.start()
                    continue
                if st >= 500:
                    text = answer.decode("utf-8", "replace")
                    # A body that passed every check reaches the AI, which is not configured here.
                    if st == 503 and ("analyze" in path or "test-provider" in path or "split" in path):
                        ai_unconfigured += 1
                    else:
                        unexpected_5xx.append((method, path, st, text[:200], body[:200]))
                if 400 <= st < 500:
                    after = dump(db)
                    for t in set(before) | set(after):
                        if before.get(t) != after.get(t):
                            changed_by_refused[t] += 1
                            if len(changed_examples) < 10:
                                changed_examples.append((method, path, st, t, body[:120]))
    elapsed = time.monotonic() - started
    st, body = svc.request("GET", "/api/admin/settings", b"", admin)
    served = json.loads(body).get("settings", {}) if st == 200 else {}
    junk = sorted(k for k in served if k not in ("llm.defaultProvider", "llm.deepseek.model", "llm.glm.model"))
    alive = svc.alive()
    svc.stop()
    print(f"service: {args.binary}")
    print(f"routes fuzzed: {len(routes)}")
    for method, pattern in routes:
        print(f"  {method} {pattern}")
    print(f"requests: {requests} in {elapsed:.1f} s")
    print("answers by status: " + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items(), key=lambda kv: (kv[0] is None, kv[0] or 0))))
    print(f"unexpected 5xx answers: {len(unexpected_5xx)}")
    for e in unexpected_5xx[:20]:
        print(f"  {e}")
    print(f"503 'AI provider not configured' for bodies that passed validation: {ai_unconfigured}")
    print(f"crashes or lost connections: {crashes}; service alive at the end: {alive}")
    print(f"unknown settings keys served back: {len(junk)}" + (f" {junk[:5]}" if junk else ""))
    total_changed = sum(changed_by_refused.values())
    print(f"refused requests that changed rows: {total_changed}")
    for t, n in sorted(changed_by_refused.items()):
        print(f"  table {t}: {n}")
    for e in changed_examples:
        print(f"  e.g. {e}")
    shutil.rmtree(work, ignore_errors=True)
    return 0 if not unexpected_5xx and not crashes and not total_changed and not junk else 1


if __name__ == "__main__":
    sys.exit(main())
