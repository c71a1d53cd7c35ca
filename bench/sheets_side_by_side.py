#!/usr/bin/python3
"""Side-by-side figures of the spreadsheet engine against libxlsxwriter, pandas and openpyxl, in one run.

Each figure is a whole process (varnok-invoke for our commands), timed from start to exit, with its peak
resident memory; medians of several runs. Rows have ten columns (numbers, texts, a date).

  scripts/build varnok-invoke bench_xlsxwriter_anchor
  /usr/bin/python3 bench/sheets_side_by_side.py [--bin build/app/bin] [--runs 3] [--quick] [--only write|read|edit]

The read half also reads the head of each workbook (sheet_read with maxRows 101, beside openpyxl reading
as many rows and the sheet's size).

The edit half writes into an existing workbook (libxlsxwriter's, with shared strings) of 100k or 1M rows:
10k rows appended at its end, and three single cells in the middle; the anchor is openpyxl loading, changing
and saving the workbook (100k only: at 1M it needs minutes and gigabytes).

--quick stops at 100k rows. Files go to $VARNOK_BENCH_DIR (default /tmp/varnok-bench-side).

The peers half (--only peers, or part of a full run) sets sheet_query and sheet_profile beside the fastest
engines one reaches from our stack, polars (nodejs-polars) and DuckDB (@duckdb/node-api), installed in
bench/peers: a group-by sum with 8 groups and with 100,000 groups, a filter with a count, and the profile,
over CSVs of 1M and 10M rows (--peer-rows), each engine's start-up (the same work on a 10-row file) taken
off, on one core and on two (--pins, default taskset -c 6 and -c 6,7), in --rounds interleaved rounds; the
sums and counts of every engine must agree. --ops keeps some of the works (groupby, groupby_many, filter_count,
profile).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

REGIONS = ["North", "South", "East", "West", "Central", "Coast", "Hills", "Islands"]
STATUS = ["open", "closed", "pending"]
HEADER = ["id", "region", "product", "amount", "date", "note", "qty", "price", "status", "code"]
MIB = 1024 * 1024


def row(i):
    # The same values bench/xlsxwriter_anchor.c writes.
    x = (i * 2654435761) & 0xFFFFFFFF
    return [
        str(i),
        REGIONS[(x >> 16) % 8],
        "P%u" % ((x >> 20) % 50),
        "%u.%02u" % ((x >> 8) % 1000, x % 100),
        "2024-%02u-%02u" % (1 + (x >> 4) % 12, 1 + (x >> 12) % 28),
        "note %u" % (x % 5000),
        str((x >> 3) % 100),
        "%u.%02u" % ((x >> 10) % 200, (x >> 2) % 100),
        STATUS[(x >> 5) % 3],
        "C%05u" % (x % 100000),
    ]


def run(argv, stdin_path=None, must_fail=False):
    """Seconds from start to exit and peak resident MiB of one process."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if stdin_path:
        stdin.close()
    if (proc.returncode != 0) != must_fail:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err[-2000:]}")
    return elapsed, usage.ru_maxrss / 1024


def median_run(argv, runs, stdin_path=None):
    results = [run(argv, stdin_path) for _ in range(runs)]
    return statistics.median(t for t, _ in results), statistics.median(m for _, m in results)


def invoke(bin_dir, name, call_path, runs):
    return median_run([os.path.join(bin_dir, "varnok-invoke"), name, "-"], runs, call_path)


def write_call(path, out, rows, refused=False):
    # A refused call carries a bad cell reference: it is decoded in full, then answers before writing anything.
    with open(path, "w") as f:
        f.write('{%s"mode":"new","path":%s,"rows":[' % ('"cells":[{"ref":"A0","value":""}],' if refused else "",
                                                       json.dumps(out)))
        f.write(json.dumps(HEADER, separators=(",", ":")))
        for i in range(rows):
            f.write(",")
            f.write(json.dumps(row(i), separators=(",", ":")))
        f.write("]}")
    return os.path.getsize(path)


def write_csv(path, rows):
    if os.path.exists(path):
        return
    with open(path + ".tmp", "w") as f:
        f.write(",".join(HEADER) + "\n")
        for i in range(rows):
            f.write(",".join(row(i)) + "\n")
    os.replace(path + ".tmp", path)


PY = "/usr/bin/python3"

