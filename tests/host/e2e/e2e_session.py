"""Runs the real Vemora program against the real development backend and
drives it through the accessibility bus, the way an assistive tool would.

A Session owns everything it starts: an Xvfb server on a free display, the
accessibility bus, vemora-dev-backend on a free port and the application in a
private home folder. Controls are found by role and name among the objects
that are showing; they are pressed with their own actions, and typing goes
through their editable text. Every wait is for a condition, with a
generous limit: the suite may run on a loaded machine with two cores.

Meant to run inside scripts/with-test-session (a private session bus with an
unlocked keyring). On failure a screenshot of the screen lands in the
session's folder and its path is printed, with the showing part of the
accessible tree and the output of every process.
"""

import argparse
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

import pyatspi

# Limits are upper bounds for waiting, never expectations of speed.
DEFAULT_WAIT = 90.0
POLL_INTERVAL = 0.2


class JourneyError(AssertionError):
    pass


def log(message):
    print("[e2e %s] %s" % (time.strftime("%H:%M:%S"), message), flush=True)


def wait_for(what, condition, timeout=None, alive=None):
    timeout = DEFAULT_WAIT if timeout is None else timeout
    """Calls condition() until it returns something truthy and returns that.
    alive(), when given, is checked on every round so that a dead process
    fails the wait at once instead of at the limit."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        if alive:
            alive()
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree changes under our feet
            last_error = error
        if time.monotonic() > deadline:
            detail = " (last error: %r)" % (last_error,) if last_error else ""
            raise JourneyError("timed out after %.0f s waiting for %s%s" % (timeout, what, detail))
        # The poll interval of this wait: what it polls (processes, files, the tree) notifies nobody.
        time.sleep(POLL_INTERVAL)


def xwd_to_png(xwd_path, png_path):
    """Converts the XWD framebuffer that Xvfb keeps (-fbdir) into a PNG."""
    with open(xwd_path, "rb") as f:
        data = f.read()
    (header_size, _version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
     blue_mask, _bits_per_rgb, _colormap_entries, ncolors, _ww, _wh, _wx, _wy,
     _border) = struct.unpack(">25I", data[:100])
    if pixmap_format != 2 or bits_per_pixel != 32 or depth not in (24, 32):
        raise ValueError("unexpected framebuffer format")
    offset = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        pixels = struct.unpack(order + "%dI" % width, line)
        row = bytearray(b"\x00")
        for p in pixels:
            row += bytes(((p >> rs) & 0xFF, (p >> gs) & 0xFF, (p >> bs) & 0xFF))
        rows.append(bytes(row))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6))
    png += chunk(b"IEND", b"")
    with open(png_path, "wb") as f:
        f.write(png)


class Session:
    def __init__(self, app_path, backend_path, keep=False):
        self.app_path = app_path
        self.backend_path = backend_path
        self.keep = keep
        self.folder = tempfile.mkdtemp(prefix="vemora-e2e.")
        self.processes = []
        self.app = None
        self.backend = None
        self.backend_url = None
        self.backend_log = os.path.join(self.folder, "backend-requests.jsonl")
        self.sms_code = "123456"
        self.display = None
        self.failed = False
        self.shots = 0

    # ---- start and stop ----

    def __enter__(self):
        try:
            self._start_x()
            self._start_accessibility_bus()
            self._start_backend()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.failed = True
            log("FAILED: %s" % (value,))
            traceback.print_exception(kind, value, tb)
            self.screenshot("failure")
            if getattr(self, "app_root", None) is not None and self.app.poll() is None:
                try:
                    log("---- what the application shows ----\n" + self.dump())
                except Exception as error:
                    log("no tree: %r" % (error,))
            self._print_outputs()
        for process in reversed(self.processes):
            self._stop(process)
        if self.failed or self.keep:
            log("session folder kept: %s" % self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def _spawn(self, name, argv, env=None, **kwargs):
        out = open(os.path.join(self.folder, name + ".out"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=env,
                                   start_new_session=True, **kwargs)
        process.name = name
        process.out_path = out.name
        out.close()
        self.processes.append(process)
        return process

    def _stop(self, process):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()

    def _print_outputs(self):
        for process in self.processes:
            try:
                with open(process.out_path, "rb") as f:
                    text = f.read().decode("utf-8", "replace")
            except OSError:
                continue
            tail = "\n".join(text.splitlines()[-60:])
            log("---- output of %s (exit %s) ----\n%s" % (process.name, process.poll(), tail))

    def _start_x(self):
        fbdir = os.path.join(self.folder, "fb")
        os.mkdir(fbdir)
        read_end, write_end = os.pipe()
        # -displayfd picks a free display number and writes it once it serves.
        self._spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-fbdir", fbdir, "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,))
        os.close(write_end)
        self.fb_file = os.path.join(fbdir, "Xvfb_screen0")
        number = b""
        deadline = time.monotonic() + DEFAULT_WAIT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise JourneyError("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise JourneyError("Xvfb exited before serving a display")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        log("Xvfb serves display %s" % self.display)

    def _start_accessibility_bus(self):
        # Started here rather than on demand, so that it knows the display and
        # goes away with the session.
        self._spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", self._a11y_bus_ready, alive=self.check_alive)

    @staticmethod
    def _a11y_bus_ready():
        # Asks without activating: an activated launcher would not know the display.
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"], capture_output=True, timeout=30)
        return result.returncode == 0 and b"boolean true" in result.stdout

    def _start_backend(self):
        # The backend's defaults, whatever the developer's shell asks of it.
        env = {k: v for k, v in os.environ.items() if not k.startswith("VEMORA_DEV_")}
        self.backend = self._spawn("backend", [
            self.backend_path, "--port", "0", "--sms-code", self.sms_code, "--no-espeak",
            "--data-dir", os.path.join(self.folder, "backend-data"), "--log", self.backend_log], env=env)

        def url():
            with open(self.backend.out_path, "r", errors="replace") as f:
                for line in f:
                    if "listening on " in line:
                        return line.split("listening on ", 1)[1].strip()
            return None

        self.backend_url = wait_for("the backend to listen", url, alive=self.check_alive)
        log("backend on %s" % self.backend_url)

    def start_app(self):
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "home/.config"),
                          ("XDG_DATA_HOME", "home/.local/share"), ("XDG_CACHE_HOME", "home/.cache")):
            env[name] = os.path.join(self.folder, sub)
            os.makedirs(env[name], exist_ok=True)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "VEMORA_API_BASE_URL": self.backend_url,
            "DISPLAY": self.display,
            # The web views of the documents refuse to start as root otherwise.
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
        })
        self.app = self._spawn("app", [self.app_path], env=env)
        self.app_root = wait_for("the application on the accessibility bus", self._find_app,
                                 alive=self.check_alive)
        log("application is on the accessibility bus (pid %d)" % self.app.pid)

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            try:
                if child is not None and child.get_process_id() == self.app.pid:
                    return child
            except Exception:
                continue
        return None

    def check_alive(self):
        for process in self.processes:
            code = process.poll()
            if code is not None:
                raise JourneyError("%s exited with status %s" % (process.name, code))

    # ---- the accessible tree ----

    def _walk(self, node, depth=0):
        if node is None or depth > 60:
            return
        yield node
        try:
            count = node.childCount
        except Exception:
            return
        for i in range(count):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            yield from self._walk(child, depth + 1)

    @staticmethod
    def _showing(node):
        try:
            return node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    @staticmethod
    def has_state(node, state):
        try:
            return node.getState().contains(state)
        except Exception:
            return False

    def find_all(self, role=None, name=None, states=()):
        """Every showing object with this role (pyatspi.ROLE_...), name and states."""
        self.app_root.clearCache()
        found = []
        for node in self._walk(self.app_root):
            try:
                if role is not None and node.getRole() != role:
                    continue
                if name is not None and node.name != name:
                    continue
            except Exception:
                continue
            if self._showing(node) and all(self.has_state(node, state) for state in states):
                found.append(node)
        return found

    def find(self, role=None, name=None, states=()):
        found = self.find_all(role, name, states)
        return found[0] if found else None

    def wait_until(self, what, condition, timeout=None):
        return wait_for(what, condition, timeout, alive=self.check_alive)

    def wait(self, what, role=None, name=None, states=(), timeout=None):
        return wait_for(what, lambda: self.find(role, name, states), timeout, alive=self.check_alive)

    def wait_past_popup(self, what, role=None, name=None, timeout=None):
        """Waits for a node as wait() does; a server popup that comes up over
        the window meanwhile (it hides what is under it from the tree, as it
        does from the eye) is closed by its close cross."""
        def found():
            node = self.find(role, name)
            if node is None and self.find(pyatspi.ROLE_PUSH_BUTTON, "弹窗图片") is not None:
                close = self.find(pyatspi.ROLE_PUSH_BUTTON, "关闭")
                if close is not None:
                    self.press(close)
            return node
        return wait_for(what, found, timeout, alive=self.check_alive)

    def wait_gone(self, what, role=None, name=None, timeout=None):
        wait_for(what, lambda: self.find(role, name) is None, timeout, alive=self.check_alive)

    def press(self, node):
        """Runs the object's first action (a button's press, a check box's toggle)."""
        action = node.queryAction()
        if action.nActions < 1:
            raise JourneyError("%s has no action" % describe(node))
        log("press %s (%s)" % (describe(node), action.getName(0)))
        if not action.doAction(0):
            raise JourneyError("the action of %s was refused" % describe(node))

    def set_text(self, node, text):
        """Replaces the text of an editable text object, as a screen reader's
        user would. What the field then holds is the caller's to check: a
        field may take the text and act on it at once (and go away)."""
        log("enter %r into %s" % (text, describe(node)))
        if not node.queryEditableText().setTextContents(text):
            raise JourneyError("%s refused the text" % describe(node))

    def text_of(self, node):
        text = node.queryText()
        return text.getText(0, text.characterCount)

    def dump(self):
        """The showing part of the tree, for writing and mending journeys."""
        self.app_root.clearCache()
        lines = []

        def visit(node, depth):
            if depth > 60:
                return
            if self._showing(node) or depth == 0:
                lines.append("  " * depth + describe(node))
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is not None:
                    visit(child, depth + 1)

        visit(self.app_root, 0)
        return "\n".join(lines)

    # ---- what the backend saw ----

    def backend_requests(self):
        try:
            with open(self.backend_log, "r", encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def wait_request(self, what, predicate, timeout=None):
        def match():
            for request in self.backend_requests():
                if predicate(request):
                    return request
            return None
        return wait_for(what, match, timeout, alive=self.check_alive)

    # ---- screenshots ----

    def screenshot(self, label):
        if not self.display or not os.path.exists(getattr(self, "fb_file", "")):
            return None
        self.shots += 1
        path = os.path.join(self.folder, "screen-%02d-%s.png" % (self.shots, label))
        try:
            xwd_to_png(self.fb_file, path)
        except Exception as error:
            log("no screenshot: %r" % (error,))
            return None
        log("screenshot: %s" % path)
        return path


def describe(node):
    try:
        return "%s %r" % (node.getRoleName(), node.name)
    except Exception:
        return "<gone>"


def journey_session():
    """The session of a journey program, from its command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the session folder")
    args = parser.parse_args()
    return Session(args.app, args.backend, keep=args.keep)
