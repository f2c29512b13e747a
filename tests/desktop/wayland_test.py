"""The windows on a Wayland compositor: a private headless weston, the window
host on it with the protocol traced (WAYLAND_DEBUG). Checks from the requests
the program makes that the main window comes up with its caption and a fixed
size, that the About box's toplevel has the main window's as its parent,
each time it is shown, and that a maximise request, as the maximise button of
the title bar Qt draws makes it, leaves either window running at its size,
and the About box, closed while maximised, opens again at its size; and it
reports any window hidden while its last frame waits for the compositor's
answer.

    python3 wayland_test.py HOST
"""
import os
import re
import subprocess
import sys

from desktop_session import Checks, Failure, Session, wait_for

REQUEST = re.compile(r"-> xdg_toplevel@(\d+)\.(\w+)\((.*)\)\s*$")
GET_TOPLEVEL = re.compile(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)")
XDG_SURFACE = re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)")
BUFFER = re.compile(r"-> wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@(\d+), \d+, (\d+), (\d+),")
ATTACH = re.compile(r"-> wl_surface@(\d+)\.attach\(wl_buffer@(\d+),")
GEOMETRY = re.compile(r"-> xdg_surface@(\d+)\.set_window_geometry\((.*)\)\s*$")
PROTOCOL_ERROR = re.compile(r"wl_display@\d+\.error\(.*")
STAMP = r"^\[\s*([\d.]+)\]\s+"
FRAME = re.compile(STAMP + r"-> wl_surface@(\d+)\.frame\(new id wl_callback@(\d+)\)")
FRAME_DONE = re.compile(STAMP + r"wl_callback@(\d+)\.done\(")
SURFACE_GONE = re.compile(STAMP + r"-> wl_surface@(\d+)\.destroy\(\)")
# How long the program waits for a frame's answer before it hides a window
# anyway (platform/vcl/BetweenFrames.cpp).
FRAME_WAIT_MS = 100


class Toplevel:
    def __init__(self, number):
        self.number = number
        self.title = None
        self.parent = None
        self.min_size = None
        self.max_size = None
        self.opened_with = {}  # the size hints it was made with
        # (request, arguments) in order; among them the surface's geometry
        # and the size of each buffer it shows
        self.log = []


def hidden_before_frame(trace):
    """(surface, ms) for each surface destroyed while a frame callback it
    asked for was unanswered, with how long it had been waiting. Qt 6.4 frees
    such a callback without the lock its frame thread takes, and an answer
    arriving then frees it twice."""
    pending, asked, found = {}, {}, []  # surface to callbacks; callback to (surface, time)
    for line in trace.splitlines():
        m = FRAME.search(line)
        if m:
            surface, callback = int(m.group(2)), int(m.group(3))
            pending.setdefault(surface, set()).add(callback)
            asked[callback] = (surface, float(m.group(1)))
            continue
        m = FRAME_DONE.search(line)
        if m:
            surface, _ = asked.pop(int(m.group(2)), (None, 0))
            pending.get(surface, set()).discard(int(m.group(2)))
            continue
        m = SURFACE_GONE.search(line)
        if m:
            surface, now = int(m.group(2)), float(m.group(1))
            for callback in pending.pop(surface, set()):
                found.append((surface, round(now - asked.pop(callback)[1], 1)))
    return found


