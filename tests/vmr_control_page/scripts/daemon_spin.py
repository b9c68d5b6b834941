# A daemon thread of the script's own that calls the module without pause, also while the
# interpreter finalizes.
import threading

import elv_max_cube


def _spin():
    while True:
        elv_max_cube.get_cubes_list()


threading.Thread(target=_spin, daemon=True).start()


def controller(previous):
    elv_max_cube.trace("spinning")
