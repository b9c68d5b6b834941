# Starts the program against a simulated cube whose room and device names carry markup
# characters and apostrophes, and reads them back as a screen reader does: the tree's cells,
# the delete dialog's heading for the device and for its room, the rename dialog's name
# entry, and the message box that refuses a name beyond the gateway's limit. Prints one
# marked line per text read.
#
# Usage: program_names.py PROGRAM FOLDER SIMULATOR HOST
import sys
from atspi_program import CUBE, Program, find_all, reported, showing, wait

room_name, device_name = "Bad <room> & 'co'", "Heater <1> & 'x'"
scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": room_name, "master": "0A0001"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": device_name, "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}}]}
program = Program(*sys.argv[1:5], scenario)


def close(dialog):
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button"):
        if button.name == "Cancel":
            button.queryAction().doAction(0)
    program.no_dialog()


def press(dialog, name):
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button"):
        if button.name.replace("_", "") == name:
            button.queryAction().doAction(0)
            return


lines = []
with reported(program, "names| ", lines):
    names = wait(lambda: device_name in program.names() and program.names())
    lines += ["cell: " + device_name, "cell: " + room_name]
    for name in (device_name, room_name):
        program.select(names.index(name))
        program.press("Delete selected")
        dialog = program.dialog()
        for label in find_all(dialog, lambda n: n.getRoleName() == "label"):
            if label.name.startswith("Delete"):
                lines.append("delete: " + label.name)
        close(dialog)
    program.select(names.index(device_name))
    program.press("Rename selected")
    dialog = program.dialog()
    for entry in find_all(dialog, lambda n: n.getRoleName() == "text"):
        text = entry.queryText()
        lines.append("rename: " + text.getText(0, text.characterCount))
        # A name beyond the gateway's limit (255 octets of UTF-8, though the entry takes
        # 255 characters): refused in the run's first message box.
        entry.queryEditableText().setTextContents("\u00e4" * 200)
    press(dialog, "OK")
    box = wait(lambda: [d for d in find_all(program.application(), lambda n:
                                            n.getRoleName() == "dialog" and showing(n)
                                            and n.name == "Error")])[0]
    for view in find_all(box, lambda n: n.getRoleName() == "text"):
        text = view.queryText()
        lines.append("box: " + text.getText(0, text.characterCount).split("\n")[0])
    press(box, "OK")
    program.no_dialog()
