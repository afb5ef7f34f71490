#!/usr/bin/python3
"""Prints the paragraphs of an OpenDocument flat XML file's body, one a line,
in document order (as LibreOffice wrote it when converting a file back)."""
import sys
import xml.etree.ElementTree as ET

TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0"


def text_of(e):
    out = e.text or ""
    for c in e:
        if c.tag == "{%s}s" % TEXT:
            out += " " * int(c.get("{%s}c" % TEXT, "1"))
        elif c.tag == "{%s}tab" % TEXT:
            out += "\t"
        elif c.tag == "{%s}line-break" % TEXT:
            out += "\n"
        else:
            out += text_of(c)
        out += c.tail or ""
    return out


body = ET.parse(sys.argv[1]).getroot().find("{%s}body" % OFFICE)
for e in body.iter():
    if e.tag in ("{%s}p" % TEXT, "{%s}h" % TEXT):
        t = text_of(e)
        if t.strip():
            print(t)
