# Reads a reading of an Overview row below the window as a screen reader does, through the
# accessibility bus, before and after the cube reports a new measurement for it: the row
# stays out of sight all along. Prints one marked line per reading.
#
# Usage: program_cells_out_of_sight.py PROGRAM FOLDER SIMULATOR HOST
import sys
import pyatspi
from atspi_program import CUBE, Program, reported, wait

# Two rooms of 30 (a room's graph takes at most 64 curves): more rows than the window shows.
THERMOSTATS = 60
scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0101"},
              {"id": 2, "name": "Hall", "master": "0A0120"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A01%02X" % n,
                 "serial": "KEQ00001%02d" % n, "name": "Heater %02d" % n,
                 "room": 1 if n <= THERMOSTATS // 2 else 2,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5, "valve": 35}}
                for n in range(1, THERMOSTATS + 1)]}
program = Program(*sys.argv[1:5], scenario)
lines = []
with reported(program, "sight| ", lines):
    tree = program.tree()
    row = wait(lambda: [program.names(tree).index("Heater %02d" % THERMOSTATS)])[0]
    table = tree.queryTable()
    heads = [table.getColumnDescription(i) for i in range(table.nColumns)]
    last = heads.index("Last measurement")

    def reading():
        cells = [table.getAccessibleAt(row, column) for column in (1, 2, last)]
        if any(cell.name == "" for cell in cells):
            return None  # the first reading has not arrived yet
        # Within the tree's window on the screen, or not (GTK places a cell out of sight at the
        # least coordinate).
        place = cells[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        view = tree.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        seen = view.y <= place.y < view.y + view.height
        return [cell.name for cell in cells] + ["in sight" if seen else "out of sight"]

    before = wait(reading)
    lines.append("before: " + " | ".join(before[:2] + before[3:]))
    # The cube reports a new measurement of that thermostat: the row's cells say it at once,
    # as the web control and the model do, though the row is not in sight.
    program.cube.order("measure 0A01%02X 19.5" % THERMOSTATS)
    after = wait(lambda: (lambda now: now if now and now[0] == "19.5" else None)(reading()),
                 seconds=30)
    lines.append("after: " + " | ".join(after[:2] + after[3:]))
    lines.append("measured anew: %s" % (after[2] != before[2]))
