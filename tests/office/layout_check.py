#!/usr/bin/python3
"""How Word and PowerPoint files are laid out, read from the PDF LibreOffice
makes of them with poppler's pdftotext -bbox-layout (readers this project
did not write).

    layout_check.py scenario OUT.json       writes the scenario the checks know
    layout_check.py check FORMAT PDF        FORMAT: docx or pptx

The scenario: a 300-row table (ten regions of thirty districts, the region
an outer row label) with numbers of one to three decimals in one column, a
caption and a footnote; a table whose row labels are Arabic, Hebrew and
Chinese, its two columns under a label with a long word; a 40-column table under two column levels; a small
crosstab of wide numbers (set in a larger type on slides); and text blocks. Every
number is unique, so a number's word box tells which row and column it is.

check prints one JSON object: check name -> {"ok": bool, "detail": text}.
"""
import html
import json
import re
import subprocess
import sys

REGIONS = ["Northfield", "Southmoor", "Eastbrook", "Westhaven", "Highcliff",
           "Lowmead", "Redwater", "Greystone", "Blackpool", "Whitford"]
DISTRICTS = 30
LONG_COLS = [("Income", ["Mean", "Median"]), ("Range", ["Minimum", "Maximum"]),
             (None, ["Decimal ratio"]), (None, ["Long-term count"])]
SCRIPTS = [("Latin", "Plain"), ("Arabic", "العربية"), ("Hebrew", "עברית"), ("Chinese", "中文标签")]
YEARS = ["Y%d" % y for y in range(2001, 2011)]
WIDE_STATS = ["Mean", "Median", "Minimum", "Maximum"]
WIDE_ROWS = [("Alpha", ["North", "South"]), ("Beta", ["North", "South"])]
# Over two narrow columns: its long word needs them both.
SPANNING = "Characteristically measured"
CAPTION = "Weighted by census projections."
FOOTNOTE = "Trimmed estimate."


def long_text(i, c):
    """Row i (0..299), leaf column c: a unique number text."""
    if c == 0:
        return "{:,}.{:02d}".format(10000 + 37 * i, i % 100)        # 10,037.25
    if c == 1:
        return "{:,}.{}".format(42000 + 41 * i, i % 10)              # 42,100.0
    if c == 2:
        return str(1000 + i)                                         # 1013
    if c == 3:
        return "{:,}".format(1000000 + 7 * i)                        # 1,000,007
    if c == 4:
        return ["%d.5" % (i + 1), "%d.25" % (2000 + i), "%d" % (5000 + i), "%d.125" % (8000 + i)][i % 4]
    return "{:,}".format(20000 + i)                                  # 20,123


def num(text, value, decimals):
    # The host writes the text from the format: type 3 groups the thousands.
    return {"kind": "number", "value": value,
            "format": {"type": 3 if "," in text else 5, "width": 12, "decimals": decimals}}


def decimals_of(text):
    return len(text.split(".")[1]) if "." in text else 0


def value_of(text):
    return float(text.replace(",", ""))


def cats(groups):
    out, key = [], 0
    for g, leaves in groups:
        kids = []
        for leaf in leaves:
            kids.append({"label": leaf, "key": key})
            key += 1
        out += [{"label": g, "children": kids}] if g else kids
    return out


def long_table():
    rows = [(r, ["%s %d" % ("District", d + 1) for d in range(DISTRICTS)]) for r in REGIONS]
    cells = []
    for i in range(len(REGIONS) * DISTRICTS):
        for c in range(6):
            t = long_text(i, c)
            cell = num(t, value_of(t), decimals_of(t))
            if i == 0 and c == 0:
                cell["footnotes"] = [0]
            cells.append({"at": [i, c], "cell": cell})
    return {"label": "Household incomes", "title": "Household incomes", "templateName": "Report",
            "tableId": 501, "caption": CAPTION, "footnotes": [{"text": FOOTNOTE, "marker": None, "value": 0}],
            "dimensions": [{"label": "Region", "categories": cats(rows)},
                           {"label": "Statistics", "categories": cats(LONG_COLS)}],
            "rows": [0], "columns": [1], "layers": [], "cells": cells}


