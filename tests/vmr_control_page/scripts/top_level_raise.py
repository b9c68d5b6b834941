# A script whose top-level code fails.
def helper():
    raise ValueError("broken at the top")


helper()
