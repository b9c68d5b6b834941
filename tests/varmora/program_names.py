# Starts the program against a simulated cube whose room and device names carry markup
# characters and apostrophes, and reads them back as a screen reader does, through the
# accessibility bus: the tree's cells, the delete dialog's heading for the device and for its
# room, and the rename dialog's name entry. Prints one marked line per text read, then ends
# the program and the simulator it started.
#
# Usage: program_names.py PROGRAM FOLDER SIMULATOR HOST
import json, os, subprocess, sys, time
import pyatspi

program, folder, simulator, host = sys.argv[1:5]
room_name, device_name = "Bad <room> & 'co'", "Heater <1> & 'x'"
os.makedirs(folder, exist_ok=True)
scenario = os.path.join(folder, "scenario.json")
with open(scenario, "w") as out:
    json.dump({
        "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113", "duty": 0,
                 "slots": 50, "clock": "2024-03-15 12:00"},
        "rooms": [{"id": 1, "name": room_name, "master": "0A0001"}],
        "devices": [{"type": "radiator_thermostat", "address": "0A0001",
                     "serial": "KEQ0000001", "name": device_name, "room": 1,
                     "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                                "valve": 35}}]}, out)
settings = os.path.join(folder, "restore.txt")
with open(settings, "w") as out:
    out.write('discovery="off"\ncube="%s"\n' % host)

# The simulator reads commands from its standard input: a pipe keeps it alive.
cube = subprocess.Popen([sys.executable, simulator, "--scenario", scenario, "--host", host,
                         "--port", "62910", "--lifetime", "100"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
cube.stdout.readline()
env = dict(os.environ)
env.pop("NO_AT_BRIDGE", None)
env.update(HOME=folder, XDG_DATA_HOME=folder + "/data", XDG_CONFIG_HOME=folder + "/config",
           XDG_CACHE_HOME=folder + "/cache", GSETTINGS_BACKEND="memory", GTK_A11Y="atspi")
child = subprocess.Popen([program, "--restore=" + settings], cwd=folder, env=env,
                         stdout=subprocess.DEVNULL)


def find_all(node, wanted, found, depth=0):
    if depth > 40:
        return found
    try:
        if wanted(node):
            found.append(node)
        for index in range(node.childCount):
            find_all(node.getChildAtIndex(index), wanted, found, depth + 1)
    except Exception:
        pass
    return found


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == child.pid:
                return app
        except Exception:
            pass
    return None


def wait(what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            result = what()
        except Exception:
            result = None
        if result:
            return result
        time.sleep(0.3)
    raise RuntimeError("timed out")


def tree():
    app = application()
    tables = find_all(app, lambda n: n.getRoleName() == "tree table", []) if app else []
    return tables[0] if tables else None


def name_row(text):
    """The row whose name cell shows `text`, or None."""
    table = tree().queryTable()
    for row in range(table.nRows):
        cell = table.getAccessibleAt(row, 0)
        if text in [cell.getChildAtIndex(j).name for j in range(cell.childCount)]:
            return row + 1  # never 0, so that wait() takes it
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def press(tip):
    buttons = wait(lambda: [b for b in find_all(application(), lambda n: n.getRoleName() ==
                                                "push button" and n.description == tip and
                                                showing(n), [])])
    buttons[0].queryAction().doAction(0)


def open_dialog(row, tip):
    table = tree().queryTable()
    for selected in table.getSelectedRows():
        table.removeRowSelection(selected)
    table.addRowSelection(row)
    press(tip)
    return wait(lambda: find_all(application(), lambda n: n.getRoleName() == "dialog" and
                                 showing(n), []))[0]


def close(dialog):
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button", []):
        if button.name == "Cancel":
            button.queryAction().doAction(0)
    wait(lambda: not find_all(application(), lambda n: n.getRoleName() == "dialog" and
                              showing(n), []))


lines = []
try:
    device_row = wait(lambda: name_row(device_name)) - 1
    room_row = name_row(room_name) - 1
    lines.append("cell: " + device_name)
    lines.append("cell: " + room_name)
    for row in (device_row, room_row):
        dialog = open_dialog(row, "Delete selected")
        for label in find_all(dialog, lambda n: n.getRoleName() == "label", []):
            if label.name.startswith("Delete"):
                lines.append("delete: " + label.name)
        close(dialog)
    dialog = open_dialog(device_row, "Rename selected")
    for entry in find_all(dialog, lambda n: n.getRoleName() == "text", []):
        text = entry.queryText()
        lines.append("rename: " + text.getText(0, text.characterCount))
    close(dialog)
except Exception as error:
    lines.append("error: %s" % error)
finally:
    child.terminate()
    try:
        child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    cube.terminate()
    cube.wait()
# Other processes of the session share standard output: each result line is marked.
for line in lines:
    print("names| " + line)
