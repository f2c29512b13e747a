"""The windows on a Wayland compositor: a private headless weston, the window
host on it with the protocol traced (WAYLAND_DEBUG). Checks from the requests
the program makes that the main window comes up with its caption and a fixed
size, and that the About box's toplevel has the main window's as its parent,
each time it is shown.

    python3 wayland_test.py HOST
"""
import os
import re
import subprocess
import sys

from desktop_session import Checks, Failure, Session, wait_for

REQUEST = re.compile(r"-> xdg_toplevel@(\d+)\.(\w+)\((.*)\)\s*$")


class Toplevel:
    def __init__(self, number):
        self.number = number
        self.title = None
        self.parent = None
        self.min_size = None
        self.max_size = None


def toplevels(trace):
    """Every xdg_toplevel the program made, in order; a number is used again
    once its toplevel is destroyed."""
    alive, made = {}, []
    for line in trace.splitlines():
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
        if request == "set_title":
            top.title = args.strip('"')
        elif request == "set_parent":
            parent = re.match(r"xdg_toplevel@(\d+)", args)
            top.parent = alive.get(int(parent.group(1))) if parent else None
        elif request in ("set_min_size", "set_max_size"):
            size = tuple(int(v) for v in args.split(","))
            setattr(top, request[4:], size)
    return made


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
            wait_for("the main window's toplevel",
                     lambda: any(t.title == "vk :: Kestivar" for t in toplevels(read())))
            for _ in range(2):  # the same box, shown again
                session.command("about")
                wait_for("the About box's toplevel",
                         lambda: sum(t.title == "About..." for t in toplevels(read())) > _)
                session.command("ok")
            session.quit_host()

        made = toplevels(open(trace_path).read())
        main = [t for t in made if t.title == "vk :: Kestivar"]
        about = [t for t in made if t.title == "About..."]
        check.expect("one main window", len(main) == 1, f"{[t.title for t in made]}")
        check.expect("the About box shown twice", len(about) == 2, f"{[t.title for t in made]}")
        if main:
            m = main[0]
            check.expect("the main window has a fixed size",
                         m.min_size is not None and m.min_size == m.max_size and m.min_size[0] >= 337,
                         f"min {m.min_size}, max {m.max_size}")
            check.expect("the main window has no parent", m.parent is None)
        for i, a in enumerate(about, 1):
            check.expect(f"About box, showing {i}: its parent is the main window",
                         bool(main) and a.parent is main[0],
                         f"parent {a.parent and a.parent.title}")
            check.expect(f"About box, showing {i}: fixed size",
                         a.min_size is not None and a.min_size == a.max_size and a.min_size[0] >= 290,
                         f"min {a.min_size}, max {a.max_size}")
    except Failure as e:
        check.expect("the run completes", False, str(e))
        if os.path.exists(trace_path):
            print("".join(open(trace_path).readlines()[-30:]))
    finally:
        session.close()
    return check.failed


if __name__ == "__main__":
    sys.exit(1 if run(sys.argv[1]) else 0)
