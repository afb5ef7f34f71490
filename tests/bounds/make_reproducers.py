#!/usr/bin/env python3
"""Writes the hostile inputs that the bounds tests replay into OUTDIR.

usage: make_reproducers.py OUTDIR TABLE_STREAM

Each is small to make but costly to read without limits: elements with
150,000 namespace declarations, zlib bombs of up to 2 GiB (a few MB each),
malformed record sequences, files that are not regular files, table streams
of unknown versions. TABLE_STREAM is any valid table stream, patched for the
version cases.
"""
import json
import os
import struct
import sys
import zlib

VIEWER = "http://viewerxml.org/kova/viewer/viewer-tree"
EXPORT = "http://www.kova.example/software/analytics/kova/xml/output-export"


def ns_decls(n):
    return "".join(' xmlns:p%d="urn:p%d"' % (i, i) for i in range(n))


def zeros_bomb(n):
    """A zlib stream of n zero bytes, made without compressing n bytes: after a
    full flush the compressor starts afresh, so every later 16 MiB segment
    compresses to the same bytes; the end carries the checksum of n zeros."""
    m = 1 << 24
    c = zlib.compressobj(9)
    first = c.compress(bytes(m)) + c.flush(zlib.Z_FULL_FLUSH)
    seg = c.compress(bytes(m)) + c.flush(zlib.Z_FULL_FLUSH)
    assert c.compress(bytes(m)) + c.flush(zlib.Z_FULL_FLUSH) == seg
    k, r = divmod(n, m)
    tail = c.compress(bytes(r)) + c.flush(zlib.Z_FINISH)
    adler = ((n % 65521) << 16) | 1
    body = first + seg * (k - 1) if k else b""
    if not k:  # fewer than one segment: a plain stream
        return zlib.compress(bytes(n), 9)
    return body + tail[:-4] + struct.pack(">I", adler)


def record(rtype, body):
    out = struct.pack("<HH", rtype, len(body)) + body
    return out + b" " * ((8 - len(out) % 8) % 8)


def chunked(rtype, payload, **kw):
    return b"".join(chunk_records(rtype, payload, **kw))


def chunk_records(rtype, payload, kind=0, id1=1, id2=0, declared=None, chunk=33964, total=None):
    total = len(payload) if total is None else total
    out = []
    pos = 0
    while True:
        part = payload[pos:pos + chunk]
        if rtype == 68:
            head = struct.pack("<IIIIQ", len(part), total, len(payload) if declared is None else declared, kind, id1)
        elif rtype == 69:
            head = struct.pack("<IIQ", len(part), total, id1)
        else:
            head = struct.pack("<IIQQ", len(part), total, id1, id2)
        out.append(record(rtype, head + part))
        pos += len(part)
        if pos >= len(payload):
            return out


def package(stream):
    enc = b"UTF-8"
    return b"\x01" + struct.pack("<Q", len(enc)) + enc + struct.pack("<Q", len(stream)) + stream


def document(xml, **kw):
    """A document record sequence: text is compressed (and declares its length), bytes go as given."""
    if isinstance(xml, str):
        kw.setdefault("declared", len(xml.encode()))
        return chunked(68, zlib.compress(xml.encode(), 9), **kw)
    return chunked(68, xml, **kw)