def script_table():
    cells = []
    for r in range(len(SCRIPTS)):
        cells.append({"at": [r, 0], "cell": num(str(610 + r), 610 + r, 0)})
        cells.append({"at": [r, 1], "cell": num("%d.5" % (970 + r), 970.5 + r, 1)})
    return {"label": "Scripts", "title": "Labels in every script", "templateName": "Report", "tableId": 502,
            "dimensions": [{"label": "Script", "categories": [{"label": s[1], "key": i} for i, s in enumerate(SCRIPTS)]},
                           {"label": SPANNING, "categories": [{"label": "Count", "key": 0}, {"label": "Percent", "key": 1}]}],
            "rows": [0], "columns": [1], "layers": [], "cells": cells}


def small_text(r, c):
    """The small crosstab: numbers as wide as the column allows, unique."""
    return "75%02d.%02d" % (r * 4 + c, 56 + r)


def small_table():
    cells = []
    for r in range(2):
        for c in range(4):
            t = small_text(r, c)
            cells.append({"at": [r, c], "cell": num(t, value_of(t), 2)})
    return {"label": "Small", "title": "Small crosstab", "templateName": "Report", "tableId": 504,
            "dimensions": [{"label": "Row", "categories": [{"label": "R%d" % r, "key": r} for r in range(2)]},
                           {"label": "Column", "categories": [{"label": "K%d" % c, "key": c} for c in range(4)]}],
            "rows": [0], "columns": [1], "layers": [], "cells": cells}


def wide_text(r, c):
    return "{:,}.{:02d}".format(18000 + 97 * (r * 40 + c), (r * 40 + c) % 100)


def wide_table():
    cols = [(y, WIDE_STATS) for y in YEARS]
    cells = []
    nrows = sum(len(l) for _, l in WIDE_ROWS)
    for r in range(nrows):
        for c in range(40):
            t = wide_text(r, c)
            cells.append({"at": [r, c], "cell": num(t, value_of(t), 2)})
    return {"label": "Wide", "title": "Forty columns", "templateName": "Report", "tableId": 503,
            "dimensions": [{"label": "Place", "categories": cats(WIDE_ROWS)},
                           {"label": "Year", "categories": cats(cols)}],
            "rows": [0], "columns": [1], "layers": [], "cells": cells}


def scenario():
    text = lambda label, line: {"op": "addTextBlock", "textBlock": {"label": label, "lines": [line]}}
    return {"description": "Layout of Word and PowerPoint files: long, wide and multi-script tables.",
            "host": {"clock": 1709769600.0, "timeZone": "UTC", "localeName": "en_US.UTF-8"},
            "factory": "capture",
            "calls": [{"op": "addProcedure", "procedure": {"name": "MEANS", "label": "Incomes", "titleFlag": True}},
                      {"op": "addPivotTable", "table": long_table()},
                      {"op": "addPivotTable", "table": script_table()},
                      {"op": "addPivotTable", "table": wide_table()},
                      {"op": "addPivotTable", "table": small_table()},
                      {"op": "addProcedure", "procedure": {"name": "NOTES", "label": "Remarks", "titleFlag": True}},
                      text("First note", "Apples ripen early."),
                      text("Second note", "Bears sleep late."),
                      text("Third note", "Cherries bloom white."),
                      {"op": "EndProcedure"}]}


# ---------------------------------------------------------------- reading


class Box:
    def __init__(self, text, page, x0, y0, x1, y1, line):
        self.text, self.page, self.line = text, page, line
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1

    def __repr__(self):
        return "%r@p%d[%.1f-%.1f,%.1f-%.1f]" % (self.text, self.page + 1, self.x0, self.x1, self.y0, self.y1)