def toplevels(trace):
    """Every xdg_toplevel the program made, in order; a number is used again
    once its toplevel is destroyed."""
    alive, made, surfaces = {}, [], {}
    xdg_surfaces, buffers = {}, {}  # wl_surface to xdg_surface; buffer sizes
    for line in trace.splitlines():
        m = XDG_SURFACE.search(line)
        if m:
            xdg_surfaces[int(m.group(2))] = int(m.group(1))
            continue
        m = BUFFER.search(line)
        if m:
            buffers[int(m.group(1))] = (int(m.group(2)), int(m.group(3)))
            continue
        m = ATTACH.search(line)
        if m:
            top = alive.get(surfaces.get(xdg_surfaces.get(int(m.group(1)))))
            if top and int(m.group(2)) in buffers:
                top.log.append(("buffer", buffers[int(m.group(2))]))
            continue
        m = GET_TOPLEVEL.search(line)
        if m:
            surfaces[int(m.group(1))] = int(m.group(2))
            continue
        m = GEOMETRY.search(line)
        if m:
            top = alive.get(surfaces.get(int(m.group(1))))
            if top:
                top.log.append(("geometry", tuple(int(v) for v in m.group(2).split(","))))
            continue
        m = REQUEST.search(line)
        if not m:
            continue
        number, request, args = int(m.group(1)), m.group(2), m.group(3)
        if request == "destroy":
            alive.pop(number, None)
            continue
        top = alive.get(number)
        if top is None:
            top = alive[number] = Toplevel(number)
            made.append(top)
        top.log.append((request, args))
        if request == "set_title":
            top.title = args.strip('"')
        elif request == "set_parent":
            parent = re.match(r"xdg_toplevel@(\d+)", args)
            top.parent = alive.get(int(parent.group(1))) if parent else None
        elif request in ("set_min_size", "set_max_size"):
            size = tuple(int(v) for v in args.split(","))
            setattr(top, request[4:], size)
            top.opened_with.setdefault(request[4:], size)
    return made


def maximise_outcome(top):
    """After the last maximise request: whether the window asked to be restored,
    took its fixed largest size back, and ended showing a buffer of the size it
    showed before. None before any request; else (restored, fixed again,
    buffer before, buffer now). (Qt does not always send the window geometry
    again on the way back; the compositor clips it to the buffer.)"""
    log = top.log
    asked = [i for i, (r, _) in enumerate(log) if r == "set_maximized"]
    if not asked:
        return None
    i = asked[-1]
    frames = lambda part: [a for r, a in part if r == "buffer"]  # noqa: E731
    before = (frames(log[:i]) or [None])[-1]
    after = log[i + 1:]
    restored = any(r == "unset_maximized" for r, _ in after)
    fixed = f"{top.min_size[0]}, {top.min_size[1]}" if top.min_size else None
    unset = next((k for k, (r, _) in enumerate(after) if r == "unset_maximized"), len(after))
    fixed_again = any(r == "set_max_size" and a == fixed for r, a in after[unset:])
    now = (frames(log) or [None])[-1]
    return restored, fixed_again, before, now


def settled(outcome):
    return outcome is not None and outcome[0] and outcome[1] and outcome[2] == outcome[3]


def alive_and(session, done):
    """done(), failing at once when the host has ended (a protocol error ends
    it) rather than at the deadline."""
    def look():
        if session.host.poll() is not None:
            raise Failure(f"the host ended (exit {session.host.returncode})")
        return done()
    return look


