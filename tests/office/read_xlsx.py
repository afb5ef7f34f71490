#!/usr/bin/python3
"""Prints what openpyxl reads from a workbook, as JSON: per sheet its cells
(coordinate -> [value, number format]), merged ranges and the texts written
raised (superscript runs), and the workbook's main content type."""
import json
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
    out["sheets"][ws.title] = {"cells": cells, "merged": sorted(str(r) for r in ws.merged_cells.ranges)}
print(json.dumps(out))