CSV_QUERY = """
import csv, sys
sums = {}
with open(sys.argv[1], newline="") as f:
    r = csv.reader(f); h = next(r); a = h.index("amount"); g = h.index("region")
    for rec in r:
        try: v = float(rec[a])
        except ValueError: continue
        if v > 500: sums[rec[g]] = sums.get(rec[g], 0) + v
"""

CSV_PROFILE = """
import csv, sys
with open(sys.argv[1], newline="") as f:
    r = csv.reader(f); h = next(r)
    cols = [dict(distinct=set(), freq={}, n=0, nulls=0, nums=0, s=0.0, lo=None, hi=None) for _ in h]
    for rec in r:
        for c, v in zip(cols, rec):
            if not v.strip(): c["nulls"] += 1; continue
            c["n"] += 1
            if len(c["distinct"]) < 50000: c["distinct"].add(v)
            try:
                x = float(v); c["nums"] += 1; c["s"] += x
                c["lo"] = x if c["lo"] is None else min(c["lo"], x); c["hi"] = x if c["hi"] is None else max(c["hi"], x)
            except ValueError:
                c["freq"][v] = c["freq"].get(v, 0) + 1
    for c in cols: sorted(c["freq"].items(), key=lambda kv: (-kv[1], kv[0]))[:5]
"""

PANDAS_CSV_QUERY = """
import sys, pandas as pd
df = pd.read_csv(sys.argv[1], dtype=str, keep_default_na=False)
amount = pd.to_numeric(df["amount"], errors="coerce"); m = amount > 500
amount[m].groupby(df["region"][m]).sum()
"""

# The head an agent reads first: the first rows and the sheet's size, as openpyxl gives them from the file.
HEAD_ROWS = 101
OPENPYXL_HEAD = """
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
total = ws.max_row
rows = [list(r) for r in ws.iter_rows(max_row=101, values_only=True)]
"""

OPENPYXL_QUERY = """
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
rows = ws.iter_rows(values_only=True); h = list(next(rows)); a = h.index("amount"); g = h.index("region")
sums = {}
for rec in rows:
    v = rec[a]
    if isinstance(v, (int, float)) and v > 500: sums[rec[g]] = sums.get(rec[g], 0) + v
"""

OPENPYXL_PROFILE = """
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
rows = ws.iter_rows(values_only=True); h = list(next(rows))
cols = [dict(distinct=set(), freq={}, n=0, nulls=0, nums=0, s=0.0) for _ in h]
for rec in rows:
    for c, v in zip(cols, rec):
        if v is None or (isinstance(v, str) and not v.strip()): c["nulls"] += 1; continue
        c["n"] += 1
        if len(c["distinct"]) < 50000: c["distinct"].add(v)
        if isinstance(v, (int, float)): c["nums"] += 1; c["s"] += v
        else: c["freq"][v] = c["freq"].get(v, 0) + 1
"""

PANDAS_XLSX_QUERY = """
import sys, pandas as pd
df = pd.read_excel(sys.argv[1], dtype=str)
amount = pd.to_numeric(df["amount"], errors="coerce"); m = amount > 500
amount[m].groupby(df["region"][m]).sum()
"""


def label(n):
    return f"{n // 1_000_000}M" if n >= 1_000_000 else f"{n // 1000}k"


