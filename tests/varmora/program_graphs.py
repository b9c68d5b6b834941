# Starts the program against a simulated cube and reads its graphs as a screen reader does:
# the main tabs, the graphs page's room tabs with their device legends or the note of a room
# without thermostats, and the monitor's live value labels once readings arrived. Prints one
# marked line per text read.
#
# Usage: program_graphs.py PROGRAM FOLDER SIMULATOR HOST
import sys
import pyatspi
from atspi_program import CUBE, Program, find_all, reported, wait

scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Study", "master": "123456"},
              {"id": 2, "name": "Hall", "master": "0A0004"}],
    "devices": [{"type": "radiator_thermostat", "address": "123456", "serial": "KEQ0000001",
                 "name": "Desk", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}},
                {"type": "shutter_contact", "address": "0A0004", "serial": "KEQ0000004",
                 "name": "Door", "room": 2, "status": {}}]}
program = Program(*sys.argv[1:5], scenario)

lines = []
with reported(program, "graphs| ", lines):
    wait(lambda: "Desk" in program.names())
    app = program.application()
    # The main notebook is the first tab list; the graphs page's room tabs are nested below.
    main = find_all(app, lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)[0]
    lines += ["tab: " + main.getChildAtIndex(i).name for i in range(main.childCount)]
    texts = wait(lambda: [t for t in ("Desk [123456]", "No thermostats in this room")
                          if find_all(program.application(), lambda n: n.getRoleName() == "label"
                                      and n.name == t)] == ["Desk [123456]",
                                                            "No thermostats in this room"]
                 and ["Desk [123456]", "No thermostats in this room"])
    lines += ["graphs: " + text for text in texts]
    # The monitor's label of the room's measured temperature, once the reading arrived.
    wait(lambda: find_all(program.application(), lambda n: n.getRoleName() == "label"
                          and n.name == "20.5°C"))
    lines.append("monitor: 20.5°C")
