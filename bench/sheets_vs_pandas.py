#!/usr/bin/python3
"""pandas' figures for the work bench_sheets_read does, on the files it leaves behind.

Run bench_sheets_read first, then: /usr/bin/python3 bench/sheets_vs_pandas.py [folder]
(the folder defaults to $VARNOK_BENCH_DIR or /tmp/varnok-bench-sheets).
"""
import os
import resource
import sys
import time

import pandas as pd


def timed(label, fn, repeat=3):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        elapsed = (time.perf_counter() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    print(f"{label:<28} {best:10.1f} ms (best of {repeat})")


def query(df):
    # Same as the bench's query: amount > 500, grouped by region, sum of amount.
    amount = pd.to_numeric(df["amount"], errors="coerce")
    return amount[amount > 500].groupby(df["region"][amount > 500]).sum()


def profile(df):
    # The nearest pandas equivalent of sheet_profile: types, nulls, distinct counts, numeric summary, top values.
    out = {}
    for name in df.columns:
        col = df[name]
        numbers = pd.to_numeric(col, errors="coerce")
        out[name] = (
            col.isna().sum(),
            col.nunique(),
            numbers.min(),
            numbers.max(),
            numbers.mean(),
            numbers.sum(),
            col.value_counts().head(5),
            df.head(10),
            df.sample(n=min(10, len(df)), random_state=1),
        )
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VARNOK_BENCH_DIR", "/tmp/varnok-bench-sheets")
    csv = os.path.join(folder, "rows_1m.csv")
    xlsx = os.path.join(folder, "rows_200k.xlsx")
    for path in (csv, xlsx):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: run bench_sheets_read first")
    print(f"pandas {pd.__version__}")

    timed("csv read (all rows)", lambda: pd.read_csv(csv, dtype=str, keep_default_na=False))
    timed("csv query", lambda: query(pd.read_csv(csv, dtype=str, keep_default_na=False)))
    timed("csv profile", lambda: profile(pd.read_csv(csv, dtype=str, keep_default_na=False)))
    timed("xlsx read (all rows)", lambda: pd.read_excel(xlsx, dtype=str), repeat=1)
    timed("xlsx query", lambda: query(pd.read_excel(xlsx, dtype=str)), repeat=1)
    timed("xlsx profile", lambda: profile(pd.read_excel(xlsx, dtype=str)), repeat=1)
    print(f"peak memory {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
