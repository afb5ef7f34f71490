#!/usr/bin/python3
"""Reads one exported file with readers this project did not write and
compares what they show with the output the scenario describes.

    fidelity.py FORMAT FILE SCENARIO.json [ORIGINAL]

FORMAT is html (FILE: the page's DOM as headless Chromium dumped it), pdf,
text, xlsx, docx or pptx (FILE: the PDF LibreOffice made of the document;
ORIGINAL: the document itself). Prints one JSON object: check name ->
{"ok": bool, "detail": text}.

The model comes from the scenario alone: procedures (heading label, items in
order), and per table its row and column categories with every group above
them, its layers, the cells (values whose text is known: whole numbers in a
fixed format) and the looks of cells and category labels. Every category
label is one word and every value is unique in the output, so a reader's
word boxes can be matched to the model without guessing.

Every reader gives word boxes (text, page, x0, x1, y0, y1, looks) and the
text in reading order; the geometric checks are the same for every format:
a value's box overlaps its column header's x range and its row label's y
band; in a grid (page DOM, workbook) a cell's box is its span of rows and
columns.
"""
import html.parser
import json
import re
import subprocess
import sys
import zipfile

# ---------------------------------------------------------------- the model


def cell_text(c):
    if isinstance(c, str):
        return c
    if c is None:
        return ""
    if c.get("kind") == "number":
        f = c.get("format", {})
        if "text" in c:
            return c["text"]
        return "%.*f" % (f.get("decimals", 0), c["value"])
    return c.get("text1", "")


def cell_style(c):
    return c.get("style", {}) if isinstance(c, dict) else {}


class Leaf:
    def __init__(self, label, style, path):
        self.label, self.style, self.path = label, style, path  # path: group labels, outermost first


def leaves(categories, path=()):
    out = []
    for cat in categories:
        if "children" in cat:
            out += leaves(cat["children"], path + (cell_text(cat["label"]),))
        else:
            out.append((cat.get("key"), Leaf(cell_text(cat["label"]), cell_style(cat["label"]), list(path))))
    return out


class Table:
    def __init__(self, t):
        self.label = t["label"]
        self.title = cell_text(t.get("title", t["label"]))
        self.fast = t.get("fastTable", False)
        dims = t["dimensions"]
        self.leaves = []
        for d in dims:
            ls = leaves(d["categories"])
            keyed = {}
            for i, (k, leaf) in enumerate(ls):
                keyed[i if k is None else k] = leaf
            self.leaves.append(keyed)
        self.rows, self.cols, self.layers = t["rows"], t["columns"], t.get("layers", [])
        self.dims = dims
        self.values = []  # (text, row leaf, column leaf, layer leaves, style)
        for c in t.get("cells", []):
            at = c["at"]
            row = self.leaves[self.rows[0]][at[self.rows[0]]] if self.rows else None
            col = self.leaves[self.cols[0]][at[self.cols[0]]] if self.cols else None
            lay = [self.leaves[d][at[d]] for d in self.layers]
            self.values.append((cell_text(c["cell"]), row, col, lay, cell_style(c["cell"])))

    def row_leaves(self):
        return list(self.leaves[self.rows[0]].values()) if self.rows else []

    def col_leaves(self):
        return list(self.leaves[self.cols[0]].values()) if self.cols else []


class Model:
    def __init__(self, scenario):
        self.procedures = []  # {"heading", "items": [(container label, marker text)]}
        self.tables = []
        for call in scenario["calls"]:
            op = call["op"]
            if op == "addProcedure":
                self.procedures.append({"heading": call["procedure"].get("label", ""), "items": []})
            elif op == "addTextBlock" and self.procedures:
                tb = call["textBlock"]
                if not tb.get("pageTitle") and not tb.get("log") and tb.get("lines"):
                    self.procedures[-1]["items"].append((tb["label"], tb["lines"][0]))
            elif op == "addPivotTable" and self.procedures:
                t = Table(call["table"])
                self.tables.append(t)
                self.procedures[-1]["items"].append((t.label, t.title))
        self.headings = [p["heading"] for p in self.procedures]


