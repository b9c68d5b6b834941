# Starts the program with the given arguments and prints the names of its notebook tabs as
# the accessibility bus reports them, one per line; then ends the program it started.
import os, subprocess, sys, time
import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_program import OWN_DOMAINS, report_own_logs

program, folder = sys.argv[1], sys.argv[2]
env = dict(os.environ)
env.pop("NO_AT_BRIDGE", None)
env.update(HOME=folder, XDG_DATA_HOME=folder + "/data", XDG_CONFIG_HOME=folder + "/config",
           XDG_CACHE_HOME=folder + "/cache", GSETTINGS_BACKEND="memory", GTK_A11Y="atspi",
           G_MESSAGES_DEBUG=OWN_DOMAINS)
# The program's tests never broadcast on the machine's interfaces: discovery is off unless
# the test stored a setting of its own.
settings_dir = os.path.join(folder, "config", "varmora")
os.makedirs(settings_dir, exist_ok=True)
settings = os.path.join(settings_dir, "settings")
stored = open(settings).read() if os.path.exists(settings) else ""
if "\tdiscovery\t" not in stored:
    with open(settings, "a") as out:
        out.write("varmora\tdiscovery\toff\n")
errors = os.path.join(folder, "stderr.txt")
with open(errors, "w") as error_file:
    child = subprocess.Popen([program] + sys.argv[3:], cwd=folder, env=env,
                             stdout=error_file, stderr=error_file)

columns = []

def tabs(node, found, depth=0):
    if depth > 30:
        return
    try:
        if node.getRole() == pyatspi.ROLE_PAGE_TAB:
            found.append(node.name)
        if node.getRole() == pyatspi.ROLE_TREE_TABLE and not columns:
            table = node.queryTable()
            for index in range(table.nColumns):
                columns.append(table.getColumnDescription(index))
        for index in range(node.childCount):
            tabs(node.getChildAtIndex(index), found, depth + 1)
    except Exception:
        pass

names = []
try:
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not names:
        time.sleep(0.3)
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == child.pid:
                    tabs(app, names)
            except Exception:
                pass
finally:
    child.terminate()
    try:
        child.wait(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
# Other processes of the session share standard output: each result line is marked.
for name in names:
    print("tab: " + name)
for name in columns:
    print("column: " + name)
report_own_logs(errors)
