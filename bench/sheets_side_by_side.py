#!/usr/bin/python3
"""Side-by-side figures of the spreadsheet engine against libxlsxwriter, pandas and openpyxl, in one run.

Each figure is a whole process (varnok-invoke for our commands), timed from start to exit, with its peak
resident memory; medians of several runs. Rows have ten columns (numbers, texts, a date).

  scripts/build varnok-invoke bench_xlsxwriter_anchor
  /usr/bin/python3 bench/sheets_side_by_side.py [--bin build/app/bin] [--runs 3] [--quick] [--only write|read|edit]

The edit half writes into an existing workbook (libxlsxwriter's, with shared strings) of 100k or 1M rows:
10k rows appended at its end, and three single cells in the middle; the anchor is openpyxl loading, changing
and saving the workbook (100k only: at 1M it needs minutes and gigabytes).

--quick stops at 100k rows. Files go to $VARNOK_BENCH_DIR (default /tmp/varnok-bench-side).

The peers half (--only peers, or part of a full run) sets sheet_query and sheet_profile beside the fastest
engines one reaches from our stack, polars (nodejs-polars) and DuckDB (@duckdb/node-api), installed in
bench/peers: a group-by sum over the 1M-row CSV, each engine's start-up (the same work on a 10-row file)
taken off, on one core (taskset -c 2) and on six (taskset -c 2-7); the sums of every engine must agree.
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
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin)
    anchor = os.path.join(bin_dir, "bench_xlsxwriter_anchor")
    for exe in (os.path.join(bin_dir, "varnok-invoke"), anchor):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} is missing: build it first (scripts/build varnok-invoke bench_xlsxwriter_anchor)")
    work = os.environ.get("VARNOK_BENCH_DIR", "/tmp/varnok-bench-side")
    os.makedirs(work, exist_ok=True)
    runs = args.runs
    write_sizes = [10_000, 100_000] + ([] if args.quick else [1_000_000])
    read_sizes = [100_000] + ([] if args.quick else [1_000_000])
    edit_sizes = list(read_sizes)
    if args.only == "peers":
        peers(bin_dir, work, runs)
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
        peers(bin_dir, work, runs)


def captured(argv, stdin_path=None):
    with open(stdin_path or os.devnull, "rb") as stdin:
        proc = subprocess.run(argv, stdin=stdin, capture_output=True)
    if proc.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[-2000:]}")
    return proc.stdout.decode()


def peers(bin_dir, work, runs):
    here = os.path.dirname(os.path.abspath(__file__))
    peers_dir = os.path.join(here, "peers")
    if not os.path.isdir(os.path.join(peers_dir, "node_modules")):
        subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=peers_dir, check=True,
                       stdout=subprocess.DEVNULL)
    big = os.path.join(work, "rows_1M.csv")
    write_csv(big, 1_000_000)
    small = os.path.join(work, "rows_10.csv")
    write_csv(small, 10)
    invoke_bin = os.path.join(bin_dir, "varnok-invoke")
    run_mjs = os.path.join(peers_dir, "run.mjs")
    calls = {}
    for size, path in (("big", big), ("small", small)):
        for op, body in (("groupby", {"path": path, "query": {"group_by": ["region"],
                                                             "aggregate": [{"op": "sum", "column": "amount"}]}}),
                         ("profile", {"path": path})):
            calls[(op, size)] = os.path.join(work, f"peer_{op}_{size}.json")
            with open(calls[(op, size)], "w") as f:
                json.dump(body, f)

    def argv_of(engine, op, size, cores):
        prefix = ["taskset", "-c", cores]
        if engine == "varnok":
            return prefix + [invoke_bin, "sheet_query" if op == "groupby" else "sheet_profile", "-"], calls[(op, size)]
        return prefix + ["node", run_mjs, engine, op, big if size == "big" else small], None

    def sums(engine, cores):
        argv, stdin = argv_of(engine, "groupby", "big", cores)
        out = json.loads(captured(argv, stdin))
        if engine == "varnok":
            out = json.loads(out) if isinstance(out, str) else out
            return {g["key"]["region"]: g["aggregates"]["sum_amount"] for g in out["groups"]}
        return out

    print(f"\n{os.path.getsize(big) / MIB:.0f} MiB, 1M-row CSV; seconds, medians of {runs} runs; "
          f"scan = whole process - the same work on a 10-row file")
    print(f"{'work':<28} {'cores':>5} {'engine':<8} {'process':>8} {'start-up':>9} {'scan':>7} {'scan x ours':>12}")
    engines = ("varnok", "polars", "duckdb")
    for op, work_name in (("groupby", "group-by sum"), ("profile", "profile (peers: describe/SUMMARIZE)")):
        for cores, label_cores in (("2", "1"), ("2-7", "6")):
            if op == "groupby":
                answers = {e: sums(e, cores) for e in engines}
                for e in engines[1:]:
                    a, b = answers["varnok"], answers[e]
                    same = a.keys() == b.keys() and all(abs(a[k] - b[k]) <= 1e-9 * max(1.0, abs(a[k])) for k in a)
                    if not same:
                        sys.exit(f"{e} answers differently on {label_cores} core(s): {b} against ours {a}")
            ours = None
            for e in engines:
                argv, stdin = argv_of(e, op, "big", cores)
                whole = median_run(argv, runs, stdin)[0]
                argv, stdin = argv_of(e, op, "small", cores)
                start = median_run(argv, runs, stdin)[0]
                scan = whole - start
                ours = scan if e == "varnok" else ours
                print(f"{work_name:<28} {label_cores:>5} {e:<8} {whole:8.3f} {start:9.3f} {scan:7.3f} "
                      f"{scan / ours:12.2f}", flush=True)
    print("same sums from all three engines on both core counts")
    for path in calls.values():
        os.remove(path)


if __name__ == "__main__":
    main()
