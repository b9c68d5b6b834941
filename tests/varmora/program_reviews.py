# Opens and closes the Overview's dialogs one after another (rename, delete, move, About) and,
# after each, reviews the whole program as a screen reader does: every object's role, name
# and state set. Prints "reviewed: <dialog>" after each review; the records the program
# logged meanwhile are checked by the test.
#
# Usage: program_reviews.py PROGRAM FOLDER SIMULATOR HOST
import subprocess, sys
from atspi_program import CUBE, Program, exact, find_all, reported, review, wait, x_windows

scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0001"},
              {"id": 2, "name": "Kitchen", "master": "0A0002"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}},
                {"type": "radiator_thermostat", "address": "0A0002", "serial": "KEQ0000002",
                 "name": "Door heater", "room": 2,
                 "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5,
                            "valve": 20}}]}
program = Program(*sys.argv[1:5], scenario)
lines = []

# The dialogs, by the tooltip of the toolbar button that opens them.
DIALOGS = (("rename", "Rename selected"), ("delete", "Delete selected"),
           ("move", "Move selected to another room"), ("about", "About Varmora"))


def dismiss(dialog):
    """Cancels `dialog`; one without a Cancel button (the About box) takes Escape, in its X
    window once that is on the screen under the dialog's name."""
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button"):
        if button.name.replace("_", "") == "Cancel":
            button.queryAction().doAction(0)
            return
    window = x_windows(program.child.pid, exact(dialog.name))[-1]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", "Escape"],
                   check=True, timeout=60)


with reported(program, "reviews| ", lines):
    wait(lambda: "Window heater" in program.names())
    review(program.application(), where=False)
    lines.append("reviewed: start")
    for name, tip in DIALOGS:
        program.select(program.row("Window heater"))
        program.press(tip)
        dismiss(program.dialog())
        program.no_dialog()
        review(program.application(), where=False)
        lines.append("reviewed: " + name)
