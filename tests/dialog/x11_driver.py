#!/usr/bin/env python3
"""Acts on a window of an X display as a user would: presses its OK by Alt+O, or sends the close command."""
import argparse
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest
from Xlib.protocol import event


def title_of(d, window):
    try:
        prop = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
        if prop is not None:
            return prop.value.decode("utf-8", "replace")
        name = window.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name
    except Exception:  # a window may go away while we look
        return None


def viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except Exception:
        return False


def find(d, title, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for window in d.screen().root.query_tree().children:
            if title_of(d, window) == title and viewable(window):
                return window
        time.sleep(0.05)
    return None


def gone(d, window, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not viewable(window):
            return True
        time.sleep(0.05)
    return False


def press_alt_o(d, window):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    time.sleep(0.3)  # the toolkit activates the window on its focus event
    alt = d.keysym_to_keycode(XK.XK_Alt_L)
    o = d.keysym_to_keycode(XK.XK_o)
    for kind, code in ((X.KeyPress, alt), (X.KeyPress, o), (X.KeyRelease, o), (X.KeyRelease, alt)):
        xtest.fake_input(d, kind, code)
        d.sync()


def close(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    d.sync()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", required=True)
    parser.add_argument("--title", required=True)
    parser.add_argument("action", choices=["ok", "close"])
    args = parser.parse_args()
    d = display.Display(args.display)
    window = find(d, args.title, 60)
    if window is None:
        print("x11_driver: no window titled %r" % args.title, file=sys.stderr)
        return 1
    if args.action == "ok":
        press_alt_o(d, window)
    else:
        close(d, window)
    if not gone(d, window, 30):
        print("x11_driver: the window is still shown", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
