"""Keeps one LibreOffice running for the exporter and converts documents in it.

Run by Debian's /usr/bin/python3 (python3-uno is built for that interpreter),
started by the exporting process with a socket as stdin and stdout. It speaks
one JSON object per line:

  worker -> {"ready": true}  or  {"ready": false, "code": "no-uno", "error": "..."}
  host   -> {"input": PATH, "inputFilter": NAME, "output": PATH, "filter": NAME}
  worker -> {"ok": true, "seconds": LOAD_AND_STORE}  or  {"ok": false, "error": TEXT, "fatal": BOOL}
  worker -> {"bye": "idle"}  when it ends after the idle time

LibreOffice (soffice.bin) is started on the first request and kept for the
next ones. It is started through setpriv so that the kernel kills it when this
worker goes, whatever ends the worker; a thread here ends the worker (and so
LibreOffice) when the exporting process is gone. Its user profile is a slot
under the profile folder, made once and kept, so that later starts skip the
first-start set-up (LibreOffice exits with 81 after making a profile and asks
to be started again). A slot is held with an flock while a worker uses it:
two LibreOffice processes on one profile would overwrite each other's
settings, so a second exporting process takes the next slot.

A fatal answer means LibreOffice is gone or unusable: the worker exits after
it, and the host starts a fresh one for the next document.
"""

import atexit
import fcntl
import json
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SLOTS = 8
START_LIMIT = 300  # seconds; the host's own time limit is usually shorter

soffice = None  # the running LibreOffice (a Popen)
log_path = None
pipe_file = None  # the socket file LibreOffice listens on, left behind when it is killed
scratch = []  # folders of this worker alone, removed when it ends


def send(obj):
    data = (json.dumps(obj) + "\n").encode("utf-8")
    while data:
        n = os.write(1, data)
        data = data[n:]


def kill_office():
    global soffice
    if soffice is not None and soffice.poll() is None:
        try:
            soffice.kill()
            soffice.wait(5)
        except Exception:
            pass
    soffice = None
    if pipe_file:
        try:
            os.unlink(pipe_file)
        except OSError:
            pass


def watch_parent(parent):
    # The exporting process gone (even after SIGKILL): nothing may convert on.
    while True:
        time.sleep(0.2)
        if os.getppid() != parent:
            kill_office()
            for folder in scratch:
                shutil.rmtree(folder, True)
            os._exit(1)


def log_tail():
    try:
        with open(log_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - 400))
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return " ".join(text.split())


def how_it_ended(code):
    if code is None:
        return "LibreOffice stopped answering"
    if code < 0:
        return "LibreOffice was ended by signal %d" % -code
    return "LibreOffice exited with status %d" % code


def private_folder(path):
    """Makes path (mode 0700) or checks the one there: ours and closed to others."""
    os.makedirs(path, mode=0o700, exist_ok=True)
    st = os.lstat(path)
    if not os.path.isdir(path) or os.path.islink(path):
        raise OSError("%s is not a folder" % path)
    if st.st_uid != os.geteuid():
        raise OSError("%s belongs to another user" % path)
    if st.st_mode & 0o077:
        os.chmod(path, 0o700)