def run(host):
    check = Checks()
    session = Session()
    trace_path = os.path.join(session.root, "wayland-trace.txt")
    try:
        socket = "kestivar-wayland"
        log = open(os.path.join(session.root, "weston.log"), "w")
        session.start(["weston", "--backend=headless-backend.so", f"--socket={socket}",
                       "--width=1280", "--height=1024", "--idle-time=0"],
                      env=session.env(), stdout=log, stderr=subprocess.STDOUT)
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(session.runtime, socket)))

        with open(trace_path, "w") as trace:
            session.start_host(host, session.env(WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland",
                                                 WAYLAND_DEBUG="client"), stderr=trace)
            read = lambda: open(trace_path).read()  # noqa: E731
            titled = lambda title: [t for t in toplevels(read()) if t.title == title]  # noqa: E731
            # Shown as a user sees it: configured, with its first frame.
            framed = lambda title: [  # noqa: E731
                t for t in titled(title) if any(r == "buffer" for r, _ in t.log)]
            wait_for("the main window's first frame", lambda: framed("vk :: Kestivar"))
            # The maximise button: the program lives on, and the window goes
            # back to its size once the compositor has shown it maximised.
            session.command("maximize main")
            wait_for("the main window back at its size", alive_and(
                     session, lambda: settled(maximise_outcome(titled("vk :: Kestivar")[0]))))
            for _ in range(3):  # the same box, shown again
                session.command("about")
                wait_for("the About box's first frame", lambda: len(framed("About...")) > _)
                if _ == 0:
                    session.command("maximize about")
                    wait_for("the About box back at its size", alive_and(
                             session, lambda: settled(maximise_outcome(titled("About...")[-1]))))
                elif _ == 1:  # closed at once, before it is back
                    session.command("maximize about")
                session.command("ok")
            session.quit_host()

        trace_text = open(trace_path).read()
        made = toplevels(trace_text)
        errors = PROTOCOL_ERROR.findall(trace_text)
        check.expect("no protocol error", not errors, "; ".join(errors))
        # Reported, not judged: Qt can commit a frame of its own (its title
        # bar) that the program does not see, so a hide can still come a few
        # ms after one (seen once in 37 runs, against 3 of 5 runs before the
        # program waited for the answer).
        early = [(s, ms) for s, ms in hidden_before_frame(trace_text) if ms < FRAME_WAIT_MS]
        print(f"windows hidden while their last frame waited less than {FRAME_WAIT_MS} ms "
              f"for the compositor's answer (surface, ms): {early}")
        main = [t for t in made if t.title == "vk :: Kestivar"]
        about = [t for t in made if t.title == "About..."]
        check.expect("one main window", len(main) == 1, f"{[t.title for t in made]}")
        check.expect("the About box shown three times", len(about) == 3,
                     f"{[t.title for t in made]}")
        if main:
            m = main[0]
            check.expect("the main window has a fixed size",
                         m.min_size is not None and m.min_size == m.max_size and m.min_size[0] >= 337,
                         f"min {m.min_size}, max {m.max_size}")
            check.expect("the main window has no parent", m.parent is None)
            outcome = maximise_outcome(m)
            check.expect("the main window, asked to maximise, is back at its size",
                         settled(outcome), f"restored, fixed, buffer before, buffer now: {outcome}")
        for i, a in enumerate(about, 1):
            check.expect(f"About box, showing {i}: its parent is the main window",
                         bool(main) and a.parent is main[0],
                         f"parent {a.parent and a.parent.title}")
            low, high = a.opened_with.get("min_size"), a.opened_with.get("max_size")
            check.expect(f"About box, showing {i}: fixed size",
                         low is not None and low == high and low[0] >= 290,
                         f"min {low}, max {high}")
        if about:
            outcome = maximise_outcome(about[0])
            check.expect("the About box, asked to maximise, is back at its size",
                         settled(outcome), f"restored, fixed, buffer before, buffer now: {outcome}")
        if len(about) == 3:
            third = about[2]
            check.expect("the About box, closed while maximised, opens again not maximised",
                         all(r != "set_maximized" for r, _ in third.log),
                         f"requests {[r for r, _ in third.log]}")
            check.expect("the About box, closed while maximised, opens again at its fixed size",
                         third.min_size is not None and third.max_size == third.min_size and
                         third.opened_with.get("max_size") == third.min_size,
                         f"min {third.min_size}, max {third.max_size}")
    except Failure as e:
        check.expect("the run completes", False, str(e))
        if os.path.exists(trace_path):
            for t in toplevels(open(trace_path).read()):
                print(f"{t.title}: restored, fixed, buffer before, buffer now: {maximise_outcome(t)}")
            print("".join(open(trace_path).readlines()[-30:]))
    finally:
        session.close()
    return check.failed


if __name__ == "__main__":
    sys.exit(1 if run(sys.argv[1]) else 0)
