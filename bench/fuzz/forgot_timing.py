#!/usr/bin/env python3
"""How long POST /api/auth/forgot takes for an address with an account and for one without.

Each known address is asked for once (so the 60 s resend gap never hides the mail), alternating
with unknown ones; prints medians and quartiles in milliseconds. A gap between the two tells an
attacker which addresses have accounts. Usage: forgot_timing.py [SERVICE_BIN] [--n N]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fuzz_json import ROOT, Service  # noqa: E402

import json  # noqa: E402
import tempfile  # noqa: E402
import shutil  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "service", "velmora-service"))
    ap.add_argument("--n", type=int, default=60)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="velmora-forgot-")
    # Every request comes from this one client: its mail budget must not be what is measured.
    svc = Service(args.binary, os.path.join(work, "data"), ["--client-mails", "1000000/1m"])
    known = [f"known{i}@school.test" for i in range(args.n)]
    for email in known:
        svc.sign_in(email)
    times = {"known": [], "unknown": []}
    for i in range(args.n):
        for kind, email in (("known", known[i]), ("unknown", f"ghost{i}@school.test")):
            body = json.dumps({"email": email}).encode()
            t0 = time.perf_counter()
            st, _ = svc.request("POST", "/api/auth/forgot", body)
            times[kind].append((time.perf_counter() - t0) * 1000)
            assert st == 200, st
    svc.stop()
    shutil.rmtree(work, ignore_errors=True)
    print(f"service: {args.binary}")
    print(f"requests: {args.n} per kind, alternating, one connection each")
    for kind, xs in times.items():
        q = statistics.quantiles(xs, n=4)
        print(f"{kind:8s} median {statistics.median(xs):6.2f} ms  quartiles {q[0]:6.2f} / {q[2]:6.2f} ms")
    gap = statistics.median(times["known"]) - statistics.median(times["unknown"])
    print(f"median gap (known - unknown): {gap:+.2f} ms")


if __name__ == "__main__":
    main()
