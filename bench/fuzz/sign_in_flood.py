#!/usr/bin/env python3
"""Sign-in floods from one client, and what they leave for everyone else.

1. One client asks for sign-in codes to 200 addresses at once: how many are answered 200 and how
   many mails are queued.
2. A real password sign-in, from another client address, timed alone and while 100 connections of
   one client (or of 100 clients, with --spread) try passwords for names that do not exist.
Clients are told apart by their source address (127.0.0.0/8 is all loopback on Linux).
Usage: sign_in_flood.py [SERVICE_BIN] [--rounds N] [--spread]
"""
import argparse
import http.client
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fuzz_json import ROOT, Service  # noqa: E402


def post(port, path, body, source, conn=None):
    own = conn is None
    if own:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    try:
        conn.request("POST", path, body=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        if own:
            conn.close()


def mail_burst(svc, n=200):
    results = [None] * n
    ready = threading.Barrier(n)

    def one(i):
        ready.wait()
        results[i] = post(svc.port, "/api/auth/send-code", {"email": f"flood{i}@school.test", "purpose": "login"},
                          "127.0.0.1")[0]

    ts = [threading.Thread(target=one, args=(i,)) for i in range(n)]
    t0 = time.perf_counter()
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    took = time.perf_counter() - t0
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:  # the mails leave through the service's queue
        sent = sum(len(svc.mails(f"flood{i}@school.test")) for i in range(n))
        if sent >= results.count(200):
            break
        time.sleep(0.05)
    return results.count(200), results.count(429), sent, took


def timed_sign_ins(port, rounds):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        st, body = post(port, "/api/auth/login-password", {"account": "real@school.test", "password": "right-password"},
                        "127.0.0.2")
        times.append((time.perf_counter() - t0) * 1000)
        assert st == 200, (st, body)
    return times


def flood(port, stop, counts, spread, i):
    source = f"127.0.1.{i % 250 + 1}" if spread else "127.0.0.1"
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    n = 0
    while not stop.is_set():
        try:
            st, _ = post(port, "/api/auth/login-password", {"account": f"ghost{i}-{n}@school.test", "password": "guess"},
                         source, conn)
        except (ConnectionError, http.client.HTTPException, OSError):
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
            continue
        counts[st] = counts.get(st, 0) + 1
        n += 1
    conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "service", "velmora-service"))
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--spread", action="store_true", help="the 100 flooding connections come from 100 addresses")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velmora-flood-")
    svc = Service(args.binary, os.path.join(work, "data"))
    print(f"service: {args.binary}")

    ok, refused, sent, took = mail_burst(svc)
    print(f"200 code requests to 200 addresses from one client in {took:.2f} s: {ok} answered 200, "
          f"{refused} answered 429, {sent} mails queued")

    svc.stop()
    svc = Service(args.binary, os.path.join(work, "data2"))
    token = svc.sign_in("real@school.test")
    st, _ = svc.request("POST", "/api/auth/password", json.dumps({"password": "right-password"}).encode(), token)
    assert st == 200, st
    alone = timed_sign_ins(svc.port, args.rounds)
    stop, counts = threading.Event(), {}
    flooders = [threading.Thread(target=flood, args=(svc.port, stop, counts, args.spread, i)) for i in range(100)]
    for t in flooders:
        t.start()
    time.sleep(1.0)  # the flood is under way
    during = timed_sign_ins(svc.port, args.rounds)
    stop.set()
    for t in flooders:
        t.join()
    svc.stop()
    shutil.rmtree(work, ignore_errors=True)
    who = "100 client addresses" if args.spread else "one client address"
    print(f"real sign-in from another address, {args.rounds} in a row (ms):")
    print(f"  alone          median {statistics.median(alone):8.1f}  max {max(alone):8.1f}")
    print(f"  during flood   median {statistics.median(during):8.1f}  max {max(during):8.1f}"
          f"   (100 connections from {who}, unknown names)")
    print(f"  flood answers: {dict(sorted(counts.items()))}")


if __name__ == "__main__":
    main()
