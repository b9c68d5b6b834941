# The Overview's toolbar on a small screen, read through the accessibility bus: selects a wall
# thermostat in vacation mode, which brings the most controls of all into the toolbar, and
# reads whether the main window and every control shown still lie on the screen, the name a
# screen reader says for the display choice, and the width the program stores. Prints one
# marked line per finding.
#
# Usage: program_toolbar.py PROGRAM FOLDER SIMULATOR HOST SCREEN_WIDTH
import os, sys, time
import pyatspi
from atspi_program import CUBE, Program, find_all, reported, showing, wait

screen = int(sys.argv[5])
scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0002"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5, "valve": 35}},
                {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
                 "name": "Wall thermostat", "room": 1,
                 "status": {"mode": "vacation", "set": 17.0, "temperature": 20.8}}]}
program = Program(*sys.argv[1:5], scenario)
folder = sys.argv[2]
lines = []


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


with reported(program, "toolbar| ", lines):
    wait(lambda: "Wall thermostat" in program.names())
    frame = wait(lambda: find_all(program.application(), lambda n: n.getRoleName() == "frame"))[0]
    program.select(program.names().index("Wall thermostat"))
    # The vacation end's button comes with the thermostat's settings.
    wait(lambda: find_all(frame, lambda n: n.getRoleName() == "push button" and
                          n.description == "Select vacation end date" and showing(n)))
    time.sleep(1)  # the window takes its new size
    box = extents(frame)
    lines.append("window: fits" if box.x >= 0 and box.x + box.width <= screen
                 else "window: %d to %d" % (box.x, box.x + box.width))
    controls = find_all(frame, lambda n: n.getRoleName() in ("push button", "combo box")
                        and showing(n) and n.description)
    lines += sorted("off screen: " + control.description for control in controls
                    if extents(control).x + extents(control).width > screen)
    lines += ["display: " + combo.name for combo in find_all(
        frame, lambda n: n.getRoleName() == "combo box" and showing(n) and
        n.description.startswith("The temperature to display"))]
    # The layout is stored every 2 s; the first store after the selection.
    time.sleep(5)
    width = wait(stored_width, 20)
    lines.append("stored: fits" if width <= screen else "stored: %d" % width)
