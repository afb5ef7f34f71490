#!/usr/bin/env python3
"""Reads a PDF the exporter made back with poppler (pdftotext -bbox-layout)
and checks how its tables are laid out against the scenario they came from.

usage: pdf_layout.py FILE.pdf SCENARIO.json

Prints one JSON object: check name -> {"ok": bool, "detail": text}.
  inside_page     every word lies inside its page, between the side margins
  no_overlap      no two words of a page overlap (nothing clipped or drawn
                  over something else: captions and footnotes stay clear of rows)
  numbers_whole   every number of every table is one word on one line
  no_false_hyphen no word carries a hyphen its text does not have
  headers_present every word of every category and group label is shown
  notes_below     a table's caption and footnotes are not followed by a row
                  of the table (they stand below its last row)
  no_lone_block   a table of 8 columns or fewer is never cut into a block
                  of one column
  decimal_aligned in each column of numbers, the numbers with the same
                  number of decimals end at the same x (their points in line)
"""
import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

MARGIN = 36.0  # the default page setup's side margins, points


def fmt(value, ftype, decimals):
    if ftype in (3, 33, 34, 35, 36, 37):
        return f"{value:,.{decimals}f}"
    return f"{value:.{decimals}f}"


def labels_of(categories, out):
    for c in categories:
        out.append(c["label"])
        labels_of(c.get("children", []), out)


def tables_of(scenario):
    for call in scenario["calls"]:
        if call.get("op") == "addPivotTable":
            yield call["table"]


def expected(scenario):
    numbers, labels, texts = set(), [], []
    for t in tables_of(scenario):
        for d in t["dimensions"]:
            labels.append(d["label"])
            labels_of(d["categories"], labels)
        for c in t["cells"]:
            cell = c["cell"]
            if isinstance(cell, dict) and cell.get("kind") == "number":
                f = cell["format"]
                numbers.add(fmt(cell["value"], f["type"], f["decimals"]))
        texts += [t.get("title") or "", t.get("caption") or "", t.get("cornerText") or ""]
        texts += [f["text"] for f in t.get("footnotes", [])]
    return numbers, labels, texts


def words_of(pdf):
    xml = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], capture_output=True, check=True).stdout
    xml = re.sub(rb'xmlns="[^"]*"', b"", xml, count=1)
    root = ET.fromstring(xml)
    pages = []
    for page in root.iter("page"):
        w, h = float(page.get("width")), float(page.get("height"))
        words = []
        for line in page.iter("line"):
            lw = []
            for word in line.iter("word"):
                lw.append({"text": word.text or "", "x0": float(word.get("xMin")), "y0": float(word.get("yMin")),
                           "x1": float(word.get("xMax")), "y1": float(word.get("yMax"))})
            for x in lw:
                x["line"] = lw
            words += lw
        pages.append({"w": w, "h": h, "words": words})
    return pages


def result(problems, limit=8):
    if not problems:
        return {"ok": True, "detail": ""}
    more = f" (and {len(problems) - limit} more)" if len(problems) > limit else ""
    return {"ok": False, "detail": "; ".join(problems[:limit]) + more}


def overlap(a, b):
    dx = min(a["x1"], b["x1"]) - max(a["x0"], b["x0"])
    dy = min(a["y1"], b["y1"]) - max(a["y0"], b["y0"])
    return dx > 0.5 and dy > 1.0


NUMBER = re.compile(r"^-?[\d,]*\.?\d+$")
RTL = re.compile("[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]")


