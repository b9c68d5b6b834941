# Starts the program with its settings restored from a file that sets the version check's
# address (argument 3; empty: not set), opens the About box through the accessibility bus and
# prints the version check's outcome as the box shows it; then ends the program it started.
import os, subprocess, sys
import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_program import find_all, labels, showing, wait

program, folder, address = sys.argv[1], sys.argv[2], sys.argv[3]
env = dict(os.environ)
env.pop("NO_AT_BRIDGE", None)
env.update(HOME=folder, XDG_DATA_HOME=folder + "/data", XDG_CONFIG_HOME=folder + "/config",
           XDG_CACHE_HOME=folder + "/cache", GSETTINGS_BACKEND="memory", GTK_A11Y="atspi")
settings = os.path.join(folder, "restore.txt")
with open(settings, "w") as out:
    out.write('discovery="off"\n')
    if address:
        out.write('version-check-address="%s"\n' % address)
child = subprocess.Popen([program, "--restore=" + settings], cwd=folder, env=env,
                         stdout=subprocess.DEVNULL)
OUTCOMES = ("A newer version", "The latest version", "Version check failed")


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


def outcome(app):
    for dialog in find_all(app, lambda n: n.getRoleName() == "dialog" and showing(n)):
        for text in labels(dialog):
            if text.startswith(OUTCOMES):
                return text
    return None


try:
    app = wait(application)
    button = wait(lambda: [b for b in find_all(app, lambda n: n.getRoleName() == "push button"
                                               and n.description == "About Varmora"
                                               and showing(n))])[0]
    button.queryAction().doAction(0)
    print("about: " + wait(lambda: outcome(app)), flush=True)
finally:
    child.terminate()
    try:
        child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