# ------------------------------------------------------------- word boxes


class Box:
    def __init__(self, text, page, x0, x1, y0, y1, **looks):
        self.text, self.page = text, page
        self.x0, self.x1, self.y0, self.y1 = x0, x1, y0, y1
        # color, bg: "#rrggbb" or None (not exposed); bold, italic: bool or None
        self.looks = looks

    @property
    def cx(self):
        return (self.x0 + self.x1) / 2

    @property
    def cy(self):
        return (self.y0 + self.y1) / 2

    def __repr__(self):
        return "%r@p%s[%g-%g,%g-%g]" % (self.text, self.page, self.x0, self.x1, self.y0, self.y1)


def xover(a, b, eps=0.0):
    return a.x0 < b.x1 - eps and b.x0 < a.x1 - eps


def yover(a, b, eps=0.0):
    return a.y0 < b.y1 - eps and b.y0 < a.y1 - eps


PUNCT = "()[]:,;"


def words_of(text):
    """A text's words, without the punctuation that joins a label to its
    neighbours ("(Wave: Spring)")."""
    words = (w.strip(PUNCT) for w in re.split(r"[\s|/]+", text.replace("\xa0", " ")))
    return [w for w in words if w]


# ----------------------------------------------------------------- readers


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True).stdout.decode("utf-8", "replace")


def hexcolor(r, g, b):
    return "#%02x%02x%02x" % (r, g, b)


def pdf_boxes(path):
    """Words and their boxes from pdftotext -bbox-layout; their colour, weight
    and slant from the text runs pdftohtml -xml reports; their background from
    the page drawn by pdftoppm (the colour most of the box's pixels have)."""
    boxes = []
    xml = run(["pdftotext", "-bbox-layout", path, "-"])
    for p, page in enumerate(re.findall(r"<page .*?</page>", xml, re.S)):
        for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', page):
            x0, y0, x1, y1 = map(float, m.groups()[:4])
            text = html.unescape(m.group(5)).strip(PUNCT)
            if text:
                boxes.append(Box(text, p, x0, x1, y0, y1))
    runs = []
    h = run(["pdftohtml", "-xml", "-i", "-zoom", "1", "-stdout", path])
    fonts = {}
    for p, page in enumerate(re.findall(r"<page .*?</page>", h, re.S)):
        for m in re.finditer(r'<fontspec id="(\d+)"[^>]*family="([^"]*)"[^>]*color="(#[0-9a-fA-F]{6})"', page):
            fonts[m.group(1)] = (m.group(2), m.group(3).lower())
        for m in re.finditer(r'<text top="([-\d.]+)" left="([-\d.]+)" width="([\d.]+)" height="([\d.]+)" font="(\d+)">(.*?)</text>', page):
            top, left, w, hh = map(float, m.groups()[:4])
            family, color = fonts.get(m.group(5), ("", None))
            inner = m.group(6)
            bold = "<b>" in inner or "Bold" in family
            italic = "<i>" in inner or "Oblique" in family or "Italic" in family
            runs.append((p, left, left + w, top, top + hh, color, bold, italic))
    for b in boxes:
        best = None
        for r in runs:
            if r[0] == b.page and r[1] - 1 <= b.cx <= r[2] + 1 and r[3] - 1 <= b.cy <= r[4] + 1:
                best = r
                break
        if best:
            b.looks.update(color=best[5], bold=best[6], italic=best[7])
    backgrounds(path, boxes)
    return boxes


