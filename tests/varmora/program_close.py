# Closes the program's window under a window manager (openbox, which reparents the window
# into a frame of its own, as a desktop's does) with a page shown and the pointer resting on
# one of its controls, whose tooltip shows, once per page named. Each close asks every window
# of the program to close (WM_DELETE_WINDOW), as a tool that closes a program's windows by its
# process does: the tooltip's window gets the request as well. What the program logs
# meanwhile comes with its other records. Prints one marked line per page.
#
# Usage: program_close.py PROGRAM FOLDER SIMULATOR NETWORK PAGE...
import os, subprocess, sys, time
import pyatspi
from atspi_program import (ONE_HEATER, Program, matches, reported, send_delete_window, show,
                           showing, wait, window_manager, x_windows)

program_path, folder, simulator, network = sys.argv[1:5]
pages = sys.argv[5:]


def tab_list(program, first):
    return wait(lambda: [n for n in matches(program.application(), [pyatspi.ROLE_PAGE_TAB_LIST])
                         if n.childCount > 0 and n.getChildAtIndex(0).name == first])[0]


def windows(program, name="", visible=False):
    """The X windows of the program whose names match `name` (all of them, for none); only
    those on the screen, with `visible`; once there is one (the main window is)."""
    return x_windows(program.child.pid, name, visible)


def tooltip_shown(program):
    """Whether a tooltip is on the screen: a window of the program beside its main window."""
    return bool(set(windows(program, visible=True)) - set(windows(program, "^Varmora [0-9]")))


def rest_pointer_on_a_tip(program, page):
    """Moves the pointer onto a control of `page` that has a tooltip, until a tooltip shows."""
    tipped = wait(lambda: [n for n in matches(page, [], [pyatspi.STATE_SHOWING])
                           if n.description and n.queryComponent().getExtents(
                               pyatspi.DESKTOP_COORDS).width > 4])

    def shows():
        box = tipped[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        # Off and back onto the control: the pointer's motion starts the tooltip's timer.
        for dx in (1, 0):
            subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2 + dx),
                            str(box.y + box.height // 2)])
        return wait(lambda: tooltip_shown(program), 3)
    wait(shows)


lines = []
with window_manager(folder):
    for number, name in enumerate(pages, 1):
        program = Program(program_path, os.path.join(folder, str(number)), simulator, network,
                          ONE_HEATER)
        with reported(program, "close| ", lines):
            program.tree()
            page = show(tab_list(program, "Overview"), name if name in (
                "Overview", "Trace", "Monitor", "Graphs") else "Settings")
            if name not in ("Overview", "Trace", "Monitor", "Graphs"):
                page = show(tab_list(program, "General"), name)
            rest_pointer_on_a_tip(program, page)
            send_delete_window(windows(program))
            try:
                status = program.child.wait(timeout=60)
            except subprocess.TimeoutExpired:
                status = None
            lines.append("closed on %s: %s" % (name, "exit 0" if status == 0 else status))
        lines = []
