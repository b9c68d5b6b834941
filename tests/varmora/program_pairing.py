# Pairs a new device as a user does, against the demo cube of the simulator: selects the
# gateway, clicks "Add a new device", waits for the device the cube finds, reads the form's
# fields (their names, their Alt keys, which has the keyboard focus), accepts it with its
# proposed name and room, and reads the tree back. Prints one marked line per step.
#
# Usage: program_pairing.py PROGRAM FOLDER SIMULATOR HOST SCENARIO
import json, sys
from atspi_program import Program, alt_key, find_all, focused, labels, reported, showing, wait

with open(sys.argv[5]) as source:
    scenario = json.load(source)
program = Program(*sys.argv[1:5], scenario)
lines = []
with reported(program, "pairing| ", lines):
    wait(lambda: "Window heater" in program.names())
    program.select(0)
    program.press("Add a new device")
    dialog = program.dialog()
    lines.append("dialog: " + dialog.name)
    wait(lambda: "A new device found" in labels(dialog))
    found = labels(dialog)
    lines += ["form: " + text for text in ("wall thermostat", "0A000B", "KEQ0000011")
              if text in found]
    fields = find_all(dialog, lambda n: n.getRoleName() == "text" and showing(n))
    lines += sorted("field: %s %s" % (field.name, alt_key(field)) for field in fields)
    lines += ["focus: " + name for name in wait(lambda: focused(dialog), 10)]
    program.press("Accept this device", within=dialog)
    program.no_dialog()
    names = wait(lambda: "New wall thermostat" in program.names() and program.names())
    lines.append("tree: " + ", ".join(names[1:5]))
    # The cube may record the new device's configuration query a moment after the tree
    # shows the device. A poll that comes while the configuration is on its way asks for it
    # once more: a repeated line counts once.
    def cube_lines():
        found = [line for line in program.commands() if line[:2] in ("n:", "c:")]
        found = [line for at, line in enumerate(found) if at == 0 or line != found[at - 1]]
        return found if any(line.startswith("c:") for line in found) else None
    lines += ["cube: " + line for line in wait(cube_lines, 30)]
