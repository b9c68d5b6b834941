# A script without a controller.
answer = 42
