#!/usr/bin/env bash
# A gallery for review: every example exported to every format, every page
# and slide drawn as a picture, and one index.html to look at all of it.
#
#   scripts/gallery.sh [OUT_DIR]        (default build/gallery; needs a build in build/)
#
# Look at it before and after changing how anything is laid out or drawn.
# Pages come from pdftoppm (PDF; Word, PowerPoint and workbooks through
# LibreOffice's own PDF export), the page from headless Chromium, charts and
# trees from the image export. Nothing here is compared: the golden pictures
# that tests compare are in tests/export/golden (see docs/export.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/gallery}"
vxml="${VXML:-$root/build/bin/vxml}"
[ -x "$vxml" ] || { echo "gallery: no $vxml (build first: cmake --build build)" >&2; exit 2; }
for tool in pdftoppm python3; do
  command -v "$tool" >/dev/null || { echo "gallery: $tool is missing (scripts/install-deps.sh poppler-utils)" >&2; exit 2; }
done
office=""
for p in soffice libreoffice; do command -v "$p" >/dev/null && office="$p" && break; done
browser="$(command -v chromium || true)"
rm -rf "$out"
mkdir -p "$out"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT

for scenario in "$root"/examples/*.json; do
  name="$(basename "$scenario" .json)"
  [ "$name" = export ] && continue  # an export request, not a scenario
  dir="$out/$name"
  mkdir -p "$dir/img"
  if ! "$vxml" run "$scenario" --recording "$dir/$name.vxr" >"$dir/run.log" 2>&1; then
    echo "gallery: $name does not run (see $dir/run.log)" >&2
    continue
  fi
  cat >"$dir/spec.json" <<EOF
{"global": {"name": "$name"}, "contents": {"export": "visible", "layers": "all"},
 "html": {"optionPresent": true, "documentFile": "$dir/$name.html"},
 "pdf": {"optionPresent": true, "documentFile": "$dir/$name.pdf", "embedBookmarks": true},
 "text": {"optionPresent": true, "documentFile": "$dir/$name.txt", "encoding": "utf8", "separator": "space"},
 "xlsx": {"optionPresent": true, "documentFile": "$dir/$name.xlsx"},
 "doc": {"optionPresent": true, "documentFile": "$dir/$name.docx"},
 "ppt": {"optionPresent": true, "documentFile": "$dir/$name.pptx", "slideTitles": true},
 "png": {"optionPresent": true, "imageRoot": "$dir/img", "percentSize": {"value": 100, "text": "100"},
         "depth": "true24bit"}}
EOF
  "$vxml" export "$dir/$name.vxr" "$dir/spec.json" >"$dir/response.xml" 2>"$dir/export.log" || true
  [ -f "$dir/$name.pdf" ] && pdftoppm -r 60 -png "$dir/$name.pdf" "$dir/pdf"
  if [ -n "$office" ]; then
    for f in docx pptx xlsx; do
      [ -f "$dir/$name.$f" ] || continue
      mkdir -p "$dir/$f"
      timeout 300 "$office" --headless --norestore "-env:UserInstallation=file://$profile" \
        --convert-to pdf --outdir "$dir/$f" "$dir/$name.$f" >/dev/null 2>&1 || true
      [ -f "$dir/$f/$name.pdf" ] && pdftoppm -r 60 -png "$dir/$f/$name.pdf" "$dir/$f/page"
    done
  fi
  if [ -n "$browser" ] && [ -f "$dir/$name.html" ]; then
    timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
      --user-data-dir="$profile/browser" --window-size=1200,1600 --screenshot="$dir/page.png" \
      "file://$dir/$name.html" >/dev/null 2>&1 || true
  fi
  echo "gallery: $name"
done

python3 - "$out" <<'EOF'
import html, os, sys
out = sys.argv[1]
parts = ["<!doctype html><meta charset=utf-8><title>Gallery</title>",
         "<style>body{font:14px sans-serif;margin:20px}img{border:1px solid #ccc;margin:4px;vertical-align:top;"
         "max-height:260px}h2{margin-top:32px}h3{margin:12px 0 4px}</style><h1>Gallery</h1>"]
groups = [("PDF", "pdf-"), ("Word (through LibreOffice)", "docx/page"), ("PowerPoint (through LibreOffice)", "pptx/page"),
          ("Workbook (through LibreOffice)", "xlsx/page"), ("Page (Chromium)", "page.png"), ("Pictures", "img/")]
for name in sorted(os.listdir(out)):
    d = os.path.join(out, name)
    if not os.path.isdir(d):
        continue
    parts.append(f"<h2>{html.escape(name)}</h2>")
    files = sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs if f.endswith(".png"))
    for title, prefix in groups:
        shown = [f for f in files if f.startswith(prefix)]
        if not shown:
            continue
        parts.append(f"<h3>{title}</h3>")
        parts += [f'<a href="{html.escape(name)}/{html.escape(f)}"><img src="{html.escape(name)}/{html.escape(f)}" '
                  f'title="{html.escape(f)}"></a>' for f in shown]
    log = os.path.join(d, "export.log")
    if os.path.exists(log) and os.path.getsize(log):
        parts.append(f"<pre>{html.escape(open(log, encoding='utf-8', errors='replace').read())}</pre>")
open(os.path.join(out, "index.html"), "w", encoding="utf-8").write("\n".join(parts) + "\n")
print(f"gallery: {out}/index.html")
EOF