def backgrounds(path, boxes):
    import os
    import tempfile
    pages = sorted({b.page for b in boxes})
    with tempfile.TemporaryDirectory() as d:
        for p in pages:
            out = os.path.join(d, "p")
            subprocess.run(["pdftoppm", "-r", "72", "-f", str(p + 1), "-l", str(p + 1), "-singlefile", path, out],
                           check=True, capture_output=True)
            data = open(out + ".ppm", "rb").read()
            m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
            w, hgt = int(m.group(1)), int(m.group(2))
            pix = data[m.end():]
            for b in boxes:
                if b.page != p:
                    continue
                counts = {}
                for y in range(int(b.y0) + 1, max(int(b.y1) - 1, int(b.y0) + 2)):
                    for x in range(int(b.x0), max(int(b.x1), int(b.x0) + 1)):
                        if 0 <= x < w and 0 <= y < hgt:
                            i = 3 * (y * w + x)
                            k = pix[i:i + 3]
                            counts[k] = counts.get(k, 0) + 1
                if counts:
                    k = max(counts, key=counts.get)
                    b.looks["bg"] = hexcolor(*k)


def pdf_lines(path):
    return [l.replace("\xa0", " ").strip() for l in run(["pdftotext", path, "-"]).splitlines() if l.strip()]


def text_boxes(path):
    boxes = []
    for y, line in enumerate(open(path, encoding="utf-8").read().splitlines()):
        for m in re.finditer(r"[^\s|/]+", line.replace("\xa0", " ")):
            w = m.group(0).strip(PUNCT)
            if w:
                boxes.append(Box(w, 0, m.start(), m.end(), y, y + 1))
    return boxes


def text_lines(path):
    return [l.replace("\xa0", " ").strip() for l in open(path, encoding="utf-8").read().splitlines() if l.strip()]