def main():
    ap = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--bin", default=os.path.join(here, "..", "build", "app", "bin"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", choices=["write", "read", "edit", "peers"], help="run one part")
    ap.add_argument("--rounds", type=int, default=5, help="interleaved rounds of the peers half")
    ap.add_argument("--peer-rows", default="1000000,10000000", help="CSV sizes of the peers half")
    ap.add_argument("--pins", default="6/6,7", help="the cores of the peers half, one set per figure, split by /")
    ap.add_argument("--ops", default=",".join(op for op, _, _ in PEER_OPS),
                    help="the works of the peers half, split by commas")
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin)
    anchor = os.path.join(bin_dir, "bench_xlsxwriter_anchor")
    for exe in (os.path.join(bin_dir, "varnok-invoke"),) + (() if args.only == "peers" else (anchor,)):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} is missing: build it first (scripts/build varnok-invoke bench_xlsxwriter_anchor)")
    work = os.environ.get("VARNOK_BENCH_DIR", "/tmp/varnok-bench-side")
    os.makedirs(work, exist_ok=True)
    runs = args.runs
    write_sizes = [10_000, 100_000] + ([] if args.quick else [1_000_000])
    read_sizes = [100_000] + ([] if args.quick else [1_000_000])
    edit_sizes = list(read_sizes)
    if args.only == "peers":
        peers(bin_dir, work, args.rounds, [int(x) for x in args.peer_rows.split(",")], args.pins.split("/"),
              args.ops.split(","))
        return
    if args.only == "write":
        read_sizes = edit_sizes = []
    elif args.only == "read":
        write_sizes = edit_sizes = []
    elif args.only == "edit":
        write_sizes = read_sizes = []

    print(f"{'work':<34} {'rows':>5} {'varnok s':>9} {'MiB':>7} {'anchor':<22} {'s':>8} {'MiB':>7} "
          f"{'time x':>7} {'mem x':>6}  note")

    def line(work_name, n, ours, anchor_name, theirs, note=""):
        t, m = ours
        at, am = theirs
        print(f"{work_name:<34} {label(n):>5} {t:9.2f} {m:7.0f} {anchor_name:<22} {at:8.2f} {am:7.0f} "
              f"{t / at:7.2f} {m / am:6.1f}  {note}", flush=True)

    xlsx_inputs = {}
    for n in write_sizes:
        call = os.path.join(work, f"write_{label(n)}.json")
        out = os.path.join(work, f"varnok_{label(n)}.xlsx")
        size = write_call(call, out, n)
        ours = invoke(bin_dir, "sheet_write", call, runs)
        refused = os.path.join(work, f"refused_{label(n)}.json")
        write_call(refused, out, n, refused=True)
        decoded = run([os.path.join(bin_dir, "varnok-invoke"), "sheet_write", "-"], refused, must_fail=True)[1]
        os.remove(refused)
        limit = 4 * size / MIB + 64
        note = (f"JSON {size / MIB:.1f} MiB, limit {limit:.0f} MiB ({'within' if ours[1] <= limit else 'OVER'}); "
                f"the call decoded but refused peaks at {decoded:.0f} MiB, so writing adds {ours[1] - decoded:.0f}")
        anchor_runs = runs if n < 1_000_000 else max(1, runs // 2)
        default_out = os.path.join(work, f"xlsxwriter_{label(n)}.xlsx")
        theirs = median_run([anchor, str(n), "default", default_out], anchor_runs)
        line("sheet_write xlsx", n, ours, "libxlsxwriter default", theirs, note)
        theirs = median_run([anchor, str(n), "constant", os.path.join(work, f"xlsxwriter_c_{label(n)}.xlsx")],
                            anchor_runs)
        line("sheet_write xlsx", n, ours, "libxlsxwriter constant", theirs)
        os.remove(call)
        xlsx_inputs[n] = default_out

    for n in read_sizes:
        csv_path = os.path.join(work, f"rows_{label(n)}.csv")
        write_csv(csv_path, n)
        if n not in xlsx_inputs:
            xlsx_inputs[n] = os.path.join(work, f"xlsxwriter_{label(n)}.xlsx")
            run([anchor, str(n), "default", xlsx_inputs[n]])
        slow = 1 if n >= 1_000_000 else runs
        query = {"filter": {"conditions": [{"column": "amount", "op": ">", "value": 500}]},
                 "group_by": ["region"], "aggregate": [{"op": "sum", "column": "amount"}]}
        for kind, path in (("csv", csv_path), ("xlsx", xlsx_inputs[n])):
            qcall = os.path.join(work, f"query_{kind}.json")
            with open(qcall, "w") as f:
                json.dump({"path": path, "query": query}, f)
            pcall = os.path.join(work, f"profile_{kind}.json")
            with open(pcall, "w") as f:
                json.dump({"path": path}, f)
            q = invoke(bin_dir, "sheet_query", qcall, runs)
            p = invoke(bin_dir, "sheet_profile", pcall, runs)
            if kind == "csv":
                speed = f"{os.path.getsize(path) / MIB / q[0]:.0f} MiB/s whole process, {os.path.getsize(path) / MIB:.0f} MiB file"
                line("sheet_query csv", n, q, "python csv module", median_run([PY, "-c", CSV_QUERY, path], slow),
                     speed)
                line("sheet_query csv", n, q, "pandas read_csv", median_run([PY, "-c", PANDAS_CSV_QUERY, path], slow))
                line("sheet_profile csv", n, p, "python csv module",
                     median_run([PY, "-c", CSV_PROFILE, path], slow))
            else:
                hcall = os.path.join(work, "head_xlsx.json")
                with open(hcall, "w") as f:
                    json.dump({"path": path, "maxRows": HEAD_ROWS}, f)
                line(f"sheet_read xlsx, {HEAD_ROWS} rows", n, invoke(bin_dir, "sheet_read", hcall, runs),
                     "openpyxl read-only", median_run([PY, "-c", OPENPYXL_HEAD, path], runs))
                os.remove(hcall)
                line("sheet_query xlsx", n, q, "openpyxl read-only", median_run([PY, "-c", OPENPYXL_QUERY, path], 1))
                if n < 1_000_000:
                    line("sheet_query xlsx", n, q, "pandas read_excel",
                         median_run([PY, "-c", PANDAS_XLSX_QUERY, path], 1))
                line("sheet_profile xlsx", n, p, "openpyxl read-only",
                     median_run([PY, "-c", OPENPYXL_PROFILE, path], 1))
            os.remove(qcall)
            os.remove(pcall)

    for n in edit_sizes:
        base = xlsx_inputs.get(n) or os.path.join(work, f"xlsxwriter_{label(n)}.xlsx")
        if not os.path.exists(base):
            run([anchor, str(n), "default", base])
        target = os.path.join(work, f"edit_{label(n)}.xlsx")
        cases = (
            ("sheet_write append 10k xlsx", {"startCell": f"A{n + 2}", "rows": [row(i) for i in range(10_000)]},
             f"ws = wb.worksheets[0]\nfor r in ROWS: ws.append(r)"),
            ("sheet_write 3 cells xlsx",
             {"cells": [{"ref": "B100", "value": "x"}, {"ref": f"C{n // 2}", "value": "2024-01-01"},
                        {"ref": "K10", "value": "=A1"}]},
             "ws = wb.worksheets[0]\nws['B100'] = 'x'\nws['C%d'] = 'x'\nws['K10'] = '=A1'" % (n // 2)),
        )
        for work_name, extra, change in cases:
            call = os.path.join(work, "edit_call.json")
            with open(call, "w") as f:
                json.dump({"path": target, **extra}, f)
            size = os.path.getsize(call)
            results = []
            for _ in range(runs):
                shutil.copyfile(base, target)
                results.append(run([os.path.join(bin_dir, "varnok-invoke"), "sheet_write", "-"], call))
            ours = (statistics.median(t for t, _ in results), statistics.median(m for _, m in results))
            limit = 4 * size / MIB + 64
            note = (f"into a {os.path.getsize(base) / MIB:.0f} MiB workbook; JSON {size / MIB:.1f} MiB, limit "
                    f"{limit:.0f} MiB ({'within' if ours[1] <= limit else 'OVER'})")
            if n < 1_000_000:
                script = ("import json, sys, openpyxl\nROWS = json.load(open(sys.argv[2])).get('rows', [])\n"
                          "wb = openpyxl.load_workbook(sys.argv[1])\n" + change + "\nwb.save(sys.argv[1])\n")
                shutil.copyfile(base, target)
                line(work_name, n, ours, "openpyxl load+save", median_run([PY, "-c", script, target, call], 1), note)
            else:
                t, m = ours
                print(f"{work_name:<34} {label(n):>5} {t:9.2f} {m:7.0f} {'(no anchor at 1M)':<22} {'':>8} {'':>7} "
                      f"{'':>7} {'':>6}  {note}", flush=True)
            os.remove(call)
        os.remove(target)

    if not args.only and not args.quick:
        peers(bin_dir, work, args.rounds, [int(x) for x in args.peer_rows.split(",")], args.pins.split("/"),
              args.ops.split(","))


def captured(argv, stdin_path=None):
    with open(stdin_path or os.devnull, "rb") as stdin:
        proc = subprocess.run(argv, stdin=stdin, capture_output=True)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[-2000:]}")
    return proc.stdout.decode()


PEER_OPS = (
    ("groupby", "group-by sum, 8 groups", {"group_by": ["region"], "aggregate": [{"op": "sum", "column": "amount"}]}),
    ("groupby_many", "group-by sum, 100k groups",
     {"group_by": ["code"], "aggregate": [{"op": "sum", "column": "amount"}]}),
    ("filter_count", "filter amount > 500, count",
     {"filter": {"conditions": [{"column": "amount", "op": ">", "value": 500}]}, "aggregate": [{"op": "count"}]}),
    ("profile", "profile (peers: describe/SUMMARIZE)", None),
)


def peers(bin_dir, work, rounds, sizes=(1_000_000, 10_000_000), pins=("6", "6,7"), ops=None):
    here = os.path.dirname(os.path.abspath(__file__))
    peers_dir = os.path.join(here, "peers")
    if not os.path.isdir(os.path.join(peers_dir, "node_modules")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=peers_dir, check=True,
                       stdout=subprocess.DEVNULL)
    small = os.path.join(work, "rows_10.csv")
    write_csv(small, 10)
    invoke_bin = os.path.join(bin_dir, "varnok-invoke")
    run_mjs = os.path.join(peers_dir, "run.mjs")
    engines = ("varnok", "polars", "duckdb")

    def call_file(op, body, path):
        name = os.path.join(work, f"peer_{op}_{os.path.basename(path)}.json")
        with open(name, "w") as f:
            json.dump({"path": path, **({"query": body} if body else {})}, f)
        return name

    def argv_of(engine, op, body, path, pin):
        prefix = ["taskset", "-c", pin]
        if engine == "varnok":
            return (prefix + [invoke_bin, "sheet_profile" if op == "profile" else "sheet_query", "-"],
                    call_file(op, body, path))
        return prefix + ["node", run_mjs, engine, op, path], None

    def answer(engine, op, body, path, pin):
        argv, stdin = argv_of(engine, op, body, path, pin)
        out = json.loads(captured(argv, stdin))
        if engine != "varnok":
            return out
        out = json.loads(out) if isinstance(out, str) else out
        if op == "filter_count":
            return {"count": out["aggregates"]["count"]}
        by = body["group_by"][0]
        return {g["key"][by]: g["aggregates"]["sum_amount"] for g in out["groups"]}

    # Peak memory and processor time come from /usr/bin/time, a small process of its own: a child forked from
    # this one carries this one's peak across exec, and this one grows with the answers it checks.
    stats_path = os.path.join(work, "peer_stats.txt")

    def measured(argv, stdin_path):
        t, _ = run(["/usr/bin/time", "-f", "%M %U %S", "-o", stats_path] + argv, stdin_path)
        with open(stats_path) as f:
            kib, user, system = f.read().split()[-3:]
        return t, int(kib) / 1024, float(user) + float(system)

    def agree(a, b):
        return a.keys() == b.keys() and all(abs(a[k] - b[k]) <= 1e-9 * max(1.0, abs(a[k])) for k in a)

    print(f"\nSeconds, medians of {rounds} interleaved rounds (each engine in turn, the same pinned cores); "
          f"scan = whole process - the same work on a 10-row file; cpu = user + system of the whole process; "
          f"ratio = our scan / the peer's (below 1: ours is faster)")
    print(f"{'work':<36} {'rows':>4} {'cores':>5} {'engine':<7} {'process':>8} {'start-up':>8} {'scan':>7} "
          f"{'cpu s':>7} {'MiB':>6} {'ours/peer':>9}")
    for n in sizes:
        big = os.path.join(work, f"rows_{label(n)}.csv")
        write_csv(big, n)
        for op, work_name, body in PEER_OPS:
            if ops and op not in ops:
                continue
            for pin in pins:
                cores = len(pin.split(","))
                if op != "profile":
                    answers = {e: answer(e, op, body, big, pin) for e in engines}
                    for e in engines[1:]:
                        if not agree(answers["varnok"], answers[e]):
                            sys.exit(f"{e} answers {work_name} differently on {pin}")
                whole = {e: [] for e in engines}
                start = {e: [] for e in engines}
                for _ in range(rounds):
                    for e in engines:
                        argv, stdin = argv_of(e, op, body, big, pin)
                        whole[e].append(measured(argv, stdin))
                        argv, stdin = argv_of(e, op, body, small, pin)
                        start[e].append(measured(argv, stdin)[0])
                scans = {}
                for e in engines:
                    w = statistics.median(t for t, _, _ in whole[e])
                    st = statistics.median(start[e])
                    scans[e] = w - st
                    mem = statistics.median(m for _, m, _ in whole[e])
                    cpu = statistics.median(c for _, _, c in whole[e])
                    ratio = "" if e == "varnok" else f"{scans['varnok'] / scans[e]:9.2f}"
                    print(f"{work_name:<36} {label(n):>4} {cores:>5} {e:<7} {w:8.3f} {st:8.3f} {scans[e]:7.3f} "
                          f"{cpu:7.3f} {mem:6.0f} {ratio}", flush=True)
    print("the same sums and counts from all three engines, at every size and core count")
    for name in os.listdir(work):
        if name.startswith("peer_") and (name.endswith(".json") or name.endswith(".txt")):
            os.remove(os.path.join(work, name))


if __name__ == "__main__":
    main()
