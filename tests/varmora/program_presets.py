# Starts the program against a simulated cube with two shortcuts' worth of settings and uses
# the presets as a user's assistive tool does, through the accessibility bus: the Presets
# tab, the run button named by its setting, the radio commands its click sends, a button
# renamed in its entry, and the name again after the program is started anew. Prints one
# marked line per result.
#
# Usage: program_presets.py PROGRAM FOLDER SIMULATOR HOST
import base64, os, sys
import pyatspi
from atspi_program import CUBE, Program, find_all, showing, wait

scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Study", "master": "123456"},
              {"id": 2, "name": "Hall", "master": "123457"}],
    "devices": [{"type": "radiator_thermostat", "address": "123456", "serial": "KEQ0000001",
                 "name": "Desk", "room": 1, "config": {"eco": 16.5},
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}},
                {"type": "radiator_thermostat", "address": "123457", "serial": "KEQ0000002",
                 "name": "Shelf", "room": 2,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}}]}
settings = ('shortcut1#123456#mode="Eco"\n'
            'shortcut1#123457#mode="Vacation"\n'
            'shortcut1#123457#temperature="18.5"\n'
            'shortcut1#123457#duration="48"\n'
            'Shortcut_Button_Name#1="Night"\n')
MODES = ["automatic", "manual", "vacation", "boost"]


def mode_commands(program):
    result = []
    for line in program.commands():
        if not line.startswith("s:"):
            continue
        octets = base64.b64decode(line[2:])
        if len(octets) >= 11 and octets[2] == 0x40:
            text = "%02X%02X%02X %s %.1f" % (octets[6], octets[7], octets[8],
                                             MODES[octets[10] >> 6], (octets[10] & 0x3F) / 2)
            result.append(text + (" with its end" if len(octets) > 11 else ""))
    return result


def button(program, name):
    return wait(lambda: [b for b in find_all(program.application(), lambda n:
                                             n.getRoleName() == "push button" and
                                             n.name == name and showing(n))])[0]


lines = []
program = None
try:
    program = Program(*sys.argv[1:5], scenario, settings)
    wait(lambda: "Shelf" in program.names())
    tabs = find_all(program.application(), lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB)
    lines.append("presets tab: %s" % any(tab.name == "Presets" for tab in tabs))
    button(program, "Night").queryAction().doAction(0)
    sent = wait(lambda: len(mode_commands(program)) >= 2 and mode_commands(program))
    lines += ["sent: " + text for text in sent]
    # The name entry of shortcut 1, retyped.
    entry = wait(lambda: [e for e in find_all(program.application(), lambda n:
                                              n.getRoleName() == "text" and
                                              n.queryText().getText(0, -1) == "Night")])[0]
    entry.queryEditableText().setTextContents("Sleep")
    button(program, "Sleep")
    lines.append("renamed: Sleep")
    # GTK writes the recently-used list from a timer: the name is kept once it is there.
    xbel = os.path.join(sys.argv[2], "data", "recently-used.xbel")
    wait(lambda: "Sleep" in open(xbel, encoding="utf-8").read())
    # The program stored the cube's address: the same simulator serves the next start.
    program.close(keep_cube=True)
    program = Program(*sys.argv[1:4], program.cube, scenario, restore=False)
    wait(lambda: "Shelf" in program.names())
    button(program, "Sleep")
    lines.append("after restart: Sleep")
except Exception as error:
    lines.append("error: %s" % error)
finally:
    if program is not None:
        program.close()
# Other processes of the session share standard output: each result line is marked.
for line in lines:
    print("presets| " + line)
