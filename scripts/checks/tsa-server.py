#!/usr/bin/env python3
"""An RFC 3161 time-stamping authority for the checks, on the loopback
address: each POSTed TimeStampReq is answered by `openssl ts -reply`,
signed with the TSA's certificate and key. It prints the port it listens
on, a line of its own, and serves until it is ended.

    tsa-server.py CONFIG CERT KEY

CONFIG is the openssl configuration of its tsa section (policy, digests).
"""
import http.server
import subprocess
import sys
import tempfile
from pathlib import Path


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: tsa-server.py CONFIG CERT KEY")
    config, cert, key = argv

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            with tempfile.TemporaryDirectory() as work:
                Path(work, "query").write_bytes(query)
                reply = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-signer", cert, "-inkey", key,
                     "-queryfile", f"{work}/query", "-out", f"{work}/reply"],
                    capture_output=True,
                )
                if reply.returncode != 0:
                    sys.stderr.write(reply.stderr.decode(errors="replace"))
                    self.send_error(500, "openssl ts could not answer")
                    return
                body = Path(work, "reply").read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