def take_slot(base):
    """The profile folder of the first free slot, and its lock (held while we live)."""
    private_folder(base)
    uid = os.geteuid()
    for n in range(SLOTS):
        name = "lo-profile-%d" % uid + ("" if n == 0 else "-%d" % n)
        lock = open(os.path.join(base, name + ".lock"), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        folder = os.path.join(base, name)
        private_folder(folder)
        return folder, lock
    raise OSError("all %d LibreOffice profiles under %s are in use" % (SLOTS, base))


class Office:
    def __init__(self, uno, program, profile_base, setpriv, pipe):
        self.uno = uno
        self.pipe = pipe  # the name LibreOffice listens on (the host removes what a killed one leaves)
        self.program = program
        self.profile_base = profile_base
        self.setpriv = setpriv
        self.slot = None
        self.lock = None
        self.desktop = None
        self.seconds = 0.0  # the last document's load, store and close in LibreOffice

    def property(self, name, value):
        from com.sun.star.beans import PropertyValue

        p = PropertyValue()
        p.Name = name
        p.Value = value
        return p

    def start(self):
        global soffice, log_path, pipe_file
        if self.slot is None:
            try:
                self.slot, self.lock = take_slot(self.profile_base)
            except OSError as e:
                # No folder to keep a profile in (a read-only home, another user's folder, every
                # slot taken): a profile of this worker's own works, with the first-start set-up.
                self.slot = tempfile.mkdtemp(prefix="vxoffice-profile-")
                atexit.register(shutil.rmtree, self.slot, True)
                scratch.append(self.slot)
                sys.stderr.write("no kept LibreOffice profile (%s): using %s\n" % (e, self.slot))
        home = os.path.join(self.slot, "home")
        profile = os.path.join(self.slot, "user")
        private_folder(home)
        log_path = os.path.join(self.slot, "soffice.log")
        local = self.uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        env = dict(os.environ)
        env["HOME"] = home  # nothing of the user's own settings is read or changed
        deadline = time.monotonic() + START_LIMIT
        for attempt in range(3):
            pipe = self.pipe or "vxoffice_%d_%s" % (os.getpid(), secrets.token_hex(8))
            pipe_file = "/tmp/OSL_PIPE_%d_%s" % (os.geteuid(), pipe)
            cmd = [
                self.program,
                "-env:UserInstallation=" + self.uno.systemPathToFileUrl(profile),
                "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe,
                "--headless",
                "--invisible",
                "--norestore",
                "--nologo",
                "--nodefault",
                "--nolockcheck",
                "--nofirststartwizard",
            ]
            if self.setpriv:
                cmd = [self.setpriv, "--pdeathsig", "KILL", "--"] + cmd
            try:
                with open(log_path, "wb") as log:
                    soffice = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                               close_fds=True)
            except OSError as e:
                raise OSError("cannot start LibreOffice (%s): %s" % (self.program, e.strerror or e))
            url = "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe
            while True:
                code = soffice.poll()
                if code is not None:
                    break
                try:
                    ctx = resolver.resolve(url)
                    smgr = ctx.ServiceManager
                    self.desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
                    return
                except Exception:
                    if time.monotonic() > deadline:
                        kill_office()
                        raise OSError("LibreOffice did not start within %d seconds" % START_LIMIT)
                    time.sleep(0.05)
            soffice = None
            if code == 81:
                continue  # it made its profile and asks to be started again
            if attempt == 0 and os.path.isdir(profile):
                # A profile left broken (LibreOffice killed while writing it): start from a new one.
                shutil.rmtree(profile, ignore_errors=True)
                continue
            tail = log_tail()
            raise OSError(how_it_ended(code) + " while starting" + (": " + tail if tail else ""))
        raise OSError("LibreOffice kept asking to be started again")

    def convert(self, req):
        """(ok, error, fatal) for one request."""
        if soffice is None or soffice.poll() is not None:
            self.start()
        uno = self.uno
        source = uno.systemPathToFileUrl(req["input"])
        target = uno.systemPathToFileUrl(req["output"])
        # Hidden, no macros run and no links followed: the document is ours, but LibreOffice
        # is told anyway.
        props = [
            self.property("Hidden", True),
            self.property("MacroExecutionMode", 0),
            self.property("UpdateDocMode", 0),
        ]
        if req.get("inputFilter"):
            props.append(self.property("FilterName", req["inputFilter"]))
        began = time.monotonic()
        doc = self.desktop.loadComponentFromURL(source, "_blank", 0, tuple(props))
        if doc is None:
            return False, "LibreOffice could not read " + req["input"], False
        try:
            doc.storeToURL(target, (self.property("FilterName", req["filter"]),
                                    self.property("Overwrite", True)))
        finally:
            try:
                doc.close(True)
            except Exception:
                doc.dispose()
        self.seconds = time.monotonic() - began
        return True, "", False

    def stop(self):
        # Ends LibreOffice the proper way (its profile written whole), killed if it takes long.
        if soffice is None:
            return
        timer = threading.Timer(3.0, kill_office)
        timer.daemon = True
        timer.start()
        try:
            if self.desktop is not None:
                self.desktop.terminate()
        except Exception:
            pass
        try:
            soffice.wait(3)
        except Exception:
            pass
        timer.cancel()
        kill_office()


def exception_text(e):
    msg = getattr(e, "Message", None) or str(e)
    name = type(e).__name__
    return "%s: %s" % (name, msg) if msg else name


def main():
    args = {}
    argv = sys.argv[1:]
    while len(argv) >= 2 and argv[0].startswith("--"):
        args[argv[0][2:]] = argv[1]
        argv = argv[2:]
    parent = os.getppid()
    threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()
    try:
        import uno  # noqa: F401
    except ImportError as e:
        send({"ready": False, "code": "no-uno",
              "error": "python3-uno is not installed for %s (%s)" % (sys.executable, e)})
        return 3
    setpriv = shutil.which("setpriv") or ("/usr/bin/setpriv" if os.access("/usr/bin/setpriv", os.X_OK) else "")
    office = Office(uno, args.get("program", ""), args.get("profile", ""), setpriv, args.get("pipe", ""))
    idle = float(args.get("idle", "300"))
    send({"ready": True})
    buf = b""
    while True:
        while b"\n" not in buf:
            r, _, _ = select.select([0], [], [], idle)
            if not r:
                office.stop()
                send({"bye": "idle"})
                return 0
            chunk = os.read(0, 65536)
            if not chunk:  # the host closed its end: it is done
                office.stop()
                return 0
            buf += chunk
        line, buf = buf.split(b"\n", 1)
        try:
            req = json.loads(line)
        except ValueError:
            send({"ok": False, "error": "the worker got a request it cannot read", "fatal": False})
            continue
        try:
            ok, error, fatal = office.convert(req)
        except OSError as e:
            ok, error, fatal = False, str(e), True
        except Exception as e:
            # A UNO error: LibreOffice may be gone (a crash) or only refused this document. Its
            # connection can drop a moment before the process is seen to end.
            try:
                if soffice is not None:
                    soffice.wait(0.5)
            except subprocess.TimeoutExpired:
                pass
            gone = soffice is None or soffice.poll() is not None
            if gone:
                code = soffice.poll() if soffice is not None else None
                tail = log_tail()
                error = how_it_ended(code) + " during the conversion" + (": " + tail if tail else "")
            else:
                error = "LibreOffice could not convert " + req.get("input", "") + ": " + exception_text(e)
            ok, fatal = False, gone or "Disposed" in type(e).__name__
        send({"ok": ok, "error": error, "fatal": fatal, "seconds": office.seconds if ok else 0})
        if fatal:
            kill_office()
            return 1


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
