"""Quitting after a sign-in, on the real program and the real backend: sign
in, let the purchase recovery that follows a sign-in open the store
connection, close the window the way a window manager asks a window to close,
and find the program ended with status 0.

    quit_after_sign_in_journey.py --app PATH/Vemora --backend PATH/vemora-dev-backend [--keep]
"""

import ctypes
import ctypes.util
import sys

from e2e_session import JourneyError, journey_session, log, wait_for
from sign_in_journey import PHONE, press_tab, start_signed_in


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class _XWindowAttributes(ctypes.Structure):
    # Only map_state is read; the rest is sized generously.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("pad", ctypes.c_long * 16)]


def close_window_of(pid, display_name):
    """Sends WM_DELETE_WINDOW to the shown top-level window of process `pid`,
    as a window manager does when the user clicks the close button."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x.XOpenDisplay(display_name.encode())
    if not display:
        raise JourneyError("cannot open display %s" % display_name)
    try:
        net_wm_pid = x.XInternAtom(display, b"_NET_WM_PID", 0)
        protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ctypes.c_ulong)()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        target = None
        for window in windows:
            kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            if x.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                    ctypes.byref(items), ctypes.byref(after), ctypes.byref(data)) != 0:
                continue
            owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if data.value and items.value else None
            if data.value:
                x.XFree(data)
            attributes = _XWindowAttributes()
            x.XGetWindowAttributes(display, window, ctypes.byref(attributes))
            if owner == pid and attributes.map_state == 2:  # IsViewable
                target = window
                break
        if target is None:
            raise JourneyError("no shown window of process %d" % pid)
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = target
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        x.XFlush(display)
        log("asked window 0x%x to close" % target)
    finally:
        x.XCloseDisplay(display)


def shows_text(s, text):
    return any(text in (node.name or "") for node in s.find_all())


def close_and_expect_status_zero(s, when):
    """Closes the program's window as close_window_of() does and waits for the
    program to end; any status but 0 fails the journey, saying `when`."""
    close_window_of(s.app.pid, s.display)
    wait_for("the program to end", lambda: s.app.poll() is not None)
    code = s.app.poll()
    if code != 0:
        raise JourneyError("the program ended with status %s %s" % (code, when))


def main():
    with journey_session() as s:
        start_signed_in(s, PHONE)

        # The purchase recovery runs as the signed-in profile arrives and opens
        # the store connection: once the profile tab shows the account, the
        # store is in use when the window closes.
        s.wait_request("the profile after the sign-in",
                       lambda r: r["path"] == "/api/v1/users/profile" and r["status"] == 200)
        press_tab(s, "我的")
        masked = PHONE[:3] + "****" + PHONE[-4:]
        s.wait_until("the account on the profile tab", lambda: shows_text(s, masked))

        close_and_expect_status_zero(s, "after its window closed")
    log("journey passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
