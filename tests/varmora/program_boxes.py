# The program's message boxes as a screen reader meets them, through the accessibility bus:
# the "Reboot cube" question and the box that refuses a GnuTLS trace without a file (ticked
# on the Settings page with its file field empty, as it is by default) are named by their
# titles, with their texts as descriptions, and the text of the box has a name. Also reads
# whether the refused switch is left off, and the value the program stores for it. Prints one
# marked line per finding.
#
# Usage: program_boxes.py PROGRAM FOLDER SIMULATOR HOST
import os, sys
import pyatspi
from atspi_program import ONE_HEATER, Program, find_all, reported, showing, wait

scenario = ONE_HEATER
program = Program(*sys.argv[1:5], scenario)
folder = sys.argv[2]
lines = []


def box(title):
    """The shown dialog whose accessible name is `title`, read: its name, its description,
    and the names of its texts (text views or labels), as "title: ..." lines."""
    dialog = wait(lambda: [d for d in find_all(program.application(), lambda n:
                                               n.getRoleName() in ("dialog", "alert") and
                                               showing(n))])[0]
    lines.append("%s: name %s" % (title, dialog.name))
    lines.append("%s: description %s" % (title, dialog.description))
    texts = find_all(dialog, lambda n: n.getRoleName() in ("text", "label") and showing(n))
    # The text as shown is named by (a part of) the text, not only the buttons' labels.
    lines.append("%s: text named %s" % (title, any(len(n.name) > 8 and n.name in dialog.description
                                                  for n in texts)))
    return dialog


def press(dialog, name):
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button"):
        if button.name.replace("_", "") == name:
            button.queryAction().doAction(0)
            return


def tab(first, name):
    tabs = wait(lambda: [n for n in find_all(program.application(), lambda n:
                                             n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
                         if n.childCount > 0 and n.getChildAtIndex(0).name == first])[0]
    for index in range(tabs.childCount):
        if tabs.getChildAtIndex(index).name == name:
            tabs.querySelection().selectChild(index)
            page = tabs.getChildAtIndex(index)
            wait(lambda: page.childCount > 0 and showing(page.getChildAtIndex(0)))
            return page
    raise RuntimeError("no tab " + name)


def stored(key):
    try:
        with open(os.path.join(folder, "config", "varmora", "settings")) as settings:
            for line in settings:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] == key:
                    return fields[2]
    except OSError:
        pass
    return None


with reported(program, "boxes| ", lines):
    wait(lambda: "Window heater" in program.names())
    program.select(0)
    program.press("Reboot the cube")
    press(box("reboot"), "Cancel")
    program.no_dialog()

    tab("Overview", "Settings")
    general = tab("General", "General")
    switch = wait(lambda: [n for n in find_all(general, lambda n: n.getRoleName() == "check box"
                                               and n.name == "Enable GNUTLS trace")])[0]
    switch.queryAction().doAction(0)
    press(box("trace"), "OK")
    program.no_dialog()
    lines.append("switch: " + ("on" if switch.getState().contains(pyatspi.STATE_CHECKED)
                               else "off"))
    # The settings are written every 2 s.
    lines.append("stored: %s" % wait(lambda: stored("gnutls-trace"), 20))
