# A call that never returns by itself.
import elv_max_cube


def controller(previous):
    elv_max_cube.trace("looping")
    while True:
        pass
