# The program under a simulated cube, read and driven as assistive technology does: through
# the accessibility bus (AT-SPI). Used by the program's end-to-end scripts.
import contextlib, ctypes, json, os, random, re, subprocess, sys, threading, time
import pyatspi

# One call over the bus may take seconds where the program runs under a sanitizer on a
# loaded machine (a page of a hundred rooms searched, a table's cells made): the bus's own
# limit of under a second would fail the step as "timeout from dbind". The scripts' waits
# have bounds of their own.
pyatspi.setTimeout(120000, -1)

# A record that GLib's default handler wrote for one of the domains of the program's own
# code, or of the accessibility toolkit that its widgets' accessibles answer through.
OWN_LOG = re.compile(r"^\([^)]*\): (Gtk|Gdk|GLib-GObject|Atk|Lumbra\+|HVX)-"
                     r"(WARNING|CRITICAL|MESSAGE|INFO|DEBUG)(?: \*\*)?: "
                     r"(?:\d\d:\d\d:\d\d\.\d+: )?(.*)$")
# The program shows every record of these domains in its trace window; GLib writes their
# debug records too when told so (to standard output, which goes to the same file).
OWN_DOMAINS = "Gtk Gdk GLib-GObject Lumbra+ HVX"

# The simulated cube of the scripts' scenarios.
CUBE = {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113", "duty": 0, "slots": 50,
        "clock": "2024-03-15 12:00"}
# The smallest house: one room with one radiator thermostat.
ONE_HEATER = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0001"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35}}]}


@contextlib.contextmanager
def reported(program, mark, lines):
    """Runs the steps of the `with` body, which add result lines to `lines`; a failure ends
    them with an "error: ..." line. Then closes the program and prints each line marked with
    `mark`: other processes of the session share standard output."""
    try:
        yield
    except Exception as error:
        lines.append("error: %s" % error)
        lines.append("state: " + program.state())
    finally:
        program.close()
    for line in lines:
        print(mark + line)


def report_own_logs(path):
    """Prints each such record of the program's standard error as "glib| domain<TAB>message",
    for the test to check against its allow-list."""
    try:
        with open(path, errors="replace") as lines:
            for line in lines:
                found = OWN_LOG.match(line.rstrip("\n"))
                if found:
                    print("glib| %s\t%s" % (found.group(1), found.group(3)), flush=True)
    except OSError:
        pass


