# Each call traces what it got and returns the next number: 1, 2, 3, ...
import elv_max_cube


def controller(previous):
    elv_max_cube.trace("counting got " + repr(previous))
    return 1 if previous is None else previous + 1
