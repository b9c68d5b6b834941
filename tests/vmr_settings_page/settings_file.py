# A reader and a writer of the program's settings file, written from the format's
# description: "read FILE" prints the settings as JSON pairs in file order (a line whose
# value is malformed gives ["!error", key]); "write FILE" writes the JSON pairs read from
# standard input as a settings file.
import json
import sys


def unquote(text):
    if not text.startswith('"'):
        return None
    body = []
    i = 1
    while i < len(text):
        c = text[i]
        if c == '"':
            if i + 1 < len(text) and text[i + 1] == '"':
                body.append('"')
                i += 2
                continue
            return ''.join(body)
        body.append(c)
        i += 1
    return None


def read(name):
    pairs = []
    with open(name, 'rb') as f:
        for raw in f.read().decode('utf-8').split('\n'):
            line = raw.lstrip(' ')
            if line.startswith('--') or '=' not in line:
                continue
            key, rest = line.split('=', 1)
            value = unquote(rest)
            pairs.append([key, value] if value is not None else ['!error', key])
    print(json.dumps(pairs))


def write(name):
    pairs = json.load(sys.stdin)
    with open(name, 'w', encoding='utf-8') as f:
        f.write('-' * 29 + ' Created 2026-01-01 00:00:00  ' + '-' * 29 + '\n')
        f.write('-- The file contains settings that are different from the defaults.\n')
        for key, value in pairs:
            f.write(key + '="' + value.replace('"', '""') + '"\r\n')


if __name__ == '__main__':
    {'read': read, 'write': write}[sys.argv[1]](sys.argv[2])
