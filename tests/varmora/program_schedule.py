# A thermostat's schedule page used from the keyboard, as a user does, on a small screen: the
# page opened from the Overview's toolbar, a new comfort temperature typed, Send pressed with
# the focus on it, the "Success" box closed with Enter, and the tab closed with Ctrl+W. Reads
# what the Send wrote into each thermostat of the room (the simulated cube's record), whether
# Ctrl+W closed the tab, and which tab shows then. Prints one marked line per finding.
#
# Usage: program_schedule.py PROGRAM FOLDER SIMULATOR HOST
import base64, subprocess, sys
import pyatspi
from atspi_program import CUBE, Program, exact, find_all, reported, showing, wait, x_windows

# Two radiator thermostats in one room, the second with a Monday of its own.
scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0001"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}},
                {"type": "radiator_thermostat", "address": "0A0004", "serial": "KEQ0000004",
                 "name": "Door heater", "room": 1,
                 "config": {"schedule": {"mo": [[23.0, "05:00"], [17.0, "24:00"]]}},
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.0,
                            "valve": 30}}]}
program = Program(*sys.argv[1:5], scenario)
lines = []
SEND_TIP = "Send settings to the selected thermostat(s)"
# The radio commands of a store: a day of the week program, the temperatures.
COMMANDS = {0x10: "week program", 0x11: "temperatures"}


def keys(window, *names):
    """Types `names` into the X window of the program titled `window` (the test's display has
    no window manager: xdotool gives that window the keyboard first, as one would), once it
    is on the screen under that name."""
    found = x_windows(program.child.pid, exact(window))
    subprocess.run(["xdotool", "windowfocus", "--sync", str(found[-1]), "key", "--clearmodifiers"]
                   + list(names), check=True, timeout=60)


def stores():
    """What the cube was told to store, as "<part> <address>" lines, repeats folded."""
    result = []
    for line in program.commands():
        if not line.startswith("s:"):
            continue
        octets = base64.b64decode(line[2:])
        if len(octets) >= 10 and octets[2] in COMMANDS:
            step = "%s %02X%02X%02X" % (COMMANDS[octets[2]], octets[6], octets[7], octets[8])
            if not result or result[-1] != step:
                result.append(step)
    return result


def shown_tab(tabs):
    return [tabs.getChildAtIndex(i).name for i in range(tabs.childCount)
            if tabs.getChildAtIndex(i).getState().contains(pyatspi.STATE_SELECTED)]


with reported(program, "schedule| ", lines):
    wait(lambda: "Window heater" in program.names())
    main = wait(lambda: [n for n in find_all(program.application(), lambda n:
                                             n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
                         if n.childCount > 0 and n.getChildAtIndex(0).name == "Overview"])[0]
    title = wait(lambda: [n.name for n in find_all(program.application(), lambda n:
                                                   n.getRole() == pyatspi.ROLE_FRAME)])[0]
    program.select(program.row("Window heater"))
    before = main.childCount
    program.press("Configure device")
    wait(lambda: main.childCount > before)
    page = main.getChildAtIndex(main.childCount - 1)
    wait(lambda: page.childCount > 0 and showing(page.getChildAtIndex(0)))
    comfort = wait(lambda: find_all(page, lambda n: n.getRoleName() == "text" and
                                    n.name == "Comfort" and showing(n)))[0]
    comfort.queryComponent().grabFocus()
    wait(lambda: comfort.getState().contains(pyatspi.STATE_FOCUSED))
    keys(title, "ctrl+a", "2", "3")
    wait(lambda: comfort.queryText().getText(0, -1) == "23")
    room = wait(lambda: find_all(page, lambda n: n.getRoleName() == "check box" and
                                 "all thermostats" in n.name and showing(n)))[0]
    room.queryAction().doAction(0)
    wait(lambda: room.getState().contains(pyatspi.STATE_CHECKED))
    send = wait(lambda: [b for b in find_all(page, lambda n: n.getRoleName() == "push button"
                                             and n.description == SEND_TIP and showing(n))])[0]
    send.queryComponent().grabFocus()
    wait(lambda: send.getState().contains(pyatspi.STATE_FOCUSED))
    keys(title, "space")
    box = program.dialog()
    lines.append("box: " + box.name)
    keys(box.name, "Return")
    program.no_dialog()
    lines.extend("stored: " + step for step in stores())
    count = main.childCount
    keys(title, "ctrl+w")
    try:
        lines.append("closed" if wait(lambda: main.childCount < count, 20) else "")
    except RuntimeError:
        lines.append("not closed")
    lines.append("shown: " + " ".join(wait(lambda: shown_tab(main))))
