# Every call fails after tracing what it got.
import elv_max_cube


def controller(previous):
    elv_max_cube.trace("raising got " + repr(previous))
    raise RuntimeError("every call")
