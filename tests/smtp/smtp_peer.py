#!/usr/bin/python3
"""An aiosmtpd server on loopback for the SMTP client tests.

usage: smtp_peer.py PORT OUTDIR MODE [CERT KEY]
MODE: plain, starttls or implicit; with "+noauth" no AUTH is offered, with "+cleartext" AUTH
is offered without TLS too. AUTH PLAIN and LOGIN are aiosmtpd's own; CRAM-MD5 (RFC 2195) and
DIGEST-MD5 (RFC 2831, with rspauth) are written here. The user bob has the password secret.
Every mail received is written to OUTDIR/mailN.txt (what python's email parser finds) and
OUTDIR/mailN.eml (the content as received). Prints "READY <port>" when it listens; with PORT 0
on a free port it picks, and picks again when another program took that one first.
"""
import base64, errno, email, email.header, email.policy, email.utils, hashlib, hmac, os, ssl, sys
import socket, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, MISSING

PASSWORDS = {b'bob': b'secret'}
port, out, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and PASSWORDS.get(auth_data.login) == auth_data.password
    return AuthResult(success=ok, auth_data=auth_data.login if ok else None)


def H(data):
    return hashlib.md5(data).digest()


def HEX(data):
    return hashlib.md5(data).hexdigest().encode()


def directives(text):
    result, at = {}, 0
    while at < len(text):
        eq = text.index('=', at)
        key = text[at:eq].strip()
        at = eq + 1
        if text[at] == '"':
            end = text.index('"', at + 1)
            value, at = text[at + 1:end], end + 1
        else:
            end = text.find(',', at)
            end = len(text) if end < 0 else end
            value, at = text[at:end], end
        result[key] = value
        at = text.find(',', at)
        at = len(text) if at < 0 else at + 1
    return result


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith('refuse'):
            return '550 5.1.1 No such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'

    async def handle_DATA(self, server, session, envelope):
        n = Handler.count
        Handler.count += 1
        raw = envelope.original_content
        raw_path = os.path.join(out, 'mail%d.eml' % n)
        with open(raw_path + '.part', 'wb') as f:
            f.write(raw)
        os.replace(raw_path + '.part', raw_path)
        message = email.message_from_bytes(raw, policy=email.policy.default)
        lines = ['from=' + envelope.mail_from, 'rcpt=' + ','.join(envelope.rcpt_tos),
                 'tls=%d' % (session.ssl is not None),
                 'login=' + (session.auth_data.decode() if isinstance(session.auth_data, bytes) else ''),
                 'subject=' + str(email.header.make_header(email.header.decode_header(message['Subject']))),
                 'to=' + str(message['To']), 'cc=' + str(message['Cc']),
                 'bcc_header=%d' % ('Bcc' in message)]
        date = email.utils.parsedate_to_datetime(message['Date'])
        lines.append('date_ok=%d' % (abs(date.timestamp() - time.time()) < 86400))
        if message.is_multipart():
            for part in message.iter_parts():
                payload = part.get_payload(decode=True)
                lines.append('part=%s|%s|%r' % (part.get_content_type(),
                                                part.get('Content-Description', ''), payload))
                lines.append('charset=%s' % part.get_content_charset())
        else:
            lines.append('body=%r' % message.get_payload(decode=True))
        # Readers wait for a mail's files to appear: each appears whole.
        path = os.path.join(out, 'mail%d.txt' % n)
        with open(path + '.part', 'w') as f:
            f.write('\n'.join(lines) + '\n')
        os.replace(path + '.part', path)
        return '250 2.0.0 Ok: queued'

    async def auth_CRAM__MD5(self, server, args):
        challenge = b'<1896.697170952@mail.test>'
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        user, digest = answer.split(b' ', 1)
        expected = hmac.new(PASSWORDS.get(user, b'\0'), challenge, hashlib.md5).hexdigest().encode()
        return AuthResult(success=hmac.compare_digest(digest, expected), auth_data=user)

    async def auth_DIGEST__MD5(self, server, args):
        nonce = 'OA6MG9tEQGm2hh'
        answer = await server.challenge_auth(
            'realm="mail.test",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % nonce)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        d = directives(answer.decode())
        user, cnonce, uri = d['username'].encode(), d['cnonce'].encode(), d['digest-uri'].encode()
        if uri != b'smtp/127.0.0.1' or d.get('realm') != 'mail.test' or d.get('nonce') != nonce:
            return AuthResult(success=False)
        a1 = H(user + b':mail.test:' + PASSWORDS.get(user, b'\0')) + b':' + nonce.encode() + b':' + cnonce
        prefix = HEX(a1) + b':' + nonce.encode() + b':' + d['nc'].encode() + b':' + cnonce + b':auth:'
        if d['response'].encode() != HEX(prefix + HEX(b'AUTHENTICATE:' + uri)):
            return AuthResult(success=False)
        final = await server.challenge_auth(b'rspauth=' + HEX(prefix + HEX(b':' + uri)))
        if final is MISSING or final != b'':
            return AuthResult(success=False, handled=final is MISSING)
        return AuthResult(success=True, auth_data=user)


base = mode.split('+')[0]
context = None
if base != 'plain':
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
kwargs = dict(authenticator=authenticator, auth_require_tls='+cleartext' not in mode)
if '+noauth' in mode:
    kwargs['auth_exclude_mechanism'] = ['PLAIN', 'LOGIN', 'CRAM-MD5', 'DIGEST-MD5']
if base == 'starttls':
    kwargs['tls_context'] = context


def started(port):
    """The controller listening on `port`, or on a free one when it is 0."""
    for _ in range(10):
        controller = Controller(Handler(), hostname='127.0.0.1', port=port or free_port(),
                                ssl_context=context if base == 'implicit' else None,
                                server_hostname='localhost', **kwargs)
        try:
            controller.start()
            return controller
        except OSError as error:
            if port or error.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError('no free port')


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


controller = started(port)
print('READY %d' % controller.port, flush=True)
try:
    time.sleep(60)
finally:
    controller.stop()
