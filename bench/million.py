#!/usr/bin/env python3
"""Takes one table of ROWS x COLS number cells (10^6 by default) through the
vxml command end to end and prints the time and peak memory of each step.

Not part of the test command: it writes about 350 MB of scratch files and
takes a minute or more. Run it from the repository root after a build:

    python3 bench/million.py [--rows 1000] [--cols 1000] [--vxml build/bin/vxml] [--keep DIR]
                             [--only run,render,html,fast,export]

Steps: `vxml run` of a scenario holding the table (load, generate, record),
`vxml render` of that recording, `vxml run` of the same scenario with an HTML
export at the end, and the same table as a fast table: `vxml run`, `vxml dump`,
`vxml render` and `vxml export` (to a workbook and to text) of its recording,
read from the table's stream; then `vxml export` of the plain table's
recording (where the table is a lightweight description with its data
stream) to a workbook, to text, to PDF and to HTML (the text and PDF exports cut the
table at 500,000 cells, the workbook at 2,000,000). When the Google Benchmark programs are
built (-DVX_BENCH=ON), the library generator's own figures for a dense
1000 x 1000 table are printed beside them as the reference.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def write_scenario(path, rows, cols, fast, export_to):
    head = {
        "description": "%d x %d number cells in one table" % (rows, cols),
        "host": {"clock": 1709769600.0, "timeZone": "UTC", "localeName": "en_US.UTF-8"},
        "factory": "capture",
    }
    table_head = {
        "label": "Big Table", "templateName": "Report", "title": "Big Table", "tableId": 7001,
        "fastTable": fast,
        "dimensions": [
            {"label": "Row", "categories": [{"label": "r%d" % i, "key": i} for i in range(rows)]},
            {"label": "Column", "categories": [{"label": "c%d" % j, "key": j} for j in range(cols)]},
        ],
        "rows": [0], "columns": [1], "layers": [],
    }
    with open(path, "w") as f:
        f.write(json.dumps(head)[:-1])
        f.write(', "calls": [{"op": "addProcedure", "procedure": {"name": "BIG", "label": "Big"}},\n')
        f.write('{"op": "addPivotTable", "table": ' + json.dumps(table_head)[:-1] + ', "cells": [\n')
        fmt = '{"type": 5, "width": 10, "decimals": 2}'
        first = True
        for i in range(rows):
            parts = []
            for j in range(cols):
                v = ((i * 7919 + j * 104729) % 1000003) / 100.0
                parts.append('{"at": [%d, %d], "cell": {"kind": "number", "value": %s, "format": %s}}'
                             % (i, j, repr(v), fmt))
            f.write(("" if first else ",\n") + ",\n".join(parts))
            first = False
        f.write("]}},\n")
        f.write('{"op": "EndProcedure"}')
        if export_to:
            f.write(',\n{"op": "setOutputFormat", "value": 2},\n{"op": "setFileName", "value": %s},\n'
                    '{"op": "Export"}' % json.dumps(export_to))
        f.write("]}\n")


def timed(cmd, stdout=subprocess.DEVNULL):
    """Runs cmd under /usr/bin/time -v; returns (seconds, peak bytes, exit status)."""
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=stdout, stderr=subprocess.PIPE, text=True)
    timed.out = p.stdout or ""
    err = p.stderr
    secs = peak = None
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", err)
    if m:
        secs = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    cpu = 0.0
    for what in ("User", "System"):
        m = re.search(what + r" time \(seconds\): ([\d.]+)", err)
        if m:
            cpu += float(m.group(1))
    timed.cpu = cpu
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
    if m:
        peak = int(m.group(1)) * 1024
    if p.returncode != 0:
        sys.stderr.write("%s exited %d:\n%s\n" % (" ".join(cmd), p.returncode, err[-2000:]))
    return secs, peak, p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--cols", type=int, default=1000)
    ap.add_argument("--vxml", default="build/bin/vxml")
    ap.add_argument("--bench", default="build/bin/bench_generator")
    ap.add_argument("--keep", help="keep the scratch files in this folder")
    ap.add_argument("--only", help="comma-separated groups of steps to take: run, render, html, fast, export "
                    "(render and export need run's recording)")
    a = ap.parse_args()
    vxml = os.path.abspath(a.vxml)
    work = a.keep or tempfile.mkdtemp(prefix="vxml-million-")
    os.makedirs(work, exist_ok=True)
    cells = a.rows * a.cols
    j = lambda n: os.path.join(work, n)
    only = set(a.only.split(",")) if a.only else None
    if only and ("export" in only or "render" in only):
        only.add("run")
    wanted = lambda group: not only or group in only
    if wanted("run"):
        write_scenario(j("plain.json"), a.rows, a.cols, False, None)
    if wanted("html"):
        write_scenario(j("export.json"), a.rows, a.cols, False, j("export.html"))
    if wanted("fast"):
        write_scenario(j("fast.json"), a.rows, a.cols, True, None)
    some = next(j(n) for n in ("plain.json", "export.json", "fast.json") if os.path.exists(j(n)))
    print("%d cells; scenario %.0f MB; scratch in %s" % (cells, os.path.getsize(some) / 1e6, work))

    for name, record in (("xlsx", '"xlsx": {"optionPresent": true, "documentFile": %s}' % json.dumps(j("out.xlsx"))),
                         ("text", '"text": {"optionPresent": true, "documentFile": %s}' % json.dumps(j("out.txt"))),
                         ("pdf", '"pdf": {"optionPresent": true, "documentFile": %s}' % json.dumps(j("out.pdf"))),
                         ("html", '"html": {"optionPresent": true, "documentFile": %s}' % json.dumps(j("out.html"))),
                         ("fast-xlsx", '"xlsx": {"optionPresent": true, "documentFile": %s}'
                          % json.dumps(j("fast.xlsx"))),
                         ("fast-text", '"text": {"optionPresent": true, "documentFile": %s}'
                          % json.dumps(j("fast.txt")))):
        with open(j("export-%s.json" % name), "w") as f:
            f.write("{" + record + "}\n")
    steps = [
        ("run", "run (load, generate, record)", [vxml, "run", j("plain.json"), "--recording", j("plain.rec")],
         None),
        ("render", "render of that recording", [vxml, "render", j("plain.rec"), "-o", j("plain.html")],
         j("plain.html")),
        ("html", "run with an HTML Export", [vxml, "run", j("export.json")], j("export.html")),
        ("fast", "fast table: run", [vxml, "run", j("fast.json"), "--recording", j("fast.rec")], None),
        ("fast", "fast table: dump", [vxml, "dump", j("fast.rec")], None),
        ("fast", "fast table: render", [vxml, "render", j("fast.rec"), "-o", j("fast.html")], j("fast.html")),
        ("fast", "fast table: export to xlsx", [vxml, "export", j("fast.rec"), j("export-fast-xlsx.json")],
         j("fast.xlsx")),
        ("fast", "fast table: export to text", [vxml, "export", j("fast.rec"), j("export-fast-text.json")],
         j("fast.txt")),
        ("export", "HTML export of the recording", [vxml, "export", j("plain.rec"), j("export-html.json")],
         j("out.html")),
        ("export", "export of the recording to xlsx", [vxml, "export", j("plain.rec"), j("export-xlsx.json")],
         j("out.xlsx")),
        ("export", "export of the recording to text", [vxml, "export", j("plain.rec"), j("export-text.json")],
         j("out.txt")),
        ("export", "export of the recording to PDF", [vxml, "export", j("plain.rec"), j("export-pdf.json")],
         j("out.pdf")),
    ]
    steps = [s[1:] for s in steps if wanted(s[0])]
    rows = []
    if os.path.exists(a.bench) and not only:
        secs, peak, rc = timed([a.bench, "--benchmark_filter=BM_Generator/2$"], stdout=subprocess.PIPE)
        rows.append(("generator program (reference; all iterations)", secs, timed.cpu, peak, rc, None))
        for line in timed.out.splitlines():
            if line.startswith("BM_Generator/2"):
                print("generator's own figure per table: " + " ".join(line.split()))
    for name, cmd, out in steps:
        secs, peak, rc = timed(cmd)
        size = os.path.getsize(out) if out and os.path.exists(out) else None
        rows.append((name, secs, timed.cpu, peak, rc, size))
    # On a shared machine the wall time waits for other work; the CPU time (user + system) does not.
    print("%-46s %8s %8s %10s %9s %11s %s" % ("step", "wall s", "cpu s", "peak MB", "B/cell", "cpu us/cell",
                                              "output"))
    for name, secs, cpu, peak, rc, size in rows:
        print("%-46s %8.2f %8.2f %10.1f %9.0f %11.2f %s%s" % (
            name, secs or 0, cpu, (peak or 0) / 1e6, (peak or 0) / cells, cpu * 1e6 / cells,
            "%.1f MB" % (size / 1e6) if size is not None else "",
            "" if rc == 0 else " (exit %d)" % rc))
    if not a.keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
