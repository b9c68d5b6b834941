# A large house on a small screen, read and driven through the accessibility bus and the X
# server as a user's tools do: several simulated gateways of ten rooms each (a radiator
# thermostat per room, a wall thermostat in rooms 1, 4, 7 and 10), the gateways with the
# lower addresses answering last. Once every room is in, it reads:
#  - the main window's minimum size (WM_NORMAL_HINTS) and its size, against the screen;
#  - per page (the main notebook's, the settings notebook's and a thermostat's schedule
#    page), every control that takes the focus: given the focus, it must lie on the screen
#    (a page larger than the window scrolls to it); and the Overview's last row after End;
#  - the order of the rooms on the Monitor page, on the Graphs page and in the Overview;
#  - the height of the Monitor's rows and whether its controls stay in view as they scroll.
# Prints one marked line per finding. PART "pages" reads the sizes and the pages, "orders" the
# orders, then starts the program again and reads them once more (a house of a few gateways
# shows an order as well as a large one, and reading a hundred rooms twice is slow);
# "large-text" reads the sizes and the settings and graphs pages with the desktop's large
# text (GDK_DPI_SCALE 1.25). Each part ends by closing the window with a settings page shown,
# under a window manager (openbox) started for the close.
#
# Usage: program_window.py PROGRAM FOLDER SIMULATOR NETWORK GATEWAYS SCREEN_WIDTH SCREEN_HEIGHT
#        PART
import os, re, subprocess, sys, time
import pyatspi
from atspi_program import (Gateways, Program, matches, reported, show, showing, wait,
                           window_manager, x_windows)

program_path, folder, simulator, network = sys.argv[1:5]
gateways, screen_width, screen_height = (int(value) for value in sys.argv[5:8])
part = sys.argv[8]
os.makedirs(folder, exist_ok=True)
if part == "large-text":
    # The desktop's large text, as its accessibility settings set it.
    os.environ["GDK_DPI_SCALE"] = "1.25"


def hex6(value):
    return "%06X" % value


def room_name(gateway, room):
    return "Room %d.%02d" % (gateway, room)


def scenario(gateway):
    rooms, devices = [], []
    for room in range(1, 11):
        heater = 0x100000 * gateway + 16 * room
        rooms.append({"id": room, "name": room_name(gateway, room), "master": hex6(heater)})
        devices.append({"type": "radiator_thermostat", "address": hex6(heater),
                        "serial": "KEQ%07d" % (10000 * gateway + 10 * room), "name":
                        "Heater %d.%02d" % (gateway, room), "room": room,
                        "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5,
                                   "valve": 30}})
        if room in (1, 4, 7, 10):
            devices.append({"type": "wall_thermostat", "address": hex6(heater + 1),
                            "serial": "KEQ%07d" % (10000 * gateway + 10 * room + 1),
                            "name": "Wall %d.%02d" % (gateway, room), "room": room,
                            "status": {"mode": "automatic", "set": 20.0,
                                       "temperature": 19.8}})
    result = {"cube": {"serial": "KEQ05%05d" % gateway,
                       "address": hex6(0x100000 * gateway + 0xB0C), "firmware": "0113",
                       "duty": 0, "slots": 50, "clock": "2024-03-15 12:00"},
              "rooms": rooms, "devices": devices}
    # The gateways with the lower addresses send slower: they answer last.
    if gateway < gateways:
        result.update(split=[1024], split_pause=0.08 * (gateways - gateway))
    return result


cubes = Gateways(simulator, network, folder, gateways, scenario, lifetime=600)
program = Program(program_path, folder, simulator, cubes, {})
lines = []

rooms = [room_name(g, r) for g in range(1, gateways + 1) for r in range(1, 11)]
heaters = ["Heater %d.%02d" % (g, r) for g in range(1, gateways + 1) for r in range(1, 11)]


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def on_screen(node):
    """Whether `node` lies on the screen; a table, which scrolls its own rows, with its top."""
    box = extents(node)
    if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
        box.height = min(box.height, 50)
    return (box.x >= 0 and box.y >= 0 and box.x + box.width <= screen_width and
            box.y + box.height <= screen_height and box.width > 0 and box.height > 0)