def write(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def main():
    out, table_stream = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    small = '<heading xmlns="%s"><label>Output</label></heading>' % VIEWER

    # Linear XML: 150,000 namespace declarations on one element.
    write(out, "response-150k-ns.xml",
          '<outputExport xmlns="%s"%s><outputExportResponse success="true"/></outputExport>' % (EXPORT, ns_decls(150000)))
    attrs = "".join(' a%d="%d"' % (i, i) for i in range(150000))
    pad = (4 << 20) - 200 - len(attrs)
    write(out, "response-4mib-150k-attrs.xml",
          '<outputExport xmlns="%s"><outputExportResponse success="true"%s/><!--%s--></outputExport>'
          % (EXPORT, attrs, "x" * pad))
    write(out, "recording-150k-ns.bin",
          package(document('<heading xmlns="%s"%s><label>Output</label></heading>' % (VIEWER, ns_decls(150000)))))
    write(out, "look-150k-ns.stt",
          '<?xml version="1.0" encoding="UTF-8"?><tableProperties%s/>' % ns_decls(150000))

    # Inflation budgets.
    gib = 1 << 30
    bomb = zeros_bomb(gib - 1024)
    write(out, "recording-two-1gib-items.bin",
          package(chunked(70, bomb, id1=1, id2=1) + chunked(70, bomb, id1=2, id2=2)))
    write(out, "recording-2gib-document.bin", package(document(zeros_bomb(2 * gib), declared=(2 * gib) & 0xFFFFFFFF)))
    write(out, "recording-item70-bomb.bin", package(chunked(70, zeros_bomb(gib // 2), id1=3, id2=3)))

    # One reader: sequences the library never writes.
    big = zlib.compress((small[:-10] + "x" * 100000 + small[-10:]).encode(), 1) + os.urandom(70000)
    doc_big = chunk_records(68, big, declared=0, id1=7, chunk=20000)
    first, rest = doc_big[0], b"".join(doc_big[1:])
    write(out, "recording-interleaved.bin", package(first + document(small, id1=8) + rest))
    write(out, "recording-nested.bin", package(first + chunked(70, b"<x/>", id1=9, id2=9) + rest))
    first, second = chunk_records(70, b"0123456789" * 5000, id1=4, id2=4, chunk=30000)
    # The second chunk states another total than the first.
    second = bytearray(second)
    struct.pack_into("<I", second, 8, 50001)
    body = first + bytes(second)
    write(out, "recording-totals-disagree.bin", package(bytes(body)))
    write(out, "recording-unknown-type.bin", package(document(small) + record(99, b"????") + document(small, id1=2)))
    write(out, "recording-declared-length.bin", package(document(small, declared=len(small) + 1)))

    # Not regular files.
    os.makedirs(os.path.join(out, "a-directory"), exist_ok=True)
    fifo = os.path.join(out, "a-fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    zero = os.path.join(out, "zero-link")
    if not os.path.lexists(zero):
        os.symlink("/dev/zero", zero)
    # A 200 MB response (sparse: no disk is used).
    with open(os.path.join(out, "response-200mb.xml"), "wb") as f:
        f.truncate(200 * 1000 * 1000)
    with open(os.path.join(out, "look-100mb.stt"), "wb") as f:
        f.truncate(100 * 1000 * 1000)
    # A scenario past the size a scenario may have (read as it parses, never whole).
    with open(os.path.join(out, "scenario-300mb.json"), "wb") as f:
        f.truncate(300 * 1000 * 1000)

    # Table streams of versions no reader knows.
    with open(table_stream, "rb") as f:
        stream = bytearray(f.read())
    little = struct.unpack_from("<H", stream, 0)[0] == 1
    for version in (99, 4294967295):
        struct.pack_into("<I" if little else ">I", stream, 2, version)
        write(out, "table-v%d.bin" % version, bytes(stream))

    # Scenarios.
    host = {"clock": 1709622489.0, "timeZone": "UTC", "localeName": "en_US.UTF-8"}
    proc = {"op": "addProcedure",
            "procedure": {"name": "P", "text2": "", "text3": "", "label": "P", "titleFlag": True}}

    def scenario(name, data):
        write(out, name, json.dumps(data, indent=1))

    for name, look in (("wide", "look-150k-ns.stt"), ("missing", "no-such-look.stt"), ("dir", "a-directory"),
                       ("fifo", "a-fifo"), ("100mb", "look-100mb.stt")):
        scenario("scenario-look-%s.json" % name,
                 {"host": dict(host, tableLook=os.path.join(out, look)), "factory": "capture",
                  "calls": [proc, {"op": "EndProcedure"}]})
    text = {"op": "addTextBlock", "textBlock": {"label": "T", "lines": ["a line"]}}
    scenario("scenario-report-url.json",
             {"host": host, "factory": "capture",
              "calls": [proc, text, {"op": "EndProcedure"},
                        {"op": "setOutputFormat", "value": 14},
                        {"op": "setFileName", "value": os.path.join(out, "report.html")},
                        {"op": "SetReportTitle", "value": "Title\u0002"},
                        {"op": "SetReportURLs", "first": ["http://a.example/\u0001x"], "second": ["A\u0001"]},
                        {"op": "Export", "expectError": ""}]})
    for name, factory, calls in (("no-file", "shared", [{"op": "setOutputFormat", "value": 7}]),
                                 ("format5", "capture", [{"op": "setOutputFormat", "value": 5},
                                                         {"op": "setFileName",
                                                          "value": os.path.join(out, "format5.out")}])):
        scenario("scenario-export-%s.json" % name,
                 {"host": host, "factory": factory,
                  "calls": [proc, text, {"op": "EndProcedure"}] + calls + [{"op": "Export", "expectError": ""}]})
    scenario("scenario-description.json", {"description": {"not": "a string"}, "host": host, "factory": "capture",
                                          "calls": []})


if __name__ == "__main__":
    main()