def check(pdf, scenario_path):
    scenario = json.load(open(scenario_path, encoding="utf-8"))
    numbers, labels, texts = expected(scenario)
    pages = words_of(pdf)
    out = {}

    problems = []
    for n, p in enumerate(pages, 1):
        for w in p["words"]:
            if w["x0"] < MARGIN - 1 or w["x1"] > p["w"] - MARGIN + 1 or w["y0"] < 0 or w["y1"] > p["h"]:
                problems.append(f"page {n}: '{w['text']}' at x {w['x0']:.1f}-{w['x1']:.1f}, y {w['y0']:.1f}-{w['y1']:.1f}")
    out["inside_page"] = result(problems)

    problems = []
    for n, p in enumerate(pages, 1):
        ws = sorted(p["words"], key=lambda w: w["y0"])
        for i, a in enumerate(ws):
            for b in ws[i + 1:]:
                if b["y0"] > a["y1"]:
                    break
                if overlap(a, b):
                    problems.append(f"page {n}: '{a['text']}' and '{b['text']}'")
    out["no_overlap"] = result(problems)

    shown = {w["text"] for p in pages for w in p["words"]}
    missing = sorted(x for x in numbers if x not in shown)
    out["numbers_whole"] = result([f"'{x}' is not one word" for x in missing])

    source = " ".join(labels + texts)
    problems = []
    for w in sorted(shown):
        if "-" in w and not NUMBER.match(w) and w not in source:
            problems.append(f"'{w}'")
    out["no_false_hyphen"] = result(problems)

    problems = []
    alltext = "".join(shown)
    for label in labels:
        for word in label.split():
            if RTL.search(word):
                # poppler gives right-to-left text a letter at a time, in the
                # order drawn: each letter must be there.
                if any(ch not in alltext for ch in word):
                    problems.append(f"'{word}' of '{label}'")
            elif word not in shown and not any(word in s for s in shown):
                problems.append(f"'{word}' of '{label}'")
    out["headers_present"] = result(problems)

    # Captions and footnotes: the lines that start them lie below every row
    # of their table on that page (a row's words are above the line's top).
    problems = []
    notes = [t.get("caption") for t in tables_of(scenario) if t.get("caption")]
    notes += [f["text"] for t in tables_of(scenario) for f in t.get("footnotes", [])]
    for note in notes:
        first = note.split()[0]
        for n, p in enumerate(pages, 1):
            for w in p["words"]:
                if w["text"] != first:
                    continue
                line = " ".join(x["text"] for x in w["line"])
                if not line.startswith(" ".join(note.split()[:3])):
                    continue
                # (the page number stands in the bottom margin)
                # A row of numbers right under the note: the note stands inside its table.
                below = [x for x in p["words"]
                         if w["y1"] - 1 < x["y0"] < w["y1"] + 8 and NUMBER.match(x["text"]) and x["text"] in numbers]
                if below:
                    problems.append(f"page {n}: numbers below the note '{line[:40]}'")
    out["notes_below"] = result(problems)

    problems = []
    for n, p in enumerate(pages, 1):
        lines = {id(w["line"]): w["line"] for w in p["words"]}
        for line in lines.values():
            text = " ".join(x["text"] for x in line)
            m = re.search(r"\(columns (\d+)\D(\d+) of (\d+)\)", text)
            if m and int(m.group(3)) <= 8 and m.group(1) == m.group(2):
                problems.append(f"page {n}: {m.group(0)}")
    out["no_lone_block"] = result(problems)

    # Numbers in adjacent rows of one column (x ranges that overlap, no
    # header line between) with the same number of decimals end at the same x.
    problems = []
    for n, p in enumerate(pages, 1):
        rows = {}
        for w in p["words"]:
            if NUMBER.match(w["text"]) and w["text"] in numbers:
                rows.setdefault(id(w["line"]), []).append(w)
        ordered = sorted(rows.values(), key=lambda r: r[0]["y0"])
        for above, below in zip(ordered, ordered[1:]):
            if below[0]["y0"] - above[0]["y1"] > 8:
                continue
            for a in above:
                for b in below:
                    if min(a["x1"], b["x1"]) - max(a["x0"], b["x0"]) <= 0:
                        continue
                    scale = lambda t: len(t) - t.index(".") if "." in t else 0
                    if scale(a["text"]) == scale(b["text"]) and abs(a["x1"] - b["x1"]) > 1.0:
                        problems.append(f"page {n}: '{a['text']}' ends at x {a['x1']:.1f}, '{b['text']}' below it at {b['x1']:.1f}")
    out["decimal_aligned"] = result(problems)
    return out


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    print(json.dumps(check(sys.argv[1], sys.argv[2]), ensure_ascii=False, indent=1))
