#!/usr/bin/python3
"""Prints, as JSON, the font a reader shows the first paragraph holding the
given text in: the text properties of its paragraph style (through the
styles it inherits from) and of the span around the text, from an
OpenDocument flat XML file as LibreOffice wrote it when converting a file
back."""
import json
import sys
import xml.etree.ElementTree as ET

NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
}
WANTED = {("style", "font-name"): "font", ("fo", "font-size"): "size", ("fo", "font-weight"): "weight",
          ("fo", "font-style"): "slant", ("fo", "color"): "color"}

root = ET.parse(sys.argv[1]).getroot()
styles = {}
for holder in ("office:styles", "office:automatic-styles"):
    for part in root.findall(holder, NS):
        for s in part.findall("style:style", NS):
            styles[s.get("{%s}name" % NS["style"])] = s


def props(name, seen=()):
    s = styles.get(name)
    if s is None or name in seen:
        return {}
    out = props(s.get("{%s}parent-style-name" % NS["style"]), seen + (name,))
    t = s.find("style:text-properties", NS)
    if t is not None:
        for (ns, attr), key in WANTED.items():
            v = t.get("{%s}%s" % (NS[ns], attr))
            if v is not None:
                out[key] = v
    return out


target = sys.argv[2]
body = root.find("office:body", NS)
for p in body.iter("{%s}p" % NS["text"]):
    if target not in "".join(p.itertext()):
        continue
    out = props(p.get("{%s}style-name" % NS["text"]))
    for span in p.iter("{%s}span" % NS["text"]):
        if target in "".join(span.itertext()):
            out.update(props(span.get("{%s}style-name" % NS["text"])))
    print(json.dumps(out))
    sys.exit(0)
sys.exit("no paragraph holds " + target)