def x_window():
    """The main window, once it is on the screen."""
    return str(x_windows(program.child.pid, "^Varmora [0-9]")[0])


def minimum_size(window):
    hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], capture_output=True,
                           text=True).stdout
    found = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(found.group(1)), int(found.group(2))) if found else None


def window_size(window):
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = {key: int(value) for key, value in re.findall(
        r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
            pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TEXT,
            pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TABLE,
            pyatspi.ROLE_TREE_TABLE)


def controls(page):
    """The controls of `page` that a user can give the focus to: those of a notebook's shown
    page only, and not the parts of a table or a combo box, which are reached through them,
    nor those of a group that is hidden."""
    found = matches(page, CONTROLS, [pyatspi.STATE_VISIBLE, pyatspi.STATE_SENSITIVE])
    apart = matches(page, [pyatspi.ROLE_PAGE_TAB], [pyatspi.STATE_SELECTED], absent=True)
    apart += matches(page, [], [pyatspi.STATE_VISIBLE], absent=True)
    apart += [node for node in found if role_of(node) in
              (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_COMBO_BOX)]
    left_out = set()
    for node in apart:
        try:
            if node.childCount > 0:
                left_out.update(matches(node, CONTROLS))
        except Exception:
            pass  # gone meanwhile
    result = []
    for node in found:
        try:
            # A combo box takes the focus through its button, which the bus does not list.
            if node not in left_out and (node.getState().contains(pyatspi.STATE_FOCUSABLE) or
                                         node.getRole() == pyatspi.ROLE_COMBO_BOX):
                result.append(node)
        except Exception:
            pass  # gone meanwhile
    return result


def role_of(node):
    """The role of `node`, or None for an object gone meanwhile."""
    try:
        return node.getRole()
    except Exception:
        return None


def sample(found, most=24):
    """At most `most` of `found`: its first and last ones and others spread between. A page
    that does not scroll loses the controls at its end, and a page of a hundred rooms has
    hundreds of controls, each a round trip over the bus that a loaded machine makes slow."""
    if len(found) <= most:
        return found
    step = (len(found) - 1) / (most - 1)
    return [found[round(index * step)] for index in range(most)]


def out_of_reach(found):
    """The first control of `found` (of a sample of them, see `sample`) that lies off the
    screen once it has the focus, or None; with what its tries saw, for a failure to say."""
    for control in sample(found):
        # The focus can land while the page is still laid out anew (live readings): a control
        # is out of reach when it stays off the screen after a few grabs of the focus.
        tries = []
        for _ in range(3):
            taken = None
            try:
                taken = control.queryComponent().grabFocus()
                wait(lambda: on_screen(control), 15)
                break
            except Exception as error:
                try:
                    box = extents(control)
                    tries.append("%s %s at %d,%d %dx%d" % (
                        {None: "no grab", True: "focused"}.get(taken, "refused the focus"),
                        "timed out" if isinstance(error, RuntimeError) else repr(error),
                        box.x, box.y, box.width, box.height))
                except Exception as gone:
                    tries.append("unreadable: %r" % gone)
        else:
            try:
                state = control.getState()
            except Exception:
                continue  # gone meanwhile
            # A control hidden meanwhile (the panel's scroll buttons come and go) is not there.
            if state.contains(pyatspi.STATE_DEFUNCT) or not state.contains(pyatspi.STATE_VISIBLE):
                continue
            return "%s '%s' (%s)" % (control.getRoleName(), control.name or control.description,
                                     "; ".join(tries))
    return None


def check_page(title, page):
    found = controls(page)
    missed = out_of_reach(found)
    print("%s: %d controls" % (title, len(found)), file=sys.stderr, flush=True)
    lines.append("%s: %s" % (title, "reachable" if missed is None else "out of reach: " + missed))
    print(lines[-1], file=sys.stderr, flush=True)


def tab_list(first):
    return wait(lambda: [n for n in matches(program.application(), [pyatspi.ROLE_PAGE_TAB_LIST])
                         if n.childCount > 0 and n.getChildAtIndex(0).name == first])[0]


def tab_names(page):
    """The tabs of the first tab list below `page`, in order."""
    tabs = matches(page, [pyatspi.ROLE_PAGE_TAB_LIST])
    return [tabs[0].getChildAtIndex(i).name for i in range(tabs[0].childCount)] if tabs else []


def scrolled_order(page):
    """The room names on the scrolling `page`, top to bottom: read from what it shows while
    its scroll bar goes down (a screen reader is told where only what is shown lies)."""
    found = []
    bars = matches(page, [pyatspi.ROLE_SCROLL_BAR], [pyatspi.STATE_VERTICAL])
    value = bars[0].queryValue() if bars else None
    position = value.minimumValue if value else 0
    while True:
        if value:
            value.currentValue = position
            time.sleep(0.3)
        shown = [label for label in matches(page, [pyatspi.ROLE_LABEL], [pyatspi.STATE_SHOWING])
                 if label.name in rooms]
        found += [label.name for label in sorted(shown, key=lambda n: extents(n).y)
                  if label.name not in found]
        if value is None or position >= value.maximumValue:
            return found
        position = min(position + 200, value.maximumValue)


def next_start(overview):
    """The next start, with what the program stored: the gateways answer in another order,
    and the rooms keep the places they had on every page."""
    global program
    program.close(keep_cube=True)
    program = Program(program_path, folder, simulator, cubes, {}, restore=False)
    again = [name for name in all_in() if name in rooms]
    lines.append("next start, overview order: " + ("as before" if again == overview
                                                  else str(again)))
    main = tab_list("Overview")
    monitor = scrolled_order(show(main, "Monitor"))
    lines.append("next start, monitor order: " + ("as before" if monitor == overview
                                                 else str(monitor)))
    graphs = tab_names(show(main, "Graphs"))
    lines.append("next start, graphs order: " + ("as before" if graphs == overview
                                                else str(graphs)))
    close_on("E-Mail")


def check_monitor(page):
    """Whether the Monitor gives each room a row tall enough to read (its room titles that are
    on the screen lie 100 pixels apart or more) and keeps its controls in view below the
    rows, with these scrolled to the top and to the end."""
    def on_the_screen():
        found = sorted(extents(label).y for label in matches(
            page, [pyatspi.ROLE_LABEL], [pyatspi.STATE_SHOWING])
            if label.name in rooms and on_screen(label))
        return found if len(found) >= 2 else None
    try:
        titles = wait(on_the_screen, 30)
    except RuntimeError:
        titles = []
    gaps = [below - above for above, below in zip(titles, titles[1:])]
    lines.append("Monitor rows: " + ("readable" if gaps and min(gaps) >= 100
                                     else "%d on the screen, %s apart" % (len(titles), gaps[:3])))
    controls = matches(page, [pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_SPIN_BUTTON],
                       [pyatspi.STATE_SHOWING])
    away = ["%s at the top" % control.name for control in controls if not on_screen(control)]
    # Scrolled to the end: once the last room's title is on the screen.
    bars = matches(page, [pyatspi.ROLE_SCROLL_BAR], [pyatspi.STATE_VERTICAL])
    if bars:
        value = bars[0].queryValue()
        value.currentValue = value.maximumValue
        last = [label for label in matches(page, [pyatspi.ROLE_LABEL])
                if label.name == rooms[-1]]
        try:
            wait(lambda: last and on_screen(last[0]), 20)
        except RuntimeError:
            away.append("the last room's title at the end")
    away += ["%s at the end" % control.name for control in controls if not on_screen(control)]
    lines.append("Monitor controls: " + ("in view" if controls and not away
                                         else "%d, off the screen: %s" % (len(controls), away[:3])))


def close_on(settings_page):
    """Closes the window as a user does, with the settings page `settings_page` shown, under
    a window manager that frames the window from then on: every widget goes then, and what
    the program logs meanwhile comes with its other records."""
    show(tab_list("Overview"), "Settings")
    show(tab_list("General"), settings_page)
    with window_manager(folder):
        status = program.close_window()
    lines.append("closed on %s: %s" % (settings_page, "exit 0" if status == 0 else status))


def all_in():
    """The Overview's names, once every room and every heater is in. The tree is looked up
    once: a search of the whole program walks every page over the bus, which takes long with
    a hundred rooms on a loaded machine."""
    tree = program.tree()
    return wait(lambda: (lambda found: found if set(rooms + heaters) <= set(found) else None)(
        program.names(tree)), 120)


class Running:
    """The program that runs now, for `reported` to close at the end."""

    def close(self):
        program.close()

    def state(self):
        return program.state()


with reported(Running(), "window| ", lines):
    # Every room and every heater has reached the Overview.
    names = all_in()
    window = wait(x_window)
    time.sleep(1)  # the window takes the size its contents ask for
    smallest = minimum_size(window)
    lines.append("minimum size: " + ("fits" if smallest is not None and
                                     smallest[0] <= screen_width and
                                     smallest[1] <= screen_height
                                     else "%s" % (smallest,)))
    x, y, width, height = window_size(window)
    lines.append("window: " + ("fits" if x >= 0 and y >= 0 and x + width <= screen_width and
                               y + height <= screen_height
                               else "%dx%d at %d,%d" % (width, height, x, y)))

    main = tab_list("Overview")
    if part == "orders":
        overview = [name for name in names if name in rooms]
        lines.append("overview order: " + ("address" if overview == rooms else str(overview)))
        monitor = scrolled_order(show(main, "Monitor"))
        lines.append("monitor order: " +
                     ("the overview's" if monitor == overview else str(monitor)))
        graphs = tab_names(show(main, "Graphs"))
        lines.append("graphs order: " + ("the overview's" if graphs == overview else str(graphs)))
        next_start(overview)
    elif part == "large-text":
        check_page("Graphs", show(main, "Graphs"))
        show(main, "Settings")
        side = tab_list("General")
        for name in ("General", "E-Mail", "Database", "Control"):
            check_page(name, show(side, name))
        close_on("Control")
    else:
        check_monitor(show(main, "Monitor"))
        check_page("Monitor", show(main, "Monitor"))
        check_page("Graphs", show(main, "Graphs"))
        show(main, "Settings")
        side = tab_list("General")
        for name in ("General", "E-Mail", "Database", "Control", "Presets"):
            check_page(name, show(side, name))

        # The Overview: after End the focused last row is drawn on the screen.
        page = show(main, "Overview")
        tree = wait(program.tree)
        table = tree.queryTable()
        last = table.getAccessibleAt(table.nRows - 1, 0)
        # A grab while the page is still being shown can be lost, and End then goes elsewhere:
        # the grab and the key are given again, a few times.
        for _ in range(5):
            tree.queryComponent().grabFocus()
            subprocess.run(["xdotool", "key", "End"])
            try:
                wait(lambda: on_screen(last), 20)
                lines.append("overview last row: on screen")
                break
            except RuntimeError:
                pass
        else:
            box = extents(last)
            lines.append("overview last row: at %d,%d" % (box.x, box.y))

        # A thermostat's schedule page, opened from the toolbar.
        program.select(names.index(heaters[-1]))
        before = main.childCount
        program.press("Configure device")
        wait(lambda: main.childCount > before)
        tab = main.getChildAtIndex(main.childCount - 1)
        check_page("schedule page", show(main, tab.name))
        close_on("General")
