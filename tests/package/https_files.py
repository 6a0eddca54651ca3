#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 with the given certificate: the loopback update host of the
clean-root test and the Windows installer test. A file that is missing answers 404; a folder's "204" file makes its requests answer 204;
while a folder's "hold" file exists (up to 10 minutes), its requests wait.
usage: https_files.py FOLDER PORT CERT KEY   (port 0: a free one; "serving PORT" once it listens)
"""
import http.server
import os
import ssl
import sys
import time

folder, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_GET(self):
        path = self.translate_path(self.path)
        hold = os.path.join(os.path.dirname(path), "hold")
        deadline = time.monotonic() + 600
        while os.path.exists(hold) and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(os.path.join(os.path.dirname(path), "204")):
            self.send_response(204)
            self.end_headers()
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("serving", server.server_address[1], flush=True)
server.serve_forever()
