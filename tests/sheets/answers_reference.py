#!/usr/bin/env python3
"""Writes realistic delimited files into OUTDIR and, for each query the test asks, the answer computed
exactly here with Python's decimal module (never from the reader under test). Prints the cases as JSON."""
import datetime as dt
import json
import random
import sys
from decimal import Decimal, getcontext

getcontext().prec = 60
out = sys.argv[1]
rng = random.Random(87)
cases = []


def amount(rng, digits, places):
    whole = rng.randrange(10 ** (digits - 1) if digits > 1 else 0, 10 ** digits)
    frac = rng.randrange(10 ** places) if places else 0
    return Decimal(whole) + (Decimal(frac) / Decimal(10 ** places) if places else 0)


def group_text(d, places, group, mark):
    """A non-negative decimal written with thousands groups and a decimal mark."""
    q = f"{d:.{places}f}"
    whole, _, frac = q.partition(".")
    parts = []
    while len(whole) > 3:
        parts.insert(0, whole[-3:])
        whole = whole[:-3]
    parts.insert(0, whole)
    text = group.join(parts)
    return text + (mark + frac if places else "")


def add(file, query, expect, note="", delimiter=","):
    cases.append({"file": file, "query": query, "expect": expect, "note": note, "delimiter": delimiter})


def aggregate_cases(file, column, values, delimiter=","):
    nums = [v for v in values if v is not None]
    s = sum(nums, Decimal(0))
    add(file, {"aggregate": [{"op": "sum", "column": column}, {"op": "avg", "column": column},
                             {"op": "min", "column": column}, {"op": "max", "column": column},
                             {"op": "count", "column": column}, {"op": "nunique", "column": column}]},
        {"sum_" + column: str(s), "avg_" + column: str(s / len(nums)), "min_" + column: str(min(nums)),
         "max_" + column: str(max(nums)), "count_" + column: len(values),
         "nunique_" + column: len(set(nums))}, delimiter=delimiter)


# A bank statement: negative amounts of 1 to 9 digits with 0 to 4 decimals, dates in each form.
day0 = dt.date(2024, 1, 1)
forms = {"iso": "%Y-%m-%d", "dotted": "%Y.%m.%d.", "german": "%d.%m.%Y", "us": "%m/%d/%Y"}
for form, fmt in forms.items():
    rows, amounts, dates, cats = [], [], [], []
    for i in range(3000):
        d = day0 + dt.timedelta(days=rng.randrange(366))
        digits, places = rng.randint(1, 9), rng.randint(0, 4)
        a = amount(rng, digits, places)
        if rng.random() < 0.6:
            a = -a
        text = f"{a:.{places}f}"
        cat = rng.choice(["Groceries", "Rent", "Salary", "Fuel", "0123", "123"])
        # One in ten dates is the 13th or later, so that a month-first column shows its order.
        rows.append(f"{d.strftime(fmt)},Payment {i % 97},{text},{cat}")
        amounts.append(Decimal(text))
        dates.append(d)
        cats.append(cat)
    file = f"bank_{form}.csv"
    with open(f"{out}/{file}", "w", newline="") as f:
        f.write("Date,Description,Amount,Category\n" + "\n".join(rows) + "\n")
    aggregate_cases(file, "Amount", amounts)
    debits = [a for a in amounts if a < 0]
    add(file, {"filter": {"conditions": [{"column": "Amount", "op": "<", "value": 0}]},
               "aggregate": [{"op": "sum", "column": "Amount"}, {"op": "count"}]},
        {"sum_Amount": str(sum(debits, Decimal(0))), "count": len(debits)})
    cut = dt.date(2024, 7, 1)
    late = [a for a, d in zip(amounts, dates) if d > cut]
    add(file, {"filter": {"conditions": [{"column": "Date", "op": ">", "value": "2024-07-01"}]},
               "aggregate": [{"op": "sum", "column": "Amount"}, {"op": "count"}]},
        {"sum_Amount": str(sum(late, Decimal(0))), "count": len(late)})
    one = dates[0]
    on_day = [a for a, d in zip(amounts, dates) if d == one]
    add(file, {"filter": {"conditions": [{"column": "Date", "op": "=", "value": one.isoformat()}]},
               "aggregate": [{"op": "count"}]}, {"count": len(on_day)})
    for code in ["0123", "123", "Groceries"]:
        add(file, {"filter": {"conditions": [{"column": "Category", "op": "=", "value": code}]},
                   "aggregate": [{"op": "count"}]}, {"count": cats.count(code)})
    groups = {}
    for a, c in zip(amounts, cats):
        groups.setdefault(c, []).append(a)
    add(file, {"group_by": ["Category"], "aggregate": [{"op": "sum", "column": "Amount"}]},
        {"groups": {c: {"sum_Amount": str(sum(v, Decimal(0))), "matched_rows": len(v)} for c, v in groups.items()}})

