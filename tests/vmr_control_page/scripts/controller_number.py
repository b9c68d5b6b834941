# A script whose controller is no function.
controller = 5
