# Reads the Overview's reading cells as a screen reader does, through the accessibility bus:
# for each device row the measured and set temperatures, the mode, the battery and the link
# as text, against a simulated cube whose devices report known values. Prints one marked
# line per device row.
#
# Usage: program_cells.py PROGRAM FOLDER SIMULATOR HOST
import sys
from atspi_program import CUBE, Program, reported, wait

scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0002"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "manual", "set": 21.5, "temperature": 20.5, "valve": 35,
                            "battery_low": True}},
                {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
                 "name": "Wall unit", "room": 1,
                 "status": {"mode": "automatic", "set": 19.0, "temperature": 22.3,
                            "link_error": True}}]}
program = Program(*sys.argv[1:5], scenario)
lines = []
wanted = {"Window heater", "Wall unit"}
with reported(program, "cells| ", lines):
    def rows():
        table = program.tree().queryTable()
        heads = [table.getColumnDescription(i) for i in range(table.nColumns)]
        # Columns: name, measured, set, mode, then address, serial and valve, battery, link.
        cells = [1, 2, 3, heads.index("Valve") + 1, heads.index("Valve") + 2]
        found = []
        for row, name in enumerate(program.names()):
            if name in wanted:
                texts = [table.getAccessibleAt(row, column).name for column in cells]
                if any(text == "" for text in texts):
                    return None  # a reading has not arrived yet
                found.append(" | ".join([name] + texts))
        return found if len(found) == len(wanted) else None
    lines += ["row: " + text for text in wait(rows)]
