#!/usr/bin/python3
"""Prints what openpyxl reads from a workbook, as JSON: per sheet its cells
(coordinate -> [value, number format]), merged ranges, column widths, row
heights, the cells that wrap, frozen panes, print titles and page setup; the
texts written raised (superscript runs), and the workbook's main content
type."""
import json
import posixpath
import re
import sys
import zipfile

import openpyxl

path = sys.argv[1]
out = {"sheets": {}, "order": []}
with zipfile.ZipFile(path) as z:
    types = z.read("[Content_Types].xml").decode("utf-8")
    m = re.search(r'PartName="/xl/workbook.xml" ContentType="([^"]+)"', types)
    out["contentType"] = m.group(1) if m else ""
    raised = {}
    for name in z.namelist():
        if name.startswith("xl/worksheets/sheet") or name == "xl/sharedStrings.xml":
            xml = z.read(name).decode("utf-8")
            raised[name] = re.findall(r'<r><rPr>(?:(?!</rPr>).)*<vertAlign val="superscript"/>(?:(?!</rPr>).)*</rPr><t[^>]*>([^<]*)</t></r>', xml)
    out["raised"] = sorted(t for v in raised.values() for t in v)
    # Pictures: the cell their top left corner is anchored at, their
    # description and what their media file holds.
    images = []
    for name in sorted(n for n in z.namelist() if re.match(r"xl/drawings/drawing\d+\.xml$", n)):
        xml = z.read(name).decode("utf-8")
        rels = z.read(name.replace("drawings/", "drawings/_rels/") + ".rels").decode("utf-8")
        targets = dict(re.findall(r'Id="([^"]+)"[^>]*Target="([^"]+)"', rels))
        for anchor in re.findall(r"<xdr:twoCellAnchor.*?</xdr:twoCellAnchor>", xml, re.S):
            col = int(re.search(r"<xdr:from><xdr:col>(\d+)</xdr:col>", anchor).group(1))
            row = int(re.search(r"<xdr:from>.*?<xdr:row>(\d+)</xdr:row>", anchor, re.S).group(1))
            descr = re.search(r'<xdr:cNvPr [^>]*?(?:descr="([^"]*)")?/?>', anchor).group(1) or ""
            media = targets[re.search(r'r:embed="([^"]+)"', anchor).group(1)]
            data = z.read(posixpath.normpath(posixpath.join("xl/drawings", media)).lstrip("/"))
            kind = "png" if data[:8] == b"\x89PNG\r\n\x1a\n" else "jpeg" if data[:3] == b"\xff\xd8\xff" else "other"
            images.append({"at": openpyxl.utils.get_column_letter(col + 1) + str(row + 1),
                           "descr": descr, "type": kind, "bytes": len(data)})
    out["images"] = images
wb = openpyxl.load_workbook(path)
for ws in wb.worksheets:
    out["order"].append(ws.title)
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                v = c.value
                if hasattr(v, "isoformat"):
                    v = v.isoformat()
                cells[c.coordinate] = [v, c.number_format]
    widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
    heights = {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None}
    wrap = sorted(c.coordinate for row in ws.iter_rows() for c in row
                  if c.value is not None and c.alignment is not None and c.alignment.wrap_text)
    setup = ws.page_setup
    out["sheets"][ws.title] = {
        "cells": cells, "merged": sorted(str(r) for r in ws.merged_cells.ranges),
        "widths": widths, "heights": heights, "wrap": wrap,
        "freeze": ws.freeze_panes or "",
        "titleRows": ws.print_title_rows or "", "titleCols": ws.print_title_cols or "",
        "orientation": setup.orientation or "",
        "fitToPage": bool(ws.sheet_properties.pageSetUpPr is not None and ws.sheet_properties.pageSetUpPr.fitToPage),
        # An absent fitToWidth or fitToHeight means 1 page (the file format's default).
        "fitToWidth": 1 if setup.fitToWidth is None else int(setup.fitToWidth),
        "fitToHeight": 1 if setup.fitToHeight is None else int(setup.fitToHeight)}
print(json.dumps(out))