def read(pdf):
    """Pages (width, height) and word boxes; each word knows its line."""
    xml = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], check=True,
                         capture_output=True).stdout.decode("utf-8", "replace")
    pages, boxes, line_no = [], [], 0
    for p, page in enumerate(re.findall(r"<page [^>]*>.*?</page>", xml, re.S)):
        m = re.match(r'<page width="([\d.]+)" height="([\d.]+)"', page)
        pages.append((float(m.group(1)), float(m.group(2))))
        for line in re.findall(r"<line [^>]*>.*?</line>", page, re.S):
            line_no += 1
            for w in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>', line):
                boxes.append(Box(html.unescape(w.group(5)), p, *map(float, w.groups()[:4]), line=line_no))
    return pages, boxes


def core(word):
    w = word.strip("()[]:,;")
    # poppler gives right-to-left words in the order they are drawn
    return w[::-1] if re.search("[\u0590-\u06ff]", w) else w


def overlap(a0, a1, b0, b1, eps=0.0):
    return a0 < b1 - eps and b0 < a1 - eps


class Result:
    def __init__(self):
        self.faults = []

    def fail(self, text):
        self.faults.append(text)

    def out(self, ok_text):
        if not self.faults:
            return {"ok": True, "detail": ok_text}
        return {"ok": False, "detail": "%d faults: %s" % (len(self.faults), "; ".join(self.faults[:12]))}


def long_numbers():
    """number text -> (row, leaf column)."""
    return {long_text(i, c): (i, c) for i in range(len(REGIONS) * DISTRICTS) for c in range(6)}


def all_numbers():
    out = set(long_numbers())
    out |= {wide_text(r, c) for r in range(4) for c in range(40)}
    out |= {str(610 + r) for r in range(4)} | {"%d.5" % (970 + r) for r in range(4)}
    out |= {small_text(r, c) for r in range(2) for c in range(4)}
    return out


def label_words():
    words = set(REGIONS) | {"District"} | {"Count", "Percent"} | set(YEARS) | set(WIDE_STATS) | set(SPANNING.split())
    for g, leaves in LONG_COLS + WIDE_ROWS:
        words |= set((g or "").split())
        for leaf in leaves:
            words |= set(leaf.split())
    for _, s in SCRIPTS:
        words.add(s)
    return words


def check_inside(pages, boxes):
    r = Result()
    for b in boxes:
        w, h = pages[b.page]
        if b.x0 < -0.5 or b.y0 < -0.5 or b.x1 > w + 0.5 or b.y1 > h + 0.5:
            r.fail("%r reaches out of its %gx%g page" % (b, w, h))
    return r.out("%d words inside their pages" % len(boxes))


def check_numbers(pages, boxes):
    """Every number one word on one line: found whole, and no word is a piece of one."""
    r = Result()
    found = {core(b.text) for b in boxes}
    numbers = all_numbers()
    for n in sorted(numbers - found):
        r.fail("%s not found whole" % n)
    for b in boxes:
        t = core(b.text)
        if re.fullmatch(r"[\d,.]+", t) and t not in numbers and "." in t and t.endswith("."):
            r.fail("%r is a number broken after its decimal point" % b)
    return r.out("%d numbers each one word" % len(numbers))


def check_words(pages, boxes):
    """Every label and header word whole; no word carries a hyphen it does not have."""
    r = Result()
    found = {core(b.text) for b in boxes}
    words = label_words()
    for w in sorted(words - found):
        r.fail("label word %s not found whole" % w)
    known = {w for w in words if "-" in w} | {"01-MAR-2024"}
    for b in boxes:
        t = core(b.text)
        if ("-" in t or "\u00ad" in t or "\u2010" in t) and t not in known and not re.fullmatch(r"[\d\u2013-]+", t):
            r.fail("%r carries a hyphen of its own" % b)
    return r.out("%d label words whole, no hyphen added" % len(words))


def table_rows(boxes):
    """Per page, the y bands of the long table's rows (the lines holding its
    numbers) and the x extent of the table on that page."""
    nums = long_numbers()
    bands = {}
    for b in boxes:
        if core(b.text) in nums:
            bands.setdefault(b.page, []).append(b)
    return bands