class DomReader(html.parser.HTMLParser):
    """The page DOM: its title, the outline tree, the heading sections with
    their objects, and each table as a grid of cells (rows and columns a cell
    spans, its text and the looks the browser computed for it)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.title, self.in_title = "", False
        self.stack = []  # open elements: (tag, attrs)
        self.nav = {"label": None, "kids": []}
        self.navstack = [self.nav]
        self.main = {"label": None, "kids": []}
        self.mainstack = [self.main]
        self.tables = []
        self.cell = None
        self.summary = None
        self.heading_text = None
        self.link_text = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append((tag, a))
        tags = [t for t, _ in self.stack]
        if tag == "title":
            self.in_title = True
        if "nav" in tags:
            if tag == "li":
                node = {"label": "", "kids": []}
                self.navstack[-1]["kids"].append(node)
                self.navstack.append(node)
            elif tag == "a":
                self.link_text = ""
        elif "main" in tags:
            if tag == "section":
                node = {"label": "", "kids": [], "heading": True}
                self.mainstack[-1]["kids"].append(node)
                self.mainstack.append(node)
            elif re.fullmatch(r"h[1-6]", tag):
                self.heading_text = ""
            elif tag == "div" and "object" in a.get("class", "").split():
                self.mainstack[-1]["kids"].append({"label": a.get("data-label", ""), "kids": []})
            elif tag == "summary":
                self.summary = ""
            elif tag == "table":
                self.tables.append({"rows": [], "layer": self.last_summary, "caption": "", "busy": {}})
                self.row = -1
            elif tag == "caption":
                self.cell = {"caption": True, "text": ""}
            elif tag == "tr" and self.tables:
                self.row += 1
                self.col = 0
            elif tag in ("td", "th") and self.tables:
                t = self.tables[-1]
                while (self.row, self.col) in t["busy"]:
                    self.col += 1
                rs, cs = int(a.get("rowspan", 1)), int(a.get("colspan", 1))
                for r in range(rs):
                    for c in range(cs):
                        t["busy"][(self.row + r, self.col + c)] = True
                self.cell = {"r": self.row, "c": self.col, "rs": rs, "cs": cs, "text": "",
                             "looks": {"color": a.get("data-fx-color"), "bg": a.get("data-fx-bg"),
                                       "bold": a.get("data-fx-bold") == "1" if "data-fx-bold" in a else None,
                                       "italic": a.get("data-fx-italic") == "1" if "data-fx-italic" in a else None}}
                self.col += cs

    last_summary = ""

    def handle_endtag(self, tag):
        while self.stack:
            t, _ = self.stack.pop()
            if t == tag:
                break
        tags = [t for t, _ in self.stack]
        if tag == "title":
            self.in_title = False
        elif tag == "li" and len(self.navstack) > 1 and "nav" in tags:
            self.navstack.pop()
        elif tag == "a" and self.link_text is not None:
            self.navstack[-1]["label"] = self.link_text.strip()
            self.link_text = None
        elif tag == "section" and len(self.mainstack) > 1:
            self.mainstack.pop()
        elif re.fullmatch(r"h[1-6]", tag) and self.heading_text is not None:
            if len(self.mainstack) > 1:
                self.mainstack[-1]["label"] = self.heading_text.strip()
            self.heading_text = None
        elif tag == "summary" and self.summary is not None:
            self.last_summary = self.summary.strip()
            self.summary = None
        elif tag == "caption" and self.cell is not None:
            self.tables[-1]["caption"] = self.cell["text"].strip()
            self.cell = None
        elif tag in ("td", "th") and self.cell is not None:
            self.tables[-1]["rows"].append(self.cell)
            self.cell = None
        elif tag == "details":
            self.last_summary = ""

    def handle_data(self, data):
        if self.in_title:
            self.title += data
        if self.link_text is not None:
            self.link_text += data
        if self.heading_text is not None:
            self.heading_text += data
        if self.summary is not None:
            self.summary += data
        if self.cell is not None:
            self.cell["text"] += data


def css_color(v):
    if not v:
        return None
    m = re.match(r"rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)", v)
    if not m:
        return None
    if m.group(4) is not None and float(m.group(4)) == 0:
        return "#ffffff"  # transparent: the white page shows through
    return hexcolor(int(m.group(1)), int(m.group(2)), int(m.group(3)))


def dom_boxes(dom):
    """Each table of the page becomes a page of its own whose grid cells are
    the boxes (one box per word of the cell, all with the cell's span); the
    caption and layer go on a line above the grid."""
    boxes = []
    for p, t in enumerate(dom.tables):
        width = max([c["c"] + c["cs"] for c in t["rows"]] or [1])
        for w in words_of(t["caption"] + " " + t["layer"]):
            boxes.append(Box(w, p, 0, width, -2, -1))
        for c in t["rows"]:
            looks = dict(c["looks"])
            looks["color"], looks["bg"] = css_color(looks["color"]), css_color(looks["bg"])
            for w in words_of(c["text"]):
                boxes.append(Box(w, p, c["c"], c["c"] + c["cs"], c["r"], c["r"] + c["rs"], **looks))
    return boxes


def xlsx_read(path):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    spans = {}
    for rng in ws.merged_cells.ranges:
        spans[(rng.min_row, rng.min_col)] = (rng.max_row - rng.min_row + 1, rng.max_col - rng.min_col + 1)
    boxes, lines = [], []
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            text = str(c.value)
            lines.append(text.replace("\xa0", " ").strip())
            rs, cs = spans.get((c.row, c.column), (1, 1))

            def argb(col):
                if col is None or col.type != "rgb" or not isinstance(col.rgb, str):
                    return None
                return "#" + col.rgb[-6:].lower()
            fill = c.fill.fgColor if c.fill is not None and c.fill.fill_type == "solid" else None
            looks = {"color": argb(c.font.color) or "#000000", "bg": argb(fill) or "#ffffff",
                     "bold": bool(c.font.b), "italic": bool(c.font.i)}
            for w in words_of(text):
                boxes.append(Box(w, 0, c.column, c.column + cs, c.row, c.row + rs, **looks))
    first = lines[0] if lines else ""
    return boxes, lines, wb.sheetnames, first


# ------------------------------------------------------------------ checks


class Result:
    """Problems found by one check, kept by kind so that one kind of fault
    does not hide the others: a count and the first few of each."""

    def __init__(self):
        self.kinds = {}

    def fail(self, text, kind=""):
        self.kinds.setdefault(kind, []).append(text)

    def out(self, what):
        parts = []
        for kind, ps in self.kinds.items():
            head = "%s: %d, e.g. " % (kind, len(ps)) if kind else ""
            parts.append(head + "; ".join(ps[:4]) + (" ..." if len(ps) > 4 else ""))
        return {"ok": not self.kinds, "detail": " || ".join(parts) or what}


def find_values(boxes, table):
    """The box of each value of the table (None when it is not shown whole)."""
    by_text = {}
    for b in boxes:
        by_text.setdefault(b.text, []).append(b)
    found = []
    for v in table.values:
        bs = by_text.get(v[0], [])
        found.append((v, bs[0] if len(bs) == 1 else None, len(bs)))
    return found


def nearest_above(boxes, v, labels, need_x=True):
    cands = [b for b in boxes if b.page == v.page and b.text in labels and b.y1 <= v.y0 + 0.01 and
             (not need_x or xover(b, v))]
    if not cands:
        return None
    top = max(b.y1 for b in cands)
    line = [b for b in cands if b.y1 == top]
    return line


def same_line(boxes, ref, labels):
    return [b for b in boxes if b.page == ref.page and b.text in labels and yover(b, ref, 0.1 * (ref.y1 - ref.y0))]


def table_blocks(boxes, table):
    """Values of the table that were found, grouped by the column-header line
    above them (one block per page and column block)."""
    col_labels = {l.label for l in table.col_leaves()}
    blocks = {}
    for v, b, n in find_values(boxes, table):
        if b is None:
            continue
        head = nearest_above(boxes, b, col_labels)
        key = (b.page, head[0].y0 if head else None)
        blocks.setdefault(key, []).append((v, b, head))
    return blocks


def check_positions(model, boxes):
    r = Result()
    n = 0
    for t in model.tables:
        row_labels = {l.label for l in t.row_leaves()}
        col_groups = {g for l in t.col_leaves() for g in l.path}
        layer_labels = {l.label for d in t.layers for l in t.leaves[d].values()}
        for v, b, count in find_values(boxes, t):
            text, row, col, lay, _ = v
            if b is None:
                continue  # the values check reports it
            n += 1
            if col is not None:
                head = nearest_above(boxes, b, {l.label for l in t.col_leaves()})
                got = [h.text for h in head] if head else []
                if got != [col.label]:
                    r.fail("%s: value %s stands under column header %s, expected %s" % (t.title, text, got or "none", col.label),
                           "column headers")
            if row is not None:
                got = [x.text for x in same_line(boxes, b, row_labels) if x.x1 <= b.x0 + 0.5]
                if got != [row.label]:
                    r.fail("%s: value %s stands beside row label %s, expected %s" % (t.title, text, got or "none", row.label),
                           "row labels")
            for leaf in lay:
                got = nearest_above(boxes, b, layer_labels, need_x=False)
                got = [x.text for x in got] if got else []
                if got != [leaf.label]:
                    r.fail("%s: value %s stands in layer %s, expected %s" % (t.title, text, got or "none", leaf.label),
                           "layers")
        # Spanning column groups: within each block (a page or column block,
        # found by its column-header line), the group label whose centre lies
        # over a group's columns must be that group's own, and only it.
        for key, members in table_blocks(boxes, t).items():
            if key[1] is None:
                continue
            head_line = members[0][2][0]
            for depth in range(max([len(l.path) for l in t.col_leaves()] or [0])):
                labels = {l.path[depth] for l in t.col_leaves() if len(l.path) > depth}
                line = nearest_above(boxes, head_line, labels, need_x=False) or []
                line = [h for h in boxes if line and h.page == line[0].page and h.text in labels and yover(h, line[0])]
                extents = {}
                for v, b, head in members:
                    if v[2] is None or depth >= len(v[2].path):
                        continue
                    g = tuple(v[2].path[:depth + 1])
                    xs = [b] + (head or [])
                    e = extents.setdefault(g, [b.x0, b.x1])
                    e[0], e[1] = min([e[0]] + [x.x0 for x in xs]), max([e[1]] + [x.x1 for x in xs])
                for g, (x0, x1) in extents.items():
                    over = [h.text for h in line if x0 <= h.cx <= x1]
                    if over != [g[-1]]:
                        r.fail("%s: the columns of %s (page %d) are headed by %s" %
                               (t.title, " > ".join(g), key[0] + 1, over or "no group label"), "column groups")
    return r.out("%d values each under their own row, column and layer headers" % n)


def check_values(model, boxes):
    """Every value shown whole, exactly once (a number broken over two lines
    of a narrow column is not shown whole)."""
    r = Result()
    n = 0
    for t in model.tables:
        for v, b, count in find_values(boxes, t):
            n += 1
            if b is None:
                r.fail("%s: value %s shown whole %d times, expected once" % (t.title, v[0], count))
    return r.out("%d values each shown whole once" % n)


def check_levels(model, boxes, every_row=False):
    """Every level of the row categories: each group label shown once per
    block, left of the values and within (or just above) its rows. With
    every_row (Word, whose reader breaks the pages), beside each of its rows
    instead, so that a row opening a page names its groups."""
    r = Result()
    for t in model.tables:
        if not t.rows:
            continue
        depth = max(len(l.path) for l in t.row_leaves())
        if depth == 0:
            continue
        for key, members in table_blocks(boxes, t).items():
            left = min(b.x0 for _, b, _ in members)
            lineh = sorted(b.y1 - b.y0 for _, b, _ in members)[len(members) // 2]
            groups, rows = {}, {}
            for v, b, _ in members:
                leaf = v[1]
                for i, g in enumerate(leaf.path):
                    e = groups.setdefault((i, tuple(leaf.path[:i + 1])), [b.y0, b.y1])
                    e[0], e[1] = min(e[0], b.y0), max(e[1], b.y1)
                    rows.setdefault((i, tuple(leaf.path[:i + 1])), set()).add(leaf.label)
            for (i, g), (y0, y1) in sorted(groups.items()):
                # A label may stand up to a line per level above the first row it heads.
                slack = 0 if every_row else (depth - i) * 1.6 * lineh
                shown = [x for x in boxes if x.page == key[0] and x.text == g[-1] and x.x1 <= left + 0.5 and
                         y0 - slack <= x.cy <= y1]
                want = len(rows[(i, g)]) if every_row else 1
                if len(shown) != want:
                    r.fail("%s: %s (level %d of %s) shown %d times beside its rows on page %d, expected %d" %
                           (t.title, g[-1], i + 1, " > ".join(g), len(shown), key[0] + 1, want))
    return r.out("every group level shown once beside its rows")


def same_color(a, b, tol=48):
    if a is None or b is None:
        return False
    a, b = a.lstrip("#").lower(), b.lstrip("#").lower()
    return all(abs(int(a[i:i + 2], 16) - int(b[i:i + 2], 16)) <= tol for i in (0, 2, 4))


def check_looks(model, boxes, exposed):
    r = Result()
    n = 0
    for t in model.tables:
        row_labels = {l.label for l in t.row_leaves()}
        for v, b, count in find_values(boxes, t):
            text, row, col, lay, style = v
            if b is None:
                if style or (row is not None and row.style):
                    r.fail("%s: styled value %s not found" % (t.title, text), "not found")
                continue
            targets = [(text, b, style)]
            if row is not None and row.style and col is t.col_leaves()[0]:
                lab = [x for x in same_line(boxes, b, row_labels) if x.x1 <= b.x0 + 0.5 and x.text == row.label]
                if not lab:
                    r.fail("%s: row label %s not found" % (t.title, row.label), "not found")
                targets += [(row.label, x, row.style) for x in lab[:1]]
            for what, box, st in targets:
                for key, want in (("textColor", "color"), ("backgroundColor", "bg"), ("bold", "bold"), ("italic", "italic")):
                    if key not in st or want not in exposed:
                        continue
                    # An ordinary table's description carries bold and colours of cells and labels,
                    # never italic (its cell record has no such flag; docs/render.md says so).
                    if key == "italic" and not t.fast:
                        continue
                    n += 1
                    got = box.looks.get(want)
                    ok = same_color(got, st[key]) if want in ("color", "bg") else got == st[key]
                    kind = "fast" if t.fast else "ordinary"
                    if not ok:
                        r.fail("%s: %s shows %s %s, expected %s" % (t.title, what, want, got, st[key]), kind + " tables")
    return r.out("%d looks kept" % n)


def check_sequence(model, lines):
    """Reading order: the procedures' heading labels come in order, each
    once (a procedure title repeating its heading right after it counts as
    the same place), and every item comes after its own procedure's heading
    and before the next one."""
    r = Result()
    events = []
    items = {}
    for pi, p in enumerate(model.procedures):
        for label, marker in p["items"]:
            items[marker] = pi
    seen = set()
    for line in lines:
        if line in model.headings:
            events.append(("h", line))
            continue
        for marker, pi in items.items():
            if marker not in seen and (line == marker or line.startswith(marker + " ") or line.startswith(marker + " (")):
                seen.add(marker)
                events.append(("i", marker))
    hs = []
    for kind, x in events:
        if kind == "h" and (not hs or hs[-1] != x):
            hs.append(x)
    if hs != model.headings:
        r.fail("headings read in the order %s, expected %s" % (hs, model.headings))
    current = None
    for kind, x in events:
        if kind == "h":
            current = x
        elif current != model.headings[items[x]]:
            r.fail("%r stands under heading %r, expected %r" % (x, current, model.headings[items[x]]))
    for m in items:
        if m not in seen:
            r.fail("%r not found" % m)
    return r.out("headings in order, each procedure's items under its own heading")


def check_tree(model, root, what):
    """An outline tree (nodes with a label and kids; heading nodes have kids
    or are marked): the heading labels once each, in order, and every item
    under its own procedure's heading."""
    r = Result()
    hs, placed = [], {}
    items = {}
    for pi, p in enumerate(model.procedures):
        for label, marker in p["items"]:
            items[label] = pi

    def walk(node, heading):
        for k in node["kids"]:
            is_heading = k.get("heading") or bool(k["kids"])
            if is_heading:
                hs.append(k["label"])
                walk(k, k["label"])
            elif k["label"] in items and k["label"] not in placed:
                placed[k["label"]] = heading
    walk(root, None)
    if [h for h in hs if h in model.headings] != model.headings or any(h not in model.headings for h in hs):
        r.fail("%s headings %s, expected %s" % (what, hs, model.headings))
    for label, pi in items.items():
        if label not in placed:
            r.fail("%s: %r missing" % (what, label))
        elif placed[label] != model.headings[pi]:
            r.fail("%s: %r under %r, expected %r" % (what, label, placed[label], model.headings[pi]))
    return r.out("%s: every item under its own procedure's heading" % what)


def check_title(got, want, where):
    r = Result()
    for w, g in zip(where, got):
        if g != want:
            r.fail("%s is %r, expected %r" % (w, g, want))
    return r.out("the output's title %r in %s" % (want, ", ".join(where)))


def pdf_outline(path):
    data = json.loads(run(["qpdf", "--json", "--json-key=outlines", path]))

    def conv(nodes):
        return [{"label": n.get("title", ""), "kids": conv(n.get("kids", []))} for n in nodes]
    return {"label": None, "kids": conv(data.get("outlines", []))}


def pdf_title(path):
    m = re.search(r"^Title:\s*(.*)$", run(["pdfinfo", path]), re.M)
    return m.group(1).strip() if m else ""


# The page forbids scripts; the copy the browser reads lets one script note,
# on every table cell, the looks the browser computed for the cell's text.
LOOKS_SCRIPT = """<script>
for (const cell of document.querySelectorAll('td, th')) {
  let el = cell;
  while (el.children.length === 1 && el.children[0].textContent.trim() === cell.textContent.trim()) el = el.children[0];
  const s = getComputedStyle(el);
  let bg = 'rgba(0, 0, 0, 0)';
  for (let b = el; b; b = b.parentElement) {
    const c = getComputedStyle(b).backgroundColor;
    if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') { bg = c; break; }
  }
  cell.setAttribute('data-fx-color', s.color);
  cell.setAttribute('data-fx-bg', bg);
  cell.setAttribute('data-fx-bold', parseInt(s.fontWeight) >= 600 ? '1' : '0');
  cell.setAttribute('data-fx-italic', s.fontStyle === 'italic' || s.fontStyle.startsWith('oblique') ? '1' : '0');
}
</script>"""


def prepare_html(src, dst):
    page = open(src, encoding="utf-8").read()
    page = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", page)
    at = page.rfind("</body>")
    page = page[:at] + LOOKS_SCRIPT + page[at:] if at >= 0 else page + LOOKS_SCRIPT
    open(dst, "w", encoding="utf-8").write(page)


def main():
    if sys.argv[1] == "prepare-html":
        prepare_html(sys.argv[2], sys.argv[3])
        return
    fmt, path, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
    model = Model(json.load(open(scenario, encoding="utf-8")))
    first = model.headings[0] if model.headings else ""
    res = {}
    if fmt == "html":
        dom = DomReader()
        dom.feed(open(path, encoding="utf-8").read())
        boxes = dom_boxes(dom)
        res["title"] = check_title([dom.title.strip()], first, ["the page title"])
        res["outline"] = check_tree(model, dom.nav, "outline")
        res["headings"] = check_tree(model, dom.main, "sections")
        exposed = {"color", "bg", "bold", "italic"}
    elif fmt == "text":
        boxes, lines = text_boxes(path), text_lines(path)
        res["title"] = check_title([lines[0] if lines else ""], first, ["the first line"])
        res["headings"] = check_sequence(model, lines)
        exposed = set()
    elif fmt == "xlsx":
        boxes, lines, sheets, top = xlsx_read(path)
        res["title"] = check_title([top], first, ["the first sheet's first cell"])
        res["headings"] = check_sequence(model, lines)
        exposed = {"color", "bg", "bold", "italic"}
    else:  # pdf, and docx / pptx through the PDF LibreOffice made of them
        boxes, lines = pdf_boxes(path), pdf_lines(path)
        if fmt == "pdf":
            outline = pdf_outline(path)
            firstmark = outline["kids"][0]["label"] if outline["kids"] else ""
            res["title"] = check_title([pdf_title(path), firstmark], first, ["the document title", "the first bookmark"])
            res["outline"] = check_tree(model, outline, "bookmarks")
        else:
            res["title"] = check_title([pdf_title(path), lines[0] if lines else ""], first,
                                       ["the document title", "the first line"])
        res["headings"] = check_sequence(model, lines)
        exposed = {"color", "bg", "bold", "italic"}
    res["values"] = check_values(model, boxes)
    res["positions"] = check_positions(model, boxes)
    res["levels"] = check_levels(model, boxes, every_row=fmt == "docx")
    if exposed:
        res["looks"] = check_looks(model, boxes, exposed)
    print(json.dumps(res, indent=1))


if __name__ == "__main__":
    main()
