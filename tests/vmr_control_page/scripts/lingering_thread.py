# A thread of the script's own, not a daemon, that runs until the file named by
# VARMORA_TEST_RELEASE exists.
import os
import threading
import time

import elv_max_cube

_release = os.environ["VARMORA_TEST_RELEASE"]


def _linger():
    while not os.path.exists(_release):
        time.sleep(0.05)


threading.Thread(target=_linger, name="lingerer").start()


def controller(previous):
    elv_max_cube.trace("lingering")
