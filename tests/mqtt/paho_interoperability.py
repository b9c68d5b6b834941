"""Runs Eclipse Paho's MQTT 3.1.1 interoperability suite (client_test.py in the current folder)
against the broker at 127.0.0.1 on the port given as the argument, which the system picked.
The suite reads its server from the command line, and then unittest.main() reads the same
command line, where it knows neither option: unittest gets the program name alone."""
import os
import runpy
import sys
import unittest

run_tests = unittest.main
unittest.main = lambda: run_tests(argv=sys.argv[:1])
sys.path.insert(0, os.getcwd())  # the suite's own modules, as when it runs as a program
sys.argv = ["client_test.py", "--hostname=127.0.0.1", "--port=" + sys.argv[1]]
runpy.run_path("client_test.py", run_name="__main__")
