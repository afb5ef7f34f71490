#!/usr/bin/env python3
"""Writes examples/layout.json: tables that test how exports lay tables out.

A six-column table with wrapped headers, long row labels, large numbers and
footnotes; a 300-row table; a 40-column table under nested headers; labels in
Chinese, Japanese, Korean, Hebrew and Arabic. Run it again after changing it:
    python3 examples/layout.py > examples/layout.json
"""
import json


def num(v, decimals=2, ftype=3, refs=None):
    c = {"kind": "number", "value": v, "format": {"type": ftype, "width": 12, "decimals": decimals}}
    if refs:
        c["footnotes"] = refs
    return {"kind": "number", **c}


def leaves(labels):
    return [{"label": l, "key": i} for i, l in enumerate(labels)]


def income_table():
    rows = ["Female", "Male", "Central region", "Northern region",
            "Households with more than three children under the age of twelve", "Total"]
    cols = [
        {"label": "Central tendency", "children": [{"label": "Mean", "key": 0}, {"label": "Median", "key": 1}]},
        {"label": "Income (EUR)", "key": 2},
        {"label": "Minimum", "key": 3},
        {"label": "Maximum", "key": 4},
        {"label": "Std. Deviation of household income", "key": 5},
    ]
    cells = []
    for r in range(len(rows)):
        for c in range(6):
            v = [123456.78, 18000.25, 42100.0, 13.36, 987654.321, 1234.5][c] * (1 + r / 7.0)
            cells.append({"at": [r, c], "cell": num(v, 2, 3, [0] if (r, c) == (5, 2) else None)})
    return {
        "label": "Income", "templateName": "Statistics", "title": "Household income by group",
        "cornerText": "Group", "caption": "Source: household survey (synthetic data for layout review).",
        "footnotes": [{"text": "Total over all groups, weighted by household size.", "marker": None, "value": 0}],
        "tableId": 601,
        "dimensions": [{"label": "Group", "categories": leaves(rows)},
                       {"label": "Statistics", "categories": cols}],
        "rows": [0], "columns": [1], "layers": [], "cells": cells,
    }


def long_table(n=300):
    cols = ["Age", "Income", "Score"]
    cells = []
    for r in range(n):
        cells.append({"at": [r, 0], "cell": num(18 + (r * 7) % 60, 0, 5)})
        cells.append({"at": [r, 1], "cell": num(1000 + r * 137.25, 2, 3)})
        cells.append({"at": [r, 2], "cell": num(((r * 37) % 1000) / 10.0, 1, 5)})
    return {
        "label": "Respondents", "templateName": "Report", "title": "Respondents (300 rows)",
        "cornerText": "Respondent", "tableId": 602,
        "dimensions": [{"label": "Respondent", "categories": leaves(["Respondent %d" % (i + 1) for i in range(n)])},
                       {"label": "Variable", "categories": leaves(cols)}],
        "rows": [0], "columns": [1], "layers": [], "cells": cells,
    }


def wide_table():
    stats = ["Mean", "Median", "Minimum", "Maximum", "N", "Std. Dev.", "Variance", "Range", "Skewness", "Kurtosis"]
    years = ["2021", "2022", "2023", "2024"]
    cols, key = [], 0
    for y in years:
        ch = []
        for s in stats:
            ch.append({"label": s, "key": key})
            key += 1
        cols.append({"label": y, "children": ch})
    regions = ["North", "South", "East", "West", "Central", "Islands", "Capital district", "Total"]
    cells = []
    for r in range(len(regions)):
        for c in range(40):
            s = c % 10
            v = [52.5, 48.0, 3.0, 98.0, 1200 + r * 10, 12.25, 150.06, 95.0, 0.125, -0.5][s] + r
            cells.append({"at": [r, c], "cell": num(v, 0 if s == 4 else 2, 5)})
    return {
        "label": "Wide", "templateName": "Statistics", "title": "Forty statistics by region and year",
        "cornerText": "Region", "tableId": 603,
        "dimensions": [{"label": "Region", "categories": leaves(regions)},
                       {"label": "Year", "categories": cols}],
        "rows": [0], "columns": [1], "layers": [], "cells": cells,
    }


def scripts_table():
    rows = ["女性", "男性", "東京の支店", "서울 지점", "סניף תל אביב", "فرع القاهرة", "Total"]
    cols = ["Count", "Percent", "Valid Percent"]
    cells = []
    for r in range(len(rows)):
        cells.append({"at": [r, 0], "cell": num(120 + r * 31, 0, 5)})
        cells.append({"at": [r, 1], "cell": num(100.0 * (120 + r * 31) / 1500, 1, 5)})
        cells.append({"at": [r, 2], "cell": num(100.0 * (120 + r * 31) / 1450, 1, 5)})
    return {
        "label": "Branches", "templateName": "Frequencies", "title": "支店 / 지점 / Branch",
        "cornerText": None, "tableId": 604,
        "dimensions": [{"label": "Branch", "categories": leaves(rows)},
                       {"label": "Statistics", "categories": leaves(cols)}],
        "rows": [0], "columns": [1], "layers": [], "cells": cells,
    }


def totals_table():
    cols = ["Households", "Persons", "Gross income", "Net income", "Taxes paid", "Transfers received",
            "Consumption expenditure"]
    rows = ["North", "South", "East", "West", "Total"]
    cells = []
    for r in range(len(rows)):
        for c in range(len(cols)):
            cells.append({"at": [r, c], "cell": num((c + 1) * 12345678.9 + r * 1000.5, 2, 3)})
    return {
        "label": "Totals", "templateName": "Report", "title": "National accounts by region (EUR)",
        "cornerText": "Region", "tableId": 605,
        "dimensions": [{"label": "Region", "categories": leaves(rows)},
                       {"label": "Account", "categories": leaves(cols)}],
        "rows": [0], "columns": [1], "layers": [], "cells": cells,
    }


def scenario():
    calls = []
    for name, label, tables in [
        ("DESCRIPTIVES", "Descriptives", [income_table(), totals_table()]),
        ("LIST", "List", [long_table()]),
        ("MEANS", "Means", [wide_table()]),
        ("FREQUENCIES", "Frequencies", [scripts_table()]),
    ]:
        calls.append({"op": "addProcedure", "procedure": {"name": name, "label": label, "titleFlag": True}})
        for t in tables:
            calls.append({"op": "addPivotTable", "table": t})
        calls.append({"op": "EndProcedure"})
    return {
        "description": "Tables that show how exports lay tables out: wrapped headers, long labels and "
                       "large numbers with footnotes, seven columns of large numbers, 300 rows, 40 columns under nested headers, and "
                       "labels in Chinese, Japanese, Korean, Hebrew and Arabic.",
        "host": {"clock": 1709769600.0, "timeZone": "UTC", "localeName": "en_US.UTF-8"},
        "factory": "capture",
        "calls": calls,
    }


if __name__ == "__main__":
    print(json.dumps(scenario(), ensure_ascii=False, separators=(",", ":")))
