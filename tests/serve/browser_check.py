#!/usr/bin/env python3
"""The live viewer in headless Chromium, driven over its debugging pipe.

usage: browser_check.py VXML SCENARIO WORKDIR

Starts `vxml serve` on a channel file that does not exist yet, opens the
viewer, then plays SCENARIO into the channel file with `vxml run --pace`.
Checks, in that one page load: the outline grows procedure by procedure,
an item collapses and expands, and a table's PDF and workbook downloads
(fetched by the page from its own links) read back with pdftotext and
openpyxl. Prints "browser check passed" at the end; exits 1 on a failure.
"""
import base64
import json
import os
import subprocess
import sys
import time


class Browser:
    def __init__(self, workdir):
        # fd 3: what the browser reads; fd 4: what it writes.
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        os.set_inheritable(to_browser_r, True)
        os.set_inheritable(from_browser_w, True)

        def fds():
            # By way of high numbers, so that neither end is closed by the other's move.
            os.dup2(to_browser_r, 100)
            os.dup2(from_browser_w, 101)
            os.dup2(100, 3)
            os.dup2(101, 4)

        self.proc = subprocess.Popen(
            ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", "--window-size=1200,900",
             "--user-data-dir=" + os.path.join(workdir, "profile"), "about:blank"],
            preexec_fn=fds, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b""
        self.session = None

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("the browser went away")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply["result"]

    def open(self, url):
        target = self.call("Target.createTarget", {"url": url}, session=False)["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]

    def eval(self, expression, wait=False):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": wait})
        if "exceptionDetails" in r:
            raise RuntimeError(expression + ": " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def main():
    vxml, scenario, work = sys.argv[1:4]
    chan = os.path.join(work, "live.chan")
    serve = subprocess.Popen([vxml, "serve", "--poll-ms", "50", chan], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    browser = None
    run = None
    try:
        url = serve.stdout.readline().strip()
        check(url.startswith("http://127.0.0.1:"), "serve prints a loopback address: " + url)
        browser = Browser(work)
        browser.open(url)
        deadline = time.time() + 30
        while time.time() < deadline and browser.eval("document.body && document.body.dataset.updates") is None:
            time.sleep(0.1)
        check(browser.eval("document.body.dataset.updates") is not None, "the page connected")
        browser.eval("window.vxSameLoad = 'yes'")  # gone if the page were loaded again

        run = subprocess.Popen([vxml, "run", scenario, "--channel", chan, "--pace", "400"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = []
        deadline = time.time() + 60
        while time.time() < deadline:
            n = int(browser.eval("document.body.dataset.procedures || '0'"))
            if not seen or seen[-1] != n:
                seen.append(n)
            if n >= 4 and run.poll() is not None:
                break
            time.sleep(0.05)
        out = run.communicate()[0]
        check(run.returncode == 0, "the paced run ends well " + out)
        check(seen[-1] == 4, "all four procedures shown: %s" % seen)
        check(all(b == a + 1 for a, b in zip(seen, seen[1:])), "they came one at a time: %s" % seen)
        check(len(seen) >= 4, "seen growing in steps: %s" % seen)
        check(browser.eval("window.vxSameLoad") == "yes", "in one page load, with no reload")
        labels = browser.eval("Array.from(document.querySelectorAll('#vx-outline a')).map(a => a.textContent)")
        check(labels[:2] == ["Frequencies", "Notes"] and "Crosstabs" in labels and "REGRESSION" in labels,
              "the outline: %s" % labels)

        # Collapse Descriptives: its outline entries and its content go; expand again.
        state = ("(() => { const a = Array.from(document.querySelectorAll('#vx-outline a'))"
                 ".find(x => x.textContent === 'Descriptives'); const li = a.parentElement;"
                 " const sec = document.getElementById(a.getAttribute('href').slice(1));"
                 " const text = sec.querySelector('.object');"
                 " return [li.classList.contains('vx-collapsed'), getComputedStyle(li.querySelector('ul')).display,"
                 " text.getClientRects().length, sec.querySelector('h2').getClientRects().length]; })()")
        click = ("Array.from(document.querySelectorAll('#vx-outline a')).find(x => x.textContent === "
                 "'Descriptives').parentElement.querySelector(':scope > .vx-toggle').click()")
        check(browser.eval(state)[0] is False, "Descriptives starts open")
        browser.eval(click)
        s = browser.eval(state)
        check(s[0] is True and s[1] == "none" and s[2] == 0 and s[3] > 0,
              "collapsed: the outline entries and content hidden, the heading kept: %s" % s)
        shot = browser.call("Page.captureScreenshot", {"format": "png"})
        with open(os.path.join(work, "viewer.png"), "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        browser.eval(click)
        s = browser.eval(state)
        check(s[0] is False and s[1] != "none" and s[2] > 0, "expanded again: %s" % s)

        # Search narrows the outline.
        browser.eval("const q = document.getElementById('vx-search'); q.value = 'income';"
                     " q.dispatchEvent(new Event('input'))")
        shown = browser.eval("Array.from(document.querySelectorAll('#vx-outline a'))"
                             ".filter(a => a.offsetParent !== null).map(a => a.textContent)")
        check("Crosstabs" in shown and "Frequencies" not in shown, "search keeps what matches: %s" % shown)
        browser.eval("const q2 = document.getElementById('vx-search'); q2.value = '';"
                     " q2.dispatchEvent(new Event('input'))")

        # The table's downloads, fetched by the page from its own links.
        fetch = ("(async () => { const sec = Array.from(document.querySelectorAll('.vx-body > section.heading'))"
                 ".find(s => s.querySelector('h2').textContent === 'Crosstabs');"
                 " const link = sec.querySelector('.vx-downloads a[data-format=\"%s\"]');"
                 " const r = await fetch(link.href); const b = new Uint8Array(await r.arrayBuffer());"
                 " let s = ''; for (const x of b) s += String.fromCharCode(x);"
                 " return [r.status, btoa(s)]; })()")
        status, pdf = browser.eval(fetch % "pdf", wait=True)
        check(status == 200, "PDF download answered %s" % status)
        pdf_path = os.path.join(work, "table.pdf")
        with open(pdf_path, "wb") as f:
            f.write(base64.b64decode(pdf))
        text = subprocess.run(["pdftotext", pdf_path, "-"], capture_output=True, text=True).stdout
        check("Income by Region" in text and "North" in text and "Valid cases" not in text,
              "the PDF holds the table and only its procedure")
        status, book = browser.eval(fetch % "workbook", wait=True)
        check(status == 200, "workbook download answered %s" % status)
        book_path = os.path.join(work, "table.xlsx")
        with open(book_path, "wb") as f:
            f.write(base64.b64decode(book))
        import openpyxl
        wb = openpyxl.load_workbook(book_path)
        cells = [c.value for ws in wb.worksheets for row in ws.iter_rows() for c in row if c.value is not None]
        check(any("Income by Region" in str(v) for v in cells) and 52310.5 in cells,
              "the workbook holds the table's title and its numbers as numbers")
    finally:
        if run and run.poll() is None:
            run.kill()
        if browser:
            browser.close()
        serve.terminate()
        try:
            serve.wait(timeout=10)
        except subprocess.TimeoutExpired:
            serve.kill()
    check(serve.returncode == 0, "serve stops cleanly on SIGTERM (%s)" % serve.returncode)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("browser check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
