"""An SMTP server on 127.0.0.1 for the mail tests: STARTTLS or TLS from the
first byte, one user, each mail saved as a file. Prints its port, then runs
until stdin closes."""
import socket
import ssl
import sys
from pathlib import Path

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

mode, cert, key, user, password, folder = sys.argv[1:7]


class Save:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Save.count += 1
        body = b"RCPT: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n" + envelope.original_content
        Path(folder, f"mail{Save.count}.eml").write_bytes(body)
        return "250 OK"


def check(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
common = dict(hostname="127.0.0.1", port=port, authenticator=check, auth_require_tls=True)
if mode == "tls":
    controller = Controller(Save(), ssl_context=context, **common)
else:
    controller = Controller(Save(), tls_context=context, require_starttls=True, **common)
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
