#!/usr/bin/python3
"""Prints the tables of an OpenDocument flat XML file (as LibreOffice wrote
it when converting a file back) as JSON: per table its rows on the table's
column grid, a cell's text standing in every column and row it spans, so
that each position shows the headers it stands under."""
import json
import sys
import xml.etree.ElementTree as ET

TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"


def text_of(e):
    out = e.text or ""
    for c in e:
        if c.tag == "{%s}s" % TEXT:
            out += " " * int(c.get("{%s}c" % TEXT, "1"))
        else:
            out += text_of(c)
        out += c.tail or ""
    return out


def rows_of(table):
    for e in table:
        if e.tag == "{%s}table-row" % TABLE:
            yield e
        elif e.tag in ("{%s}table-header-rows" % TABLE, "{%s}table-rows" % TABLE):
            yield from rows_of(e)


def grid(table):
    out = []
    below = {}  # column -> (rows left, text) of a cell reaching down
    for row in rows_of(table):
        cells = []
        col = 0
        for c in row:
            if c.tag not in ("{%s}table-cell" % TABLE, "{%s}covered-table-cell" % TABLE):
                continue
            repeat = int(c.get("{%s}number-columns-repeated" % TABLE, "1"))
            for _ in range(repeat):
                while len(cells) < col:
                    cells.append("")
                # A spanning cell is followed by covered cells for the
                # positions it spans: each element takes one position.
                if c.tag == "{%s}covered-table-cell" % TABLE:
                    # Covered by a span from the left (already filled) or from above.
                    if col >= len(cells):
                        left, text = below.get(col, (0, ""))
                        cells.append(text if left > 0 else "")
                    col += 1
                    continue
                text = "\n".join(text_of(p) for p in c.iter("{%s}p" % TEXT))
                span = int(c.get("{%s}number-columns-spanned" % TABLE, "1"))
                down = int(c.get("{%s}number-rows-spanned" % TABLE, "1"))
                del cells[col:]
                for k in range(span):
                    cells.append(text)
                    if down > 1:
                        below[col + k] = (down, text)
                col += 1
        for k in list(below):
            left, text = below[k]
            below[k] = (left - 1, text)
        out.append(cells)
    return out


body = ET.parse(sys.argv[1]).getroot().find("{%s}body" % OFFICE)
print(json.dumps([grid(t) for t in body.iter("{%s}table" % TABLE)]))
