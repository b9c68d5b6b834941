# A call that swallows the abort and then sleeps beyond the stop's patience.
import time

import elv_max_cube


def controller(previous):
    elv_max_cube.trace("swallowing")
    try:
        while True:
            pass
    except SystemError:
        time.sleep(3)
