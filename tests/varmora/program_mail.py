# Mails from the program as a user gets them, against a simulated cube with a device whose
# battery is low and an aiosmtpd server on loopback: the E-Mail tab's Test button, pressed
# through the accessibility bus, ends in the success box and a test mail; checking Enable
# mails the low-battery report. Prints one marked line per step.
#
# Usage: program_mail.py PROGRAM FOLDER SIMULATOR HOST
import email, email.policy, os, subprocess, sys, time
import pyatspi
from atspi_program import CUBE, Program, find_all, showing, wait

here = os.path.dirname(os.path.abspath(__file__))
folder = sys.argv[2]
outbox = os.path.join(folder, "outbox")
os.makedirs(outbox, exist_ok=True)
# The mail server picks its port and says which: "READY <port>".
server = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "..", "smtp", "smtp_peer.py"),
                           "0", outbox, "plain+noauth"], stdout=subprocess.PIPE)
port = int(server.stdout.readline().split()[1])

scenario = {
    "cube": CUBE,
    "rooms": [{"id": 1, "name": "Living room", "master": "0A0001"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Window heater", "room": 1,
                 "status": {"mode": "automatic", "set": 21.0, "temperature": 20.5,
                            "valve": 35, "battery_low": True}}]}
settings = {"enable-e-mail": "off", "from-address": "Varmora <home@mail.test>",
            "to-address": "bob@mail.test", "smtp-server": "127.0.0.1", "smtp-port": str(port),
            "smtp-security": "0", "smtp-authentication": "0",
            # A window tall enough to show the whole page.
            "width": "900", "height": "800"}
program = Program(*sys.argv[1:5], scenario, settings)


def select_tab(name):
    tab = wait(lambda: [t for t in find_all(program.application(), lambda n:
                                            n.getRoleName() == "page tab" and n.name == name)])[0]
    tabs = tab.parent
    tabs.querySelection().selectChild(tab.getIndexInParent())


def dismiss_log_window():
    """GTK's own warnings about a message box open the program's log window, which waits for
    an answer; the warnings are another test's business, so it is let go on here."""
    for window in find_all(program.application(), lambda n: n.getRoleName() == "dialog" and
                           n.name == "Trace" and showing(n)):
        for button in find_all(window, lambda n: n.getRoleName() == "push button" and
                               n.name.replace("_", "") == "Close"):
            button.queryAction().doAction(0)
            break


def mail(n):
    name = os.path.join(outbox, "mail%d.eml" % n)
    wait(lambda: os.path.exists(name) and os.path.getsize(name) > 0)
    time.sleep(0.2)
    with open(name, "rb") as raw:
        return email.message_from_bytes(raw.read(), policy=email.policy.default)


lines = []
try:
    wait(lambda: "Window heater" in program.names())
    select_tab("Settings")
    select_tab("E-Mail")
    program.press("Send a test E-Mail")
    dialog = program.dialog()
    texts = [t.queryText().getText(0, -1) for t in find_all(dialog, lambda n:
                                                            n.getRoleName() == "text")]
    lines.append("box: %s: %s" % (dialog.name, " ".join(texts)))
    for button in find_all(dialog, lambda n: n.getRoleName() == "push button"):
        button.queryAction().doAction(0)
    wait(lambda: (dismiss_log_window(), not find_all(
        program.application(), lambda n: n.getRoleName() == "dialog" and showing(n)))[1])
    test = mail(0)
    lines.append("test mail: %s | %s" % (test["Subject"], test.get_body().get_content().strip()))
    enable = wait(lambda: [b for b in find_all(program.application(), lambda n:
                                               n.getRoleName() == "check box" and
                                               n.name == "Enable" and showing(n))])[0]
    enable.queryAction().doAction(0)
    report = mail(1)
    lines.append("report: " + report["Subject"])
    for line in report.get_body().get_content().splitlines():
        lines.append("report: " + line)
except Exception as error:
    lines.append("error: %s after %s" % (error, lines[-1:] or "the start"))
finally:
    program.close()
    server.terminate()
    server.wait()
for line in lines:
    print("mail| " + line)