class Cube:
    """The simulator `simulator` with the scenario file `scenario_file` on an address of
    `network` ("127.0.N.", the calling test's own) that nothing else on the machine holds.
    The program reaches a cube at its fixed port, so the address is what must differ: a
    copy of this test in another test run, or any program that holds the port on the address
    tried, makes the simulator fail to bind, and it is tried again at another address."""

    def __init__(self, simulator, network, scenario_file, record):
        self.record = record
        for _ in range(32):
            host = network + str(random.randint(1, 254))
            # The simulator reads commands from its standard input: a pipe keeps it alive.
            process = subprocess.Popen(
                [sys.executable, simulator, "--scenario", scenario_file, "--host", host,
                 "--port", "62910", "--lifetime", "290", "--record", record],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            # "PORT <n>" once it listens; nothing when it could not bind (it ends).
            if process.stdout.readline().startswith(b"PORT "):
                self.host, self.process = host, process
                return
            process.wait()
        raise RuntimeError("no free address in %s0/24 for the simulated cube" % network)

    def order(self, command):
        """Gives the simulator a command line (see its usage: "drop", "send <line>", ...)."""
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()

    def close(self):
        self.process.terminate()
        self.process.wait()


class Gateways(Cube):
    """Simulated gateways on consecutive addresses of `network` ("127.0.N."), gateway n (from
    1) with the scenario `scenario(n)`, in the order of their RF addresses; a start that finds
    one of the addresses held elsewhere is tried again at another place. The program is given
    every gateway's address (`host`); `record` is the first gateway's record. Commands may go
    to them from several threads."""

    def __init__(self, simulator, network, folder, count, scenario, lifetime=290):
        self.simulator, self.folder, self.scenario, self.lifetime = (
            simulator, folder, scenario, lifetime)
        self.processes, self.lock = [], threading.Lock()
        for _ in range(16):
            first = random.randint(1, 254 - count)
            self.hosts = [network + str(first + n) for n in range(count)]
            if all(self.start(n + 1, host) for n, host in enumerate(self.hosts)):
                self.host = " ".join(self.hosts)
                self.record = os.path.join(folder, "record1.txt")
                return
            self.close()
        raise RuntimeError("no free addresses in %s0/24 for the simulated gateways" % network)

    def start(self, gateway, host):
        scenario_file = os.path.join(self.folder, "scenario%d.json" % gateway)
        with open(scenario_file, "w") as out:
            json.dump(self.scenario(gateway), out)
        process = subprocess.Popen(
            [sys.executable, self.simulator, "--scenario", scenario_file, "--host", host,
             "--port", "62910", "--lifetime", str(self.lifetime),
             "--record", os.path.join(self.folder, "record%d.txt" % gateway)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.processes.append(process)
        return process.stdout.readline().startswith(b"PORT ")

    def order_at(self, gateway, command):
        """Gives gateway `gateway` (from 1) a command line, as Cube.order does."""
        with self.lock:
            process = self.processes[gateway - 1]
            process.stdin.write(command.encode() + b"\n")
            process.stdin.flush()

    def close(self):
        for process in self.processes:
            process.terminate()
            process.wait()
        self.processes = []


class Program:
    """Starts the simulator with `scenario` (a dict) on an address of `network` (see Cube) and
    the program connected to it (discovery off), with HOME and the XDG folders below
    `folder`; `network` may instead be the Cube of a program closed with keep_cube. `settings`
    (a dict of settings, or lines of a settings file) are given to the program at start as
    well; with `restore` false the program starts with the settings it stored before."""

    def __init__(self, program, folder, simulator, network, scenario, settings="", restore=True):
        os.makedirs(folder, exist_ok=True)
        if isinstance(network, Cube):
            self.cube = network
        else:
            scenario_file = os.path.join(folder, "scenario.json")
            with open(scenario_file, "w") as out:
                json.dump(scenario, out)
            self.cube = Cube(simulator, network, scenario_file, os.path.join(folder, "record.txt"))
        settings_file = os.path.join(folder, "restore.txt")
        with open(settings_file, "w") as out:
            out.write('discovery="off"\ncube="%s"\n' % self.cube.host)
            if isinstance(settings, dict):
                for key, value in settings.items():
                    out.write('%s="%s"\n' % (key, value))
            else:
                out.write(settings)
        env = dict(os.environ)
        env.pop("NO_AT_BRIDGE", None)
        env.update(HOME=folder, XDG_DATA_HOME=folder + "/data",
                   XDG_CONFIG_HOME=folder + "/config", XDG_CACHE_HOME=folder + "/cache",
                   GSETTINGS_BACKEND="memory", GTK_A11Y="atspi", G_MESSAGES_DEBUG=OWN_DOMAINS)
        self.errors = os.path.join(folder, "stderr.txt")
        arguments = [program, "--restore=" + settings_file] if restore else [program]
        with open(self.errors, "w") as errors:
            self.child = subprocess.Popen(arguments, cwd=folder, env=env, stdout=errors,
                                          stderr=errors)

    def close(self, keep_cube=False):
        """Ends the program and, unless kept for the next program, the simulator."""
        if self.child.poll() is None:
            self.child.terminate()
        try:
            self.child.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.child.kill()
            self.child.wait()
        if not keep_cube:
            self.cube.close()
        report_own_logs(self.errors)

    def close_window(self, seconds=60):
        """Closes the main window as a window manager does (WM_DELETE_WINDOW) and returns the
        program's exit status, or None when it still runs after `seconds`. What the program
        logs while its widgets go is in its standard error, read by `close`."""
        send_delete_window(x_windows(self.child.pid, "^Varmora [0-9]"))
        try:
            return self.child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def state(self):
        """Whether the program still runs and which applications the accessibility bus lists,
        for a failure to say where the program stood."""
        running = "running" if self.child.poll() is None else "exited %s" % self.child.returncode
        # A sanitizer's report of a program that ended says why: its summary line.
        try:
            with open(self.errors, errors="replace") as lines:
                running += "".join("; " + line.strip() for line in lines
                                   if line.startswith("SUMMARY: "))
        except OSError:
            pass
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            apps = []
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                apps.append("%s %s" % (app.name, app.get_process_id()) if app else "-")
        except Exception as error:
            apps = ["unreadable (%s)" % error]
        return "program %d %s; bus lists %s" % (self.child.pid, running, ", ".join(apps) or "none")

    def commands(self):
        """The command lines the simulated cube received."""
        with open(self.cube.record) as lines:
            return [line.rstrip("\n") for line in lines]

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.child.pid:
                    return app
            except Exception:
                pass
        return None

    def tree(self):
        """The Overview's tree, once the bus lists it (a busy program answers late)."""
        return wait(lambda: matches(self.application(), [pyatspi.ROLE_TREE_TABLE]))[0]

    def names(self, tree=None):
        """The texts of the tree's name column, top to bottom (of `tree`, when a caller has
        looked it up already: a search of a large program over the bus is slow)."""
        table = (tree or self.tree()).queryTable()
        result = []
        for row in range(table.nRows):
            cell = table.getAccessibleAt(row, 0)
            texts = [cell.getChildAtIndex(j).name for j in range(cell.childCount)]
            result.append(texts[1] if len(texts) > 1 else "")
        return result

    def row(self, name):
        """The index of the tree's row named `name`, once the tree shows it."""
        return wait(lambda: [self.names().index(name)])[0]

    def select(self, row):
        def selected():
            table = self.tree().queryTable()
            for other in table.getSelectedRows():
                if other != row:
                    table.removeRowSelection(other)
            table.addRowSelection(row)
            return list(table.getSelectedRows()) == [row]
        wait(selected)

    def press(self, tip, within=None):
        """Clicks the shown button with tooltip `tip`."""
        buttons = wait(lambda: [b for b in find_all(within or self.application(), lambda n:
                                                    n.getRoleName() == "push button" and
                                                    n.description == tip and showing(n))])
        buttons[0].queryAction().doAction(0)

    def dialog(self):
        return wait(lambda: find_all(self.application(), lambda n: n.getRoleName() == "dialog"
                                     and showing(n)))[0]

    def no_dialog(self):
        wait(lambda: not find_all(self.application(), lambda n: n.getRoleName() == "dialog"
                                  and showing(n)))


@contextlib.contextmanager
def window_manager(folder):
    """Runs openbox on the display for the `with` body: a window manager that reparents each
    window into a frame of its own, places it, gives it the focus and, at a close, unmaps it,
    as a desktop's does. `folder` holds its mark of being ready."""
    ready = os.path.join(folder, "window-manager-ready")
    os.makedirs(folder, exist_ok=True)
    manager = subprocess.Popen(["openbox", "--startup", "touch '%s'" % ready],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: os.path.exists(ready) or manager.poll() is not None)
        if manager.poll() is not None:
            raise RuntimeError("openbox ended at its start")
        yield manager
    finally:
        manager.terminate()
        manager.wait()


class _ClientMessage(ctypes.Structure):
    """Xlib's XClientMessageEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]


def x_windows(pid, name, visible=True, seconds=60):
    """The X windows of process `pid` whose names match `name` (an extended regular
    expression; see `exact`), only those on the screen with `visible`, once there is one. The
    accessibility bus may list a window before the X server has it under its name, or mapped:
    the search waits for one (xdotool's --sync), `seconds` at most."""
    command = (["xdotool", "search", "--sync", "--all"] + (["--onlyvisible"] if visible else [])
               + ["--pid", str(pid), "--name", name])
    try:
        found = subprocess.run(command, capture_output=True, text=True, timeout=seconds).stdout
    except subprocess.TimeoutExpired:
        raise RuntimeError("no %swindow named %s of process %d after %d s"
                           % ("visible " if visible else "", name, pid, seconds))
    return [int(window) for window in found.split()]


def exact(name):
    """The pattern of x_windows that matches the name `name` only (whatever the case of its
    letters: xdotool's search ignores it)."""
    return "^" + re.sub(r"([\\.\[\](){}*+?|^$])", r"\\\1", name) + "$"


def send_delete_window(windows):
    """Asks each of the X `windows` to close, as a window manager does: the test displays have
    none, and xdotool's windowclose destroys a window behind its program's back."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    for window in windows:
        event = _ClientMessage(type=33, window=window, format=32,  # ClientMessage
                               message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
        event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


MATCH_ALL, MATCH_ANY, MATCH_NONE = (pyatspi.Collection.MATCH_ALL, pyatspi.Collection.MATCH_ANY,
                                    pyatspi.Collection.MATCH_NONE)


def matches(root, roles=(), states=(), absent=False):
    """The objects below `root` that have one of `roles` (any role, when none is given) and
    every one of `states` (none of them, with `absent`), in the order of a walk of the tree.
    The program finds them itself, in one call over the bus (its Collection interface): a
    walk asks each object over the bus, which takes minutes in a large house."""
    collection = root.queryCollection()
    rule = collection.createMatchRule(
        pyatspi.StateSet(*states), MATCH_NONE if absent else MATCH_ALL, {}, MATCH_NONE,
        list(roles), MATCH_ANY, [], MATCH_NONE, False)
    return list(collection.getMatches(rule, pyatspi.Collection.SORT_ORDER_CANONICAL, 0, True))


def find_all(node, wanted, depth=0, found=None):
    found = [] if found is None else found
    if node is None or depth > 40:
        return found
    try:
        if wanted(node):
            found.append(node)
        # A table's cells are read through its table interface: walking them one by one
        # over the bus would take longer than any wait (the presets table has 67 columns).
        if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
            return found
        for index in range(node.childCount):
            find_all(node.getChildAtIndex(index), wanted, depth + 1, found)
    except Exception:
        pass
    return found


def review(root, where=True, limit=6000, per_node=300):
    """Reads every object below `root` as a screen reader's review does: its role, name, state
    set and, with `where`, its place on the screen; the pages never shown and the cells of
    tables too (at most `limit` objects, `per_node` children of each). Objects that go away
    meanwhile are passed over. Returns how many answered."""
    answered, seen, pending = 0, 0, [root]
    while pending and seen < limit:
        node = pending.pop()
        seen += 1
        try:
            node.getRole()
            node.name
            node.getState()
            if where:
                try:
                    node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                except NotImplementedError:
                    pass
            answered += 1
            count = node.childCount
        except Exception:
            continue  # gone
        for index in range(min(count, per_node)):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                continue
            if child is not None:
                pending.append(child)
    return answered


def alt_key(node):
    """The key that moves the focus to `node` (its mnemonic: "<Alt>n"), or the empty text."""
    try:
        action = node.queryAction()
    except NotImplementedError:
        return ""
    for index in range(action.nActions):
        binding = action.getKeyBinding(index) or ""
        if "<Alt>" in binding:
            return binding
    return ""


def focused(node):
    """The names of the controls below `node` that have the keyboard focus."""
    return ["%s %s" % (n.getRoleName(), n.name) for n in find_all(
        node, lambda n: n.getState().contains(pyatspi.STATE_FOCUSED))]


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labels(node):
    return [label.name for label in find_all(node, lambda n: n.getRoleName() == "label")]


def wait(what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            result = what()
        except Exception:
            result = None
        if result:
            return result
        time.sleep(0.2)
    # Where the condition stands, for a failure to say which wait it was.
    code = getattr(what, "__code__", None)
    raise RuntimeError("timed out" + (" at %s:%d" % (os.path.basename(code.co_filename),
                                                     code.co_firstlineno) if code else ""))


def show(tabs, name):
    """Selects the tab `name` of `tabs` and returns the page it shows."""
    for index in range(tabs.childCount):
        tab = tabs.getChildAtIndex(index)
        if tab.name == name:
            tabs.querySelection().selectChild(index)
            wait(lambda: tab.getState().contains(pyatspi.STATE_SELECTED) and
                 tab.childCount > 0 and showing(tab.getChildAtIndex(0)))
            return tab.getChildAtIndex(0)
    raise RuntimeError("no tab " + name)
