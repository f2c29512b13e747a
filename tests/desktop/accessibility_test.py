"""The windows as a screen reader and an X11 window manager see them.

Run inside a private D-Bus session (dbus-run-session): the accessibility bus
is started from it, the window host runs on a private Xvfb display with Qt's
AT-SPI bridge on, and this script reads the host's objects and events through
libatspi. Checks the roles, names, states and the polite announcement of the
port state, that the message panel is never announced, and the About box's
WM_TRANSIENT_FOR, size hints and place.

    dbus-run-session -- python3 accessibility_test.py HOST
"""
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from desktop_session import Checks, Failure, Session, wait_for  # noqa: E402

MWM_FUNCTIONS, MWM_DECORATIONS = 1, 2
MWM_FUNC_ALL, MWM_FUNC_MAXIMIZE = 1, 16
MWM_DECOR_ALL, MWM_DECOR_MAXIMIZE = 1, 64
SCREEN = (1280, 1024)


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass
    time.sleep(0.02)


def children(obj):
    try:
        return [obj.get_child_at_index(i) for i in range(obj.get_child_count())]
    except GLib.Error:
        return []


def descendants(obj):
    for child in children(obj):
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(root, role, name=None):
    for obj in descendants(root):
        try:
            if obj.get_role() == role and (name is None or obj.get_name() == name):
                return obj
        except GLib.Error:
            continue
    return None


def window(app, name):
    """The application's top-level window of that name, whatever its role."""
    for child in children(app):
        try:
            if child is not None and child.get_name() == name:
                return child
        except GLib.Error:
            continue
    return None


def application(pid):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def has_state(obj, state):
    return obj.get_state_set().contains(state)


def x_window(display, title):
    out = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(title) + "$"],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
    ids = out.stdout.split()
    return int(ids[0]) if len(ids) == 1 else None


