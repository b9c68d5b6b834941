# Walks the program's pages as a screen reader user does, through the accessibility bus:
# each tab of the main notebook and of the settings notebook, a thermostat's schedule page
# (opened from the toolbar), the rename and gateway address dialogs and a file chooser. On
# each it looks for controls that take the keyboard focus but have no name to say. Prints
# "page: <tab>" for every page it walked, "unnamed: <page>: <role> ..." for every control
# without a name, "named: ..." for a few sample controls with the names they have,
# "no mnemonic: <page>: <role> <name>" for every control of a settings page that a label
# names but no Alt key reaches, "shared key: <page>: <key>: <controls>" for every Alt key
# that reaches several controls of what the page's window shows, "extents walked" once every
# object was asked where it is (first, before any page is shown; again before and after the
# reconnection), and "tab list: <name>" for every tab strip.
#
# Usage: program_access.py PROGRAM FOLDER SIMULATOR HOST
import sys
import pyatspi
from atspi_program import ONE_HEATER, Program, alt_key, find_all, reported, review, showing, wait

scenario = ONE_HEATER
program = Program(*sys.argv[1:5], scenario)
lines = []


def describe(node):
    parent = node.parent
    where = "%s '%s'" % (parent.getRoleName(), parent.name) if parent is not None else ""
    return "%s tip '%s' in %s" % (node.getRoleName(), node.description, where)


def unnamed(root):
    """The showing controls below `root` that take the focus and have no name."""
    def wanted(node):
        state = node.getState()
        # Visible, not only showing: a control scrolled out of view is still there.
        return (state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_VISIBLE)
                and node.getRole() not in (pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_PAGE_TAB,
                                           pyatspi.ROLE_LABEL)
                and not (node.name or "").strip())
    return find_all(root, wanted)


# A few controls per page and the names they must have: from the label beside them, from
# the tooltip, from the page, or given by the program.
SAMPLES = {("General", "text", "Cube address"), ("General", "check box", "Enable LAN discovery"),
           ("E-Mail", "password text", "Password"), ("Overview", "tree table", "Overview"),
           ("Monitor", "spin button", "The refresh period"), ("Presets", "text", "Button name 1"),
           ("0A0001 Window heater", "table", "Mo"), ("0A0001 Window heater", "text", "Comfort"),
           ("rename dialog", "text", "Rename radiator thermostat 0A0001")}
said = set()

# The settings pages whose labelled controls each have a mnemonic (Alt and a letter). The
# General page's rows are built elsewhere.
MNEMONIC_PAGES = ("E-Mail", "Database", "Control")


def without_mnemonic(root):
    """The showing controls below `root` named by a label (or their own text) that no Alt
    key reaches."""
    def wanted(node):
        state = node.getState()
        if not (state.contains(pyatspi.STATE_FOCUSABLE) and state.contains(pyatspi.STATE_SHOWING)):
            return False
        labelled = any(relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       for relation in node.getRelationSet())
        own_text = node.getRole() == pyatspi.ROLE_CHECK_BOX and node.name == "Enable"
        return (labelled or own_text) and not alt_key(node)
    return find_all(root, wanted)


def shown_keys(node, found, depth=0):
    """Adds the Alt keys of the controls below `node` that GTK counts for them to `found`,
    by key: those that are drawn, whether scrolled into view or not; the pages of a
    notebook other than its current one are not drawn."""
    try:
        state = node.getState()
        if depth > 40 or not state.contains(pyatspi.STATE_VISIBLE):
            return
        if node.getRole() == pyatspi.ROLE_PAGE_TAB and not state.contains(pyatspi.STATE_SELECTED):
            return
        key = alt_key(node)
        if key:
            found.setdefault(key.lower(), []).append("%s %s" % (node.getRoleName(), node.name))
        if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE):
            return
        for index in range(node.childCount):
            shown_keys(node.getChildAtIndex(index), found, depth + 1)
    except Exception:
        pass


def shared_keys(root):
    """The Alt keys that reach more than one control of what the window of `root` shows:
    GTK then only moves the focus between them."""
    window = root
    while window.parent is not None and window.parent.getRole() != pyatspi.ROLE_APPLICATION:
        window = window.parent
    found = {}
    shown_keys(window, found)
    return sorted("%s: %s" % (key, " | ".join(sorted(names)))
                  for key, names in found.items() if len(names) > 1)