# Invoices: currency signs and thousands groups, a point as the decimal mark.
rows, totals = [], []
for i in range(2000):
    a = amount(rng, rng.randint(1, 7), 2)
    style = i % 4
    text = '"' + ["$" + group_text(a, 2, ",", "."), "USD " + group_text(a, 2, ",", "."),
                  group_text(a, 2, ",", ".") + " EUR", "(" + group_text(a, 2, ",", ".") + ")"][style] + '"'
    totals.append(-a if style == 3 else a)
    rows.append(f"INV-{i:05d},Customer {i % 13},{text}")
with open(f"{out}/invoices.csv", "w") as f:
    f.write("Invoice,Customer,Total\n" + "\n".join(rows) + "\n")
aggregate_cases("invoices.csv", "Total", totals)

# A comma file whose quoted amounts write decimal commas and blank groups: "1 234,50", "0,125".
rows, vals = [], []
for i in range(1500):
    a = amount(rng, rng.randint(1, 6), 3 if i % 2 else 2)
    places = 3 if i % 2 else 2
    if rng.random() < 0.5:
        a = -a
    text = ("-" if a < 0 else "") + group_text(abs(a), places, "\u00a0" if i % 3 else " ", ",")
    rows.append(f'{i},"{text}"')
    vals.append(a)
with open(f"{out}/decimal_commas.csv", "w") as f:
    f.write("Id,Value\n" + "\n".join(rows) + "\n")
aggregate_cases("decimal_commas.csv", "Value", vals)

# Sensor readings in scientific notation, down to eight decimals.
rows, readings = [], []
for i in range(1000):
    m = Decimal(rng.randrange(-99999, 99999)) / Decimal(10000)
    e = rng.randint(-8, 3)
    text = f"{m:.4f}e{e:+03d}" if i % 2 else f"{m:.4f}E{e}"
    rows.append(f"2024-03-15T10:{i // 60 % 60:02d}:{i % 60:02d}Z,S{i % 5},{text}")
    readings.append(Decimal(text.replace("E", "e")))
with open(f"{out}/sensor.csv", "w") as f:
    f.write("Time,Sensor,Reading\n" + "\n".join(rows) + "\n")
aggregate_cases("sensor.csv", "Reading", readings)

# ';' and tab exports with decimal commas: they need the delimiter found from the file.
for name, sep in [("export_semicolon.csv", ";"), ("export_tab.tsv", "\t")]:
    rows, vals = [], []
    for i in range(1200):
        a = amount(rng, rng.randint(1, 7), 2)
        if rng.random() < 0.5:
            a = -a
        text = ("-" if a < 0 else "") + group_text(abs(a), 2, ".", ",")
        d = day0 + dt.timedelta(days=i % 300)
        rows.append(sep.join([d.strftime("%Y.%m.%d."), f"Tétel {i}", text]))
        vals.append(a)
    with open(f"{out}/{name}", "w") as f:
        f.write(sep.join(["Dátum", "Közlemény", "Összeg"]) + "\n" + "\n".join(rows) + "\n")
    aggregate_cases(name, "Összeg", vals, delimiter=sep)

# Amounts of cents whose doubles do not add up to a written total (0.1 + 0.2 is 0.30000000000000004 in
# doubles), with a ';' and a tab export of the same: sums read as an author adds them up.
cents = [Decimal(rng.choice(["0.1", "0.2", "0.7", "1.1", "2.675", "-0.3", "0.01", "99.99", "-1500.25"]))
         for _ in range(997)]
for name, sep, mark in [("cents.csv", ",", "."), ("cents_semicolon.csv", ";", ","), ("cents_tab.tsv", "\t", ",")]:
    with open(f"{out}/{name}", "w") as f:
        f.write(sep.join(["Id", "Amount"]) + "\n")
        f.write("".join(f"{i}{sep}{str(c).replace('.', mark)}\n" for i, c in enumerate(cents)))
    aggregate_cases(name, "Amount", cents, delimiter=sep)
    cases.append({"file": name, "profile": "Amount", "delimiter": sep,
                  "expect": {"sum": str(sum(cents, Decimal(0)))}})
# The doubles of 0.1 and 0.2 add up to 0.30000000000000004.
with open(f"{out}/tiny.csv", "w") as f:
    f.write("Amount\n0.1\n0.2\n")
add("tiny.csv", {"aggregate": [{"op": "sum", "column": "Amount"}]}, {"sum_Amount": "0.3"})
# A value of fourteen decimals: a sum rounded to fewer would lose it.
with open(f"{out}/fine.csv", "w") as f:
    f.write("Amount\n0.5\n0.00000000000025\n")
add("fine.csv", {"aggregate": [{"op": "sum", "column": "Amount"}]}, {"sum_Amount": "0.50000000000025"})

# A title block above the header: the header the reader takes is the title line.
with open(f"{out}/titled.csv", "w") as f:
    f.write("Account statement 2024\nDate,Amount\n2024-01-02,-5.00\n")

print(json.dumps(cases))
