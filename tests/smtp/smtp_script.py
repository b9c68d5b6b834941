#!/usr/bin/python3
"""A scripted SMTP server for one connection on loopback.

usage: smtp_script.py PORT SCRIPT LOG
SCRIPT is a python list of replies: the first is the greeting, each later one answers the
next command line. A reply is a text sent as it stands (several lines allowed), sent one
octet at a time when it starts with "~"; None closes the connection at once. After a reply
beginning with 354 the mail data up to the end-of-data line is read and logged as one entry.
LOG receives every command line and the data, one repr() per line. Prints "READY <port>"
once it listens (PORT 0: the system picks one).
"""
import ast, socket, sys, time

port, script, log = int(sys.argv[1]), ast.literal_eval(open(sys.argv[2]).read()), open(sys.argv[3], 'w')
listener = socket.create_server(('127.0.0.1', port))
print('READY %d' % listener.getsockname()[1], flush=True)
listener.settimeout(20)
connection, _ = listener.accept()
connection.settimeout(20)
pending = b''


def read_until(end):
    global pending
    while end not in pending:
        chunk = connection.recv(4096)
        if not chunk:
            raise EOFError
        pending += chunk
    at = pending.index(end) + len(end)
    text, pending = pending[:at], pending[at:]
    return text


def reply(text):
    if text.startswith('~'):
        for octet in text[1:].encode():
            connection.sendall(bytes([octet]))
            time.sleep(0.001)
    else:
        connection.sendall(text.encode())


try:
    reply(script[0])
    need_line = True
    for answer in script[1:]:
        if need_line:
            log.write(repr(read_until(b'\r\n')) + '\n')
            log.flush()
        need_line = True
        if answer is None:
            raise EOFError
        reply(answer)
        if answer.lstrip('~').startswith('354'):
            # The next entry answers the data.
            log.write(repr(read_until(b'\r\n.\r\n')) + '\n')
            log.flush()
            need_line = False
    # Wait for the client to close (or the time-out).
    while connection.recv(4096):
        pass
except (EOFError, OSError):
    pass
connection.close()
log.close()
