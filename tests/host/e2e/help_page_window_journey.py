"""The first web page of a session on the real program: sign in, open the help
page from the profile tab and let its web view come up (the page
loads, or fails to without a network). The program's one top-level X window
stays the same window and stays shown the whole time.

    help_page_window_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import ctypes
import ctypes.util
import sys

import pyatspi

from e2e_session import JourneyError, journey_session, log
from sign_in_journey import PHONE, press_tab, start_signed_in


class _XWindowAttributes(ctypes.Structure):
    # Only map_state is read; the rest is sized generously.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 16)]


class ShownWindows:
    """The shown top-level windows of one process, read from the X server."""

    def __init__(self, pid, display_name):
        self.pid = pid
        x = self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise JourneyError("cannot open display %s" % display_name)
        self.net_wm_pid = x.XInternAtom(self.display, b"_NET_WM_PID", 0)

    def close(self):
        self.x.XCloseDisplay(self.display)

    def now(self):
        x, display = self.x, self.display
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        shown = []
        for window in windows:
            kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            if x.XGetWindowProperty(display, window, self.net_wm_pid, 0, 1, 0, 0, ctypes.byref(kind),
                                    ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                    ctypes.byref(data)) != 0:
                continue
            owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if data.value and items.value else None
            if data.value:
                x.XFree(data)
            attributes = _XWindowAttributes()
            x.XGetWindowAttributes(display, window, ctypes.byref(attributes))
            if owner == self.pid and attributes.map_state == 2:  # IsViewable
                shown.append(window)
        return shown


def main():
    with journey_session() as s:
        start_signed_in(s, PHONE)
        windows = ShownWindows(s.app.pid, s.display)
        try:
            before = windows.now()
            if len(before) != 1:
                raise JourneyError("expected one shown window, found %r" % before)
            log("the window is 0x%x" % before[0])
            seen = set()

            def same_window():
                now = windows.now()
                seen.add(tuple(now))
                return now == before

            press_tab(s, "我的")
            s.press(s.wait("the tutorial entry", pyatspi.ROLE_PUSH_BUTTON, "使用教程"))
            s.wait("the help page", None, "Lumbix 教程")

            # The web view is up once its load has ended: the page, or the
            # error view when there is no network.
            def load_ended():
                same_window()
                progress = s.find(None, "加载进度")
                return progress is None or s.find(None, "网络错误，请检查网络连接") is not None

            s.wait_until("the help page's load to end", load_ended)
            s.screenshot("help-page")
            s.check_alive()
            if not same_window() or seen != {tuple(before)}:
                raise JourneyError("the window did not stay: shown windows were %r, at first %r"
                                   % (sorted(seen), before))
        finally:
            windows.close()
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