def xprop(display, window, name):
    return subprocess.run(["xprop", "-id", str(window), name], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout


def motif_hints(display, window):
    text = xprop(display, window, "_MOTIF_WM_HINTS")
    values = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", text)]
    return values if len(values) >= 3 else None


def offers_maximise(hints):
    flags, functions, decorations = hints[:3]
    func = functions & MWM_FUNC_MAXIMIZE if not functions & MWM_FUNC_ALL else \
        not functions & MWM_FUNC_MAXIMIZE
    decor = decorations & MWM_DECOR_MAXIMIZE if not decorations & MWM_DECOR_ALL else \
        not decorations & MWM_DECOR_MAXIMIZE
    return bool((flags & MWM_FUNCTIONS and func) or (flags & MWM_DECORATIONS and decor))


def size_hints(display, window):
    text = xprop(display, window, "WM_NORMAL_HINTS")
    low = re.search(r"minimum size: (\d+) by (\d+)", text)
    high = re.search(r"maximum size: (\d+) by (\d+)", text)
    return (tuple(map(int, low.groups())) if low else None,
            tuple(map(int, high.groups())) if high else None)


def geometry(display, window):
    text = subprocess.run(["xwininfo", "-id", str(window)], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", text).group(1))  # noqa: E731
    return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")


def check_fixed_x11(check, display, window, what):
    hints = motif_hints(display, window)
    check.expect(f"{what}: the window manager is offered no maximise button",
                 hints is not None and not offers_maximise(hints), f"_MOTIF_WM_HINTS {hints}")
    low, high = size_hints(display, window)
    check.expect(f"{what}: fixed size in WM_NORMAL_HINTS", low is not None and low == high,
                 f"minimum {low}, maximum {high}")


def run(host):
    Atspi.init()
    check = Checks()
    session = Session()
    events = []
    try:
        read_fd, write_fd = os.pipe()
        session.start(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
                       f"{SCREEN[0]}x{SCREEN[1]}x24"], pass_fds=(write_fd,),
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        display = ":" + number

        listener = Atspi.EventListener.new(lambda e: events.append(
            (e.type, e.any_data if isinstance(e.any_data, str) else None, e.detail1, e.source)))
        listener.register("object:announcement")

        session.start_host(host, session.env(DISPLAY=display, QT_QPA_PLATFORM="xcb",
                                             QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        pid = session.host.pid
        app = wait_for("the program on the accessibility bus", lambda: application(pid), step=pump)
        frame = wait_for("the main window", lambda: window(app, "vk :: Kestivar"), step=pump)
        check.expect("the main window is a frame named by its caption",
                     frame.get_role() == Atspi.Role.FRAME, frame.get_role_name())
        check.expect("the main window is not modal", not has_state(frame, Atspi.StateType.MODAL))

        bar = find(frame, Atspi.Role.STATUS_BAR)
        check.expect("the status bar has the status-bar role", bar is not None)
        if bar is None:  # the panels' row, as it was before it had its role
            bar = find(frame, Atspi.Role.LABEL, "I/O Status: closed").get_parent()
        panels = children(bar)
        names = [p.get_name() for p in panels]
        check.expect("the status bar holds the two panels, read as their texts",
                     names == ["I/O Status: closed", ""], f"panels {names}")

        start = find(frame, Atspi.Role.PUSH_BUTTON, "Start")
        stop = find(frame, Atspi.Role.PUSH_BUTTON, "Stop")
        check.expect("Start and Stop are buttons with their names", start and stop)
        check.expect("nothing is announced at start-up", not events, f"{events}")

        start.get_action_iface().do_action(0)
        opened = wait_for("the announcement of the opened ports",
                          lambda: [e for e in events if e[1] == "I/O Status: opened"], step=pump,
                          seconds=10)
        kind, text, politeness, source = opened[0]
        check.expect("Start announces panel 1 politely", kind == "object:announcement" and
                     politeness == 1, f"{opened[0][:3]}")
        check.expect("the announcement comes from the status bar's first panel",
                     source.get_parent() is not None and
                     source.get_parent().get_role() == Atspi.Role.STATUS_BAR and
                     source.get_name() == "I/O Status: opened")

        # Messages at full rate change panel 2; none of that is spoken. Stop's
        # announcement, sent after the messages were shown, closes the window
        # in which one would have arrived.
        session.command("burst 2000")
        shown = wait_for("panel 2 showing a message",
                         lambda: (children(bar)[1].get_name() or None), step=pump)
        check.expect("panel 2 shows the forwarded message", shown == "0x90 0x3C 0x64", shown)
        # The input device going away and coming back is news too.
        said = lambda text: [e for e in events if e[1] == text]  # noqa: E731
        session.command("unplug")
        wait_for("the announcement of the input gone", lambda: said("I/O Status: input gone"),
                 step=pump)
        session.command("plug")
        wait_for("the announcement of the input back",
                 lambda: len(said("I/O Status: opened")) == 2, step=pump)
        stop.get_action_iface().do_action(0)
        wait_for("the announcement of the closed ports", lambda: said("I/O Status: closed"),
                 step=pump)
        spoken = [e[1] for e in events]
        check.expect("only the port state was announced, once a change",
                     spoken == ["I/O Status: opened", "I/O Status: input gone",
                                "I/O Status: opened", "I/O Status: closed"], f"{spoken}")
        check.expect("every announcement is polite", all(e[2] == 1 for e in events),
                     f"{[e[2] for e in events]}")

        main_x = wait_for("the main window on the X server", lambda: x_window(display, "vk :: Kestivar"))
        check_fixed_x11(check, display, main_x, "main window")

        session.command("about")
        dialog = wait_for("the About box", lambda: window(app, "About..."), step=pump)
        wait_for("the About box showing", lambda: has_state(dialog, Atspi.StateType.SHOWING), step=pump)
        check.expect("the About box is a dialog", dialog.get_role() == Atspi.Role.DIALOG,
                     dialog.get_role_name())
        check.expect("the About box is modal", has_state(dialog, Atspi.StateType.MODAL))
        description = dialog.get_description()
        for line in ["Kestivar", "Version 1.0 (2002/08/17)", "This program is freeware.",
                     "Written by:", "Oskerund"]:
            check.expect(f"the About box's text includes {line!r}", line in description.split("\n"),
                         repr(description))
        images = sorted(i.get_name() for i in descendants(dialog) if i.get_role() == Atspi.Role.IMAGE)
        check.expect("both pictures have names", images == ["Kestivar icon", "Maker's icon"],
                     f"{images}")
        ok = find(dialog, Atspi.Role.PUSH_BUTTON, "OK")
        check.expect("the OK button is there", ok is not None)
        if ok is not None:
            try:
                wait_for("the focus on OK", lambda: has_state(ok, Atspi.StateType.FOCUSED), step=pump)
                check.expect("the keys go to the About box: OK has the focus", True)
            except Failure as e:
                check.expect("the keys go to the About box: OK has the focus", False, str(e))

        about_x = wait_for("the About box on the X server", lambda: x_window(display, "About..."))
        transient = re.search(r"window id # (0x[0-9a-f]+)", xprop(display, about_x, "WM_TRANSIENT_FOR"))
        check.expect("the About box is transient for the main window",
                     transient is not None and int(transient.group(1), 16) == main_x,
                     f"{transient and transient.group(1)} against {hex(main_x)}")
        check_fixed_x11(check, display, about_x, "About box")
        x, y, w, h = wait_for("the About box placed", lambda: geometry(display, about_x))
        check.expect("the About box is centred on the screen",
                     abs(2 * x + w - SCREEN[0]) <= 2 and abs(2 * y + h - SCREEN[1]) <= 2,
                     f"at {x},{y} size {w}x{h}")

        session.command("ok")
        wait_for("the About box gone", lambda: not has_state(dialog, Atspi.StateType.SHOWING), step=pump)
        session.quit_host()
    except Failure as e:
        check.expect("the run completes", False, str(e))
    finally:
        session.close()
    return check.failed


if __name__ == "__main__":
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("run inside dbus-run-session")
    sys.exit(1 if run(sys.argv[1]) else 0)