def check_notes(pages, boxes):
    """No caption or footnote word over a row of the table."""
    r = Result()
    bands = table_rows(boxes)
    note_words = {core(w) for w in (CAPTION + " " + FOOTNOTE).split()}
    seen = 0
    for b in boxes:
        if core(b.text) not in note_words or b.page not in bands:
            continue
        rows = bands[b.page]
        x0, x1 = min(n.x0 for n in rows) - 200, max(n.x1 for n in rows)
        for n in rows:
            if overlap(b.y0, b.y1, n.y0, n.y1, 0.5) and overlap(b.x0, b.x1, x0, x1):
                r.fail("%r lies over the row of %r" % (b, n))
                break
        seen += 1
    if seen == 0:
        r.fail("no caption or footnote word found on a page of the table")
    return r.out("%d caption and footnote words clear of the table's rows" % seen)


def check_headers(pages, boxes):
    """Each page (slide) the long table covers shows its column headers, and
    its first row there its outer row label (the region)."""
    r = Result()
    bands = table_rows(boxes)
    nums = long_numbers()
    heads = {w for _, leaves in LONG_COLS for leaf in leaves for w in leaf.split()} | {"Income", "Range"}
    for p, rows in sorted(bands.items()):
        on_page = {core(b.text) for b in boxes if b.page == p}
        missing = sorted(heads - on_page)
        if missing:
            r.fail("page %d: header words %s missing" % (p + 1, missing))
        top = min(rows, key=lambda b: b.y0)
        region = REGIONS[nums[core(top.text)][0] // DISTRICTS]
        beside = [b for b in boxes if b.page == p and core(b.text) == region and b.x1 <= top.x0 and
                  overlap(b.y0, b.y1, top.y0, top.y1, 0.3 * (top.y1 - top.y0))]
        if not beside:
            r.fail("page %d: its first row (%s) does not show its region %s" % (p + 1, top.text, region))
    if len(bands) < 2:
        r.fail("the long table covers %d page(s), expected several" % len(bands))
    return r.out("%d pages each with the headers and the first row's region" % len(bands))


def check_page_numbers(pages, boxes):
    r = Result()
    for p, (w, h) in enumerate(pages):
        foot = [b for b in boxes if b.page == p and b.y0 > h * 0.85 and core(b.text) == str(p + 1)]
        if not foot:
            r.fail("page %d has no page number at its foot" % (p + 1))
    return r.out("%d pages numbered" % len(pages))


def check_type_sizes(pages, boxes):
    """The Arabic, Hebrew and Chinese labels in the type of the Latin one."""
    r = Result()
    by = {core(b.text): b for b in boxes}
    latin = by.get("Plain")
    if latin is None:
        return {"ok": False, "detail": "the Latin label is not found"}
    h0 = latin.y1 - latin.y0
    for name, label in SCRIPTS[1:]:
        b = by.get(label)
        if b is None:
            r.fail("%s label %s not found whole" % (name, label))
            continue
        h = b.y1 - b.y0
        if not 0.75 <= h / h0 <= 1.3:
            r.fail("%s label %r is %.1f high, the Latin one %.1f" % (name, b, h, h0))
    return r.out("labels of every script in one type size")


def check_decimals(pages, boxes):
    """The mixed-decimal column aligned on the decimal point, and a gap before
    the next column. A digit is as wide as any other (DejaVu's figures are);
    the point and comma take about half a digit."""
    r = Result()
    nums = long_numbers()
    def point_x(b):
        t = core(b.text)
        units = sum(1 if ch.isdigit() else 0.5 for ch in t)
        digit = (b.x1 - b.x0) / units
        frac = t.split(".")[1] if "." in t else ""
        return b.x1 - (len(frac) + (0.5 if frac else 0)) * digit
    by_page = {}
    for b in boxes:
        t = core(b.text)
        if t in nums and nums[t][1] == 4:
            by_page.setdefault((b.page, round(b.x1 / 400)), []).append(b)
    checked = 0
    for (p, _), col in by_page.items():
        xs = [point_x(b) for b in col]
        if max(xs) - min(xs) > 1.5:
            r.fail("page %d: decimal points of the ratio column spread over %.1f pt (%r .. %r)" %
                   (p + 1, max(xs) - min(xs), col[xs.index(min(xs))], col[xs.index(max(xs))]))
        checked += len(col)
        # The next column's numbers start clear of this one's.
        for b in col:
            nxt = [n for n in boxes if n.page == p and n.line == b.line and n.x0 >= b.x1 and core(n.text) in nums]
            if nxt and min(n.x0 for n in nxt) - b.x1 < 4:
                r.fail("%r has %.1f pt to the next column" % (b, min(n.x0 for n in nxt) - b.x1))
    if not checked:
        r.fail("no number of the ratio column found")
    return r.out("%d ratio numbers aligned on their decimal point" % checked)


# A slide table cell's margins when a reader does not take the file's own: 0.1
# inch left and right, the slide format's default.
SLIDE_CELL_MARGINS = 2 * 7.2


def check_number_room(pages, boxes):
    """Every number of a slide table keeps its column's room even where the
    reader sets the format's default cell margins in place of the file's (a
    number that does not fit breaks: '7551.5' over '6'). Numbers stand at the
    right of their columns, so the space between two numbers side by side on a
    line is the right one's column width less its text: at least the two
    margins."""
    r = Result()
    numbers = all_numbers()
    # A table row's cells are lines of their own to the reader: a row is the
    # numbers at one height.
    rows = {}
    for b in boxes:
        if core(b.text) in numbers:
            rows.setdefault((b.page, round((b.y0 + b.y1) / 2)), []).append(b)
    pairs = 0
    for row in rows.values():
        row.sort(key=lambda b: b.x0)
        for a, b in zip(row, row[1:]):
            pairs += 1
            if b.x0 - a.x1 < SLIDE_CELL_MARGINS - 0.3:
                r.fail("%r has %.1f pt after %r, under the %.1f pt of the default cell margins" %
                       (b, b.x0 - a.x1, a, SLIDE_CELL_MARGINS))
    if not pairs:
        r.fail("no two numbers found side by side")
    return r.out("%d numbers side by side each with room for the default cell margins" % pairs)


def check_slide_heads(pages, boxes):
    """A slide's title is not said again on the line under it, and the
    heading before the long table stands on the table's first slide rather
    than on a slide of its own."""
    r = Result()
    by_page = {}
    for b in boxes:
        by_page.setdefault(b.page, {}).setdefault(b.line, []).append(b)
    nums = long_numbers()
    heading_with_table = False
    for p, lines in sorted(by_page.items()):
        texts = [" ".join(core(w.text) for w in sorted(ws, key=lambda w: w.x0))
                 for ws in sorted(lines.values(), key=lambda ws: min(w.y0 for w in ws))]
        if len(texts) >= 2 and texts[0] == texts[1]:
            r.fail("page %d says its title %r twice" % (p + 1, texts[0]))
        if "Incomes" in texts[1:] and any(core(w.text) in nums for ws in lines.values() for w in ws):
            heading_with_table = True
    if not heading_with_table:
        r.fail("the heading Incomes does not stand on a slide of the table it heads")
    return r.out("titles said once; the heading over its table")


CHECKS = {
    "docx": [check_inside, check_numbers, check_words, check_notes, check_headers, check_page_numbers,
             check_type_sizes, check_decimals],
    "pptx": [check_inside, check_numbers, check_words, check_notes, check_headers, check_number_room,
             check_slide_heads],
}


def main():
    if sys.argv[1] == "scenario":
        n = len(long_numbers()) + 4 * 40 + 8 + 8
        assert len(all_numbers()) == n, "the numbers of the scenario are not unique"
        with open(sys.argv[2], "w") as f:
            json.dump(scenario(), f, ensure_ascii=False)
        return
    fmt, pdf = sys.argv[2], sys.argv[3]
    pages, boxes = read(pdf)
    out = {}
    for c in CHECKS[fmt]:
        name = c.__name__[len("check_"):]
        try:
            out[name] = c(pages, boxes)
        except Exception as e:  # a reader fault is a failed check, not a crash of the test
            out[name] = {"ok": False, "detail": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
