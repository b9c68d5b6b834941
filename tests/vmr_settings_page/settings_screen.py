# Starts the program with an empty settings store and prints what the accessibility bus
# shows of its general settings page: the texts of the entries and the states of the check
# boxes ("check: on|off sensitive|insensitive"), one per line; then ends the program.
import os, subprocess, sys, time
import pyatspi

program, folder = sys.argv[1], sys.argv[2]
env = dict(os.environ)
env.pop("NO_AT_BRIDGE", None)
env.update(HOME=folder, XDG_DATA_HOME=folder + "/data", XDG_CONFIG_HOME=folder + "/config",
           XDG_CACHE_HOME=folder + "/cache", GSETTINGS_BACKEND="memory", GTK_A11Y="atspi")
child = subprocess.Popen([program], cwd=folder, env=env, stdout=subprocess.DEVNULL)


def walk(node, found, depth=0):
    if depth > 40:
        return
    try:
        role = node.getRole()
        states = node.getState()
        sensitive = "sensitive" if states.contains(pyatspi.STATE_SENSITIVE) else "insensitive"
        if role == pyatspi.ROLE_CHECK_BOX:
            checked = "on" if states.contains(pyatspi.STATE_CHECKED) else "off"
            found.append("check: %s %s" % (checked, sensitive))
        elif role == pyatspi.ROLE_TEXT and states.contains(pyatspi.STATE_EDITABLE):
            text = node.queryText()
            found.append("entry: %s %s" % (text.getText(0, -1), sensitive))
        for index in range(node.childCount):
            walk(node.getChildAtIndex(index), found, depth + 1)
    except Exception:
        pass


lines = []
try:
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len([l for l in lines if l.startswith("check")]) < 10:
        time.sleep(0.5)
        lines = []
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == child.pid:
                    walk(app, lines)
            except Exception:
                pass
finally:
    child.terminate()
    try:
        child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
for line in lines:
    print("screen: " + line)
