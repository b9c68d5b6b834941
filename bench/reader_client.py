#!/usr/bin/python3
"""A screen reader on the accessibility bus for bench_reader_rest: it registers for every
event, as a reader does, and reviews every cell of the Overview's table, as a reader's table
review does, with the bus's own time-out for each call. Its phases, each told on standard
output as it begins and ends (with its figures), so that the benchmark measures the program
over the same stretch:

  begin listen / end listen EVENTS SECONDS      listening, no table read
  begin review / end review CELLS EMPTY TIMEOUTS SECONDS FINISHED
  begin listen-after / end listen-after EVENTS SECONDS
  begin focus / end focus EVENTS SECONDS        until a line on standard input: the
                                                benchmark moves the focus meanwhile
  bye                                           it leaves the bus

Usage: reader_client.py PROGRAM_PID LISTEN_SECONDS REVIEW_LIMIT_SECONDS
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

pid = int(sys.argv[1])
listen_seconds = float(sys.argv[2])
review_limit = float(sys.argv[3])

events = 0
kinds_heard = {}


def heard(event):
    global events
    events += 1
    kinds_heard[event.type] = kinds_heard.get(event.type, 0) + 1


def say(line):
    print(line, flush=True)


def application():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def overview_table(node):
    """The first tree table below `node` with a "Last measurement" column; the cells of
    tables are not searched."""
    try:
        role = node.get_role()
        if role == Atspi.Role.TREE_TABLE:
            table = node.get_table_iface()
            heads = [table.get_column_description(i) for i in range(table.get_n_columns())]
            return node if "Last measurement" in heads else None
        if role in (Atspi.Role.TABLE, Atspi.Role.TREE, Atspi.Role.TABLE_CELL):
            return None
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error as error:
        say("# searching: %s: %s" % (node.get_role_name(), error.message))
        return None
    for child in children:
        found = overview_table(child) if child is not None else None
        if found is not None:
            return found
    return None


def run_for(seconds):
    GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit() or False)
    Atspi.event_main()


def listen(phase):
    global events
    # What came while the reader was busy with its own calls is heard first, not counted.
    run_for(1.0)
    say("begin " + phase)
    events = 0
    kinds_heard.clear()
    start = time.monotonic()
    run_for(listen_seconds)
    say("end %s %d %.2f" % (phase, events, time.monotonic() - start))
    most = sorted(kinds_heard.items(), key=lambda item: -item[1])[:4]
    say("# %s: %s" % (phase, ", ".join("%s %d" % item for item in most)))


def review(tree):
    """Every cell's name, and those of the cells a cell holds (a column of several renderers)."""
    table = tree.get_table_iface()
    cells = empty = timeouts = 0
    start = time.monotonic()
    finished = True
    rows = table.get_n_rows()
    columns = table.get_n_columns()
    for row in range(rows):
        if time.monotonic() - start > review_limit:
            finished = False
            break
        for column in range(columns):
            try:
                cell = table.get_accessible_at(row, column)
                parts = [cell] + [cell.get_child_at_index(i) for i in range(cell.get_child_count())]
                for part in parts:
                    cells += 1
                    if not part.get_name():
                        empty += 1
            except GLib.Error as error:
                timeouts += 1
                say("# row %d column %d: %s" % (row, column, error.message))
    return cells, empty, timeouts, time.monotonic() - start, finished


# The search for the table is not the review: its calls may take as long as they take.
Atspi.set_timeout(60000, 60000)
app = None
deadline = time.monotonic() + 60
while app is None and time.monotonic() < deadline:
    app = application()
    if app is None:
        time.sleep(0.5)
say("# found the program: %s" % (app is not None))
tree = overview_table(app) if app is not None else None
if tree is None:
    say("no Overview table on the bus")
    sys.exit(1)

Atspi.set_timeout(800, 15000)  # the bus's own limits, as a screen reader has them
listener = Atspi.EventListener.new(heard)
kinds = ["object:", "window:", "focus:", "document:", "terminal:"]
for kind in kinds:
    listener.register(kind)
listen("listen")

say("begin review")
events = 0
cells, empty, timeouts, seconds, finished = review(tree)
say("end review %d %d %d %.2f %s" % (cells, empty, timeouts, seconds,
                                     "finished" if finished else "unfinished"))
listen("listen-after")

say("begin focus")
events = 0
start = time.monotonic()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP,
                  lambda *_: Atspi.event_quit() or False)
Atspi.event_main()
say("end focus %d %.2f" % (events, time.monotonic() - start))

for kind in kinds:
    listener.deregister(kind)
say("bye")