def walk(page, root):
    lines.append("page: " + page)
    for text in shared_keys(root):
        lines.append("shared key: %s: %s" % (page, text))
    for node in unnamed(root):
        lines.append("unnamed: %s: %s" % (page, describe(node)))
    if page in MNEMONIC_PAGES:
        for node in without_mnemonic(root):
            lines.append("no mnemonic: %s: %s %s" % (page, node.getRoleName(), node.name))
    # The bus lists a grid's children in no fixed order: the samples are sorted.
    found = []
    for node in find_all(root, lambda n: (page, n.getRoleName(), n.name) in SAMPLES):
        if (page, node.name) not in said:
            said.add((page, node.name))
            found.append("named: %s: %s: %s" % (page, node.getRoleName(), node.name))
    lines.extend(sorted(found))


def dialog_walk(name, tip, cancel="Cancel"):
    """Opens a dialog with the button `tip`, walks it and cancels it."""
    program.press(tip)
    dialog = wait(lambda: find_all(program.application(), lambda n: n.getRole() in (
        pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER) and showing(n)))[0]
    walk(name, dialog)
    press_named(dialog, cancel)
    program.no_dialog()


def press_named(dialog, name):
    """Presses the button `name` of `dialog` once the bus lists it."""
    wait(lambda: [b for b in find_all(dialog, lambda n: n.getRoleName() == "push button")
                  if b.name.replace("_", "") == name])[0].queryAction().doAction(0)


def tab_list(first):
    """The notebook whose tabs begin with `first`."""
    return wait(lambda: [n for n in find_all(program.application(), lambda n:
                                             n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
                         if n.childCount > 0 and n.getChildAtIndex(0).name == first])[0]


def visit(tabs, name):
    """Selects the tab `name` and walks the page it shows."""
    names = wait(lambda: [tabs.getChildAtIndex(i).name for i in range(tabs.childCount)])
    for index, tab_name in enumerate(names):
        if tab_name == name:
            tabs.querySelection().selectChild(index)
            tab = wait(lambda: [tabs.getChildAtIndex(index)])[0]
            wait(lambda: tab.getState().contains(pyatspi.STATE_SELECTED))
            # The page is the tab's child in the accessibility tree.
            wait(lambda: tab.childCount > 0 and showing(tab.getChildAtIndex(0)))
            walk(name, tab)
            return
    lines.append("no tab: " + name)


with reported(program, "access| ", lines):
    wait(lambda: "Window heater" in program.names())
    # A review of where every object is, the pages never shown included: nothing is logged.
    if review(program.application()) > 0:
        lines.append("extents walked")
    main = tab_list("Overview")
    visit(main, "Overview")
    program.select(0)
    dialog_walk("address dialog", "Manually specify the address of a MAX! cube")
    visit(main, "Trace")
    # A dialog of GTK's own: the file chooser.
    dialog_walk("file chooser", "Browse for a trace file to write to")
    for name in ("Monitor", "Graphs"):
        visit(main, name)
    visit(main, "Settings")
    side = tab_list("General")
    for name in ("General", "E-Mail", "Database", "Control", "Presets"):
        visit(side, name)
    visit(main, "Overview")
    # The thermostat's schedule page, opened from the toolbar as a tab of its own.
    row = program.row("Window heater")
    program.select(row)
    before = main.childCount
    program.press("Configure device")
    wait(lambda: main.childCount > before)
    # The new tab's name comes a moment after the tab.
    visit(main, wait(lambda: main.getChildAtIndex(main.childCount - 1).name))
    visit(main, "Overview")
    program.select(row)
    program.press("Rename selected")
    dialog = program.dialog()
    walk("rename dialog", dialog)
    press_named(dialog, "Cancel")
    program.no_dialog()
    # The gateway's connection drops and comes back, with the accessibility tree read as
    # above: the rows it refills log nothing (the walk's own records are checked too).
    connects = lambda: sum(line == "#CONNECT" for line in program.commands())
    before = connects()
    review(program.application())  # every object has a live accessible now
    program.cube.order("drop")
    wait(lambda: connects() > before and "Window heater" in program.names())
    lines.append("reconnected")
    review(program.application())
    # Tab strips say their names before their tabs.
    lines.extend(sorted("tab list: " + node.name for node in find_all(
        program.application(), lambda n: n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)))
