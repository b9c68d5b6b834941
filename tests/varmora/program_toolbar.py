# The Overview's toolbar on a small screen, read through the accessibility bus: with a number
# of presets defined for a thermostat (their run buttons stand in the toolbar), first with
# nothing selected, then with a wall thermostat in vacation mode selected, which brings the
# most controls of all into the toolbar, reads whether the main window, its minimum width and
# every control shown still lie on the screen; then the name a screen reader says for the
# display choice and the width the program stores, and the name it says for the run button
# of a preset with a long name. Prints one marked line per finding.
#
# Usage: program_toolbar.py PROGRAM FOLDER SIMULATOR HOST SCREEN_WIDTH [PRESETS]
import os, re, subprocess, sys, time
import pyatspi
from atspi_program import CUBE, Program, find_all, reported, showing, wait, x_windows

screen = int(sys.argv[5])
presets = int(sys.argv[6]) if len(sys.argv) > 6 else 0
scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0002"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5, "valve": 35}},
                {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
                 "name": "Wall thermostat", "room": 1,
                 "status": {"mode": "vacation", "set": 17.0, "temperature": 20.8}}]}
# The first preset has a long name, of 60 characters: it must not take the others' room.
LONG_NAME = "Preset 1, every room of the ground floor down to night setback"[:60]
settings = "".join('shortcut%d#0A0001#mode="Manual"\n'
                   'shortcut%d#0A0001#temperature="20.0"\n'
                   'Shortcut_Button_Name#%d="%s"\n' % (n, n, n, LONG_NAME if n == 1 else
                                                        "Preset %d" % n)
                   for n in range(1, presets + 1))
program = Program(*sys.argv[1:5], scenario, settings)
folder = sys.argv[2]
lines = []
RUN_TIP = "Set thermostats into the preconfigured modes #"
SCREEN_HEIGHT = 600


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def stored_width():
    try:
        with open(os.path.join(folder, "config", "varmora", "settings")) as settings:
            for line in settings:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] == "width":
                    return int(fields[2])
    except (OSError, ValueError):
        pass
    return None


def minimum_width():
    """The main window's minimum width as the program tells it to the window manager."""
    for window in x_windows(program.child.pid, "^Varmora [0-9]"):
        hints = subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"],
                               capture_output=True, text=True).stdout
        found = re.search(r"minimum size: (\d+) by (\d+)", hints)
        if found:
            return int(found.group(1))
    return None


def layout(frame):
    """The window's place, its minimum width and the places of the controls shown."""
    controls = find_all(frame, lambda n: n.getRoleName() in ("push button", "combo box")
                        and showing(n) and n.description)
    box = extents(frame)
    return ((box.x, box.width), minimum_width(),
            sorted((c.description,) + tuple(extents(c)) for c in controls))


def settled(frame):
    """The layout once the window has taken its size: the same in reads a while apart."""
    last = [None]

    def same():
        now = layout(frame)
        done = now == last[0] and now[1] is not None
        last[0] = now
        return done and now
    return wait(lambda: time.sleep(0.5) or same())


def check(frame, when):
    (x, width), minimum, controls = settled(frame)
    lines.append("%swindow: fits" % when if x >= 0 and x + width <= screen
                 else "%swindow: %d to %d" % (when, x, x + width))
    lines.append("%sminimum: fits" % when if minimum <= screen
                 else "%sminimum: %d" % (when, minimum))
    lines.extend(sorted(set("%soff screen: %s" % (when, tip) for tip, left, top, wide, high
                            in controls if left < 0 or left + wide > screen or top < 0 or
                            top + high > SCREEN_HEIGHT)))
    if presets:
        lines.append("%spresets shown: %d" % (when, len(
            [tip for tip, *_ in controls if tip.startswith(RUN_TIP)])))
        # A screen reader says the long name whole, however the button shows it.
        names = [n.name for n in find_all(frame, lambda n: n.getRoleName() == "push button" and
                                          n.description == RUN_TIP + "1")]
        lines.append("%spreset 1 named: %s" % (when, "whole" if names == [LONG_NAME]
                                               else names))


with reported(program, "toolbar| ", lines):
    wait(lambda: "Wall thermostat" in program.names())
    frame = wait(lambda: find_all(program.application(), lambda n: n.getRoleName() == "frame"))[0]
    if presets:
        # Every preset's button is shown once the thermostat is read.
        wait(lambda: len(find_all(frame, lambda n: n.getRoleName() == "push button" and
                                  n.description.startswith(RUN_TIP) and showing(n))) == presets)
        check(frame, "nothing selected: ")
    program.select(program.names().index("Wall thermostat"))
    # The vacation end's button comes with the thermostat's settings.
    wait(lambda: find_all(frame, lambda n: n.getRoleName() == "push button" and
                          n.description == "Select vacation end date" and showing(n)))
    check(frame, "")
    lines += ["display: " + combo.name for combo in find_all(
        frame, lambda n: n.getRoleName() == "combo box" and showing(n) and
        n.description.startswith("The temperature to display"))]
    # The layout is stored every 2 s; the first store after the selection.
    time.sleep(5)
    width = wait(stored_width, 20)
    lines.append("stored: fits" if width <= screen else "stored: %d" % width)
