# A screen reader at the largest house, through the accessibility bus: simulated gateways of
# 50 radiator thermostats each, polled each second, one reading of each gateway changing every
# second, the Overview shown. A client registered for every event reads every cell of the
# Overview's table, as a reader's table review does, and listens on: the program must answer
# each call in time, the events it sends a second after the review must stay near what they
# were before it (a poll that repeats a row's values tells nobody anything, whatever cells the
# reader visited), and a row out of sight still says its new reading. Prints one marked line
# per finding and its figures on lines of their own ("figures| ").
#
# Usage: program_reader_house.py PROGRAM FOLDER SIMULATOR NETWORK GATEWAYS
import os, sys, threading, time
import pyatspi
from gi.repository import Atspi, GLib
from atspi_program import Gateways, Program, reported, wait

program_path, folder, simulator, network = sys.argv[1:5]
gateways = int(sys.argv[5])
THERMOSTATS = 50  # a gateway's
os.makedirs(folder, exist_ok=True)


def address(gateway, n):
    return "%06X" % (0x100000 * gateway + n)


def heater(gateway, n):
    return "Heater %d.%02d" % (gateway, n)


def scenario(gateway):
    # Ten rooms of five thermostats.
    return {"cube": {"serial": "KEQ05%05d" % gateway, "address": address(gateway, 0xB0C),
                     "firmware": "0113", "duty": 0, "slots": 50, "clock": "2024-03-15 12:00"},
            "rooms": [{"id": room, "name": "Room %d.%02d" % (gateway, room),
                       "master": address(gateway, 5 * room - 4)} for room in range(1, 11)],
            "devices": [{"type": "radiator_thermostat", "address": address(gateway, n),
                         "serial": "KEQ%07d" % (1000 * gateway + n), "name": heater(gateway, n),
                         "room": (n - 1) // 5 + 1,
                         "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                                    "valve": 35}} for n in range(1, THERMOSTATS + 1)]}


class Readings(threading.Thread):
    """Each second one reading of each gateway changes, thermostat after thermostat; the last
    thermostat of each gateway is left to the script."""

    def __init__(self, cubes):
        super().__init__(daemon=True)
        self.cubes, self.stop = cubes, threading.Event()

    def run(self):
        step = 0
        while not self.stop.wait(1.0):
            for gateway in range(1, gateways + 1):
                self.cubes.order_at(gateway, "measure %s %.1f" % (
                    address(gateway, step % (THERMOSTATS - 1) + 1), 18.0 + step % 40 * 0.1))
            step += 1


events = 0
# The accessibles that the client's own calls made are let go once the calls are answered, each
# with this event: heard after the calls, as fast as the client takes them in.
LET_GO = "object:state-changed:defunct"
let_go = 0


def heard(event):
    global events, let_go
    events += 1
    if event.type == LET_GO:
        let_go += 1


def hear_for(seconds):
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()


def listen(seconds):
    """The events heard a second over `seconds`, once what came while the client was busy with
    its own calls has been heard: the client hears on until half a second brings events and
    none of them an accessible its calls made let go (at most a minute, at whatever pace it
    takes them in). A half second that brings nothing at all says only that the client was
    not given the time to hear: on a loaded machine the backlog still follows."""
    global events, let_go
    drained_by = time.monotonic() + 60
    while True:
        events = let_go = 0
        hear_for(0.5)
        if (events > 0 and let_go == 0) or time.monotonic() > drained_by:
            break
    events = 0
    start = time.monotonic()
    hear_for(seconds)
    return events / (time.monotonic() - start)


def review(table, limit):
    """Every cell's name and those of the cells it holds, each call within the time-out;
    returns the cells read, the calls that timed out and whether it ended within `limit`."""
    cells = timeouts = 0
    start = time.monotonic()
    for row in range(table.nRows):
        if time.monotonic() - start > limit:
            return cells, timeouts, False
        for column in range(table.nColumns):
            try:
                cell = table.getAccessibleAt(row, column)
                for part in [cell] + [cell.getChildAtIndex(i) for i in range(cell.childCount)]:
                    part.name
                    cells += 1
            except Exception as error:
                timeouts += 1
                print("figures| row %d column %d: %s" % (row, column, error), flush=True)
                if timeouts >= 5:
                    return cells, timeouts, False
    return cells, timeouts, True


cubes = Gateways(simulator, network, folder, gateways, scenario)
program = Program(program_path, folder, simulator, cubes, {})
readings = Readings(cubes)
lines = []
with reported(program, "reader| ", lines):
    tree = program.tree()
    table = tree.queryTable()
    measured = 1  # the column of the measured temperatures

    def last_row():
        """The row of the last gateway's last thermostat, once every gateway's rows are in (a
        row each, its rooms' and its thermostats') and that one has its reading: it is the
        table's last row, far below the window. The gateways answer in any order."""
        if table.nRows != gateways * (1 + 10 + THERMOSTATS):
            return None
        row = table.nRows - 1
        cell = table.getAccessibleAt(row, 0)
        texts = [cell.getChildAtIndex(j).name for j in range(cell.childCount)]
        if heater(gateways, THERMOSTATS) not in texts:
            return None
        return [row] if table.getAccessibleAt(row, measured).name == "20.5" else None

    row = wait(last_row, seconds=120)[0]
    # Within the tree's window on the screen, or not (GTK places a cell out of sight at the
    # least coordinate).
    place = table.getAccessibleAt(row, measured).queryComponent().getExtents(
        pyatspi.DESKTOP_COORDS)
    view = tree.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    lines.append("house: %d rows, the last %s" % (table.nRows, "in sight" if view.y <= place.y <
                                                  view.y + view.height else "out of sight"))
    readings.start()
    listener = Atspi.EventListener.new(heard)
    kinds = ["object:", "window:", "focus:", "document:", "terminal:"]
    for kind in kinds:
        listener.register(kind)
    before = listen(5)

    # As a screen reader has it, each call within a few seconds (the bus's own limit is
    # 0.8 s; the sanitizer slows the program several times over): that is the verdict. The
    # review as a whole only has to end within what the case's 280 s leave for the rest (a
    # loaded machine at half speed takes some two minutes for its 7,930 cells).
    pyatspi.setTimeout(5000, 15000)
    start = time.monotonic()
    cells, timeouts, ended = review(table, 170)
    took = time.monotonic() - start
    pyatspi.setTimeout(120000, -1)
    lines.append("review: %s" % ("every cell read" if ended and timeouts == 0 else
                                 "ended after %d cells, %d timed out" % (cells, timeouts)))

    after = listen(5)
    print("figures| %d rows, %d cells in %.1f s; events a second before the review %.1f, "
          "after %.1f" % (table.nRows, cells, took, before, after), flush=True)
    # A changed value costs the events of its cells, not of every cell the reader visited:
    # some hundred a second here, where the old way sent thousands after such a review.
    lines.append("events after the review: %s" % (
        "as before" if after <= min(3 * before + 200, 600) else
        "%.0f a second against %.0f" % (after, before)))

    # The last row, out of sight, reads its new measurement while the reader listens.
    cubes.order_at(gateways, "measure %s 17.5" % address(gateways, THERMOSTATS))
    changed = wait(lambda: table.getAccessibleAt(row, measured).name == "17.5", seconds=30)
    lines.append("out of sight: %s" % ("17.5" if changed else "?"))
    for kind in kinds:
        listener.deregister(kind)
    readings.stop.set()
