#!/usr/bin/python3
"""A small HTTPS file server on loopback for tests, with a test certificate
authority of its own: the stand-in for download mirrors and uv's release page.

    https_server.py --root DIR --certs DIR [--log FILE] [--port N] [--name HOST]...

On start it makes (once per --certs folder) a test CA ("ca.pem") and a
certificate for 127.0.0.1, localhost and each --name signed by it (a --name
lets it stand in for a real host reached through a proxy's tunnel), then
serves the files
under --root over HTTPS and prints "PORT <n>" on a line of its own. Clients
trust the test CA alone (curl's CAINFO, SSL_CERT_FILE).

A file may carry a sidecar "<file>.fake.json" that changes how it is served:
    {"status": 404}              answer with this status (and no body)
    {"status": 302, "location": "https://..."}   a redirect
    {"cut": N}                   declare the whole length, send N bytes, close
    {"stall": N}                 send N bytes, then send nothing (until closed)
    {"chunked": true}            no declared length, chunked transfer coding
    {"no_length": true}          no declared length, the body ends at close
    {"chunk": N, "delay_ms": M}  write N bytes at a time, M ms apart
A path with no file answers 404. Each request is appended to --log as
"GET <path>".
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def make_certs(folder, names=()):
    ca = os.path.join(folder, "ca.pem")
    if os.path.exists(ca):
        return
    os.makedirs(folder, exist_ok=True)
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-subj", "/CN=Lumora test CA", "-keyout", "ca.key", "-out", "ca.tmp.pem",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        alt = ",".join(["IP:127.0.0.1", "DNS:localhost"] + ["DNS:" + name for name in names])
        ext.write("subjectAltName=" + alt + "\n"
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.tmp.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.pem")
    os.rename(os.path.join(folder, "ca.tmp.pem"), ca)  # last: its presence means complete


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if self.server.log:
            with open(self.server.log, "a") as log:
                log.write("GET %s\n" % path)
        parts = [p for p in path.split("/") if p]
        if any(p == ".." for p in parts):
            return self.answer(404)
        file = os.path.join(self.server.root, *parts)
        rules = {}
        if os.path.exists(file + ".fake.json"):
            with open(file + ".fake.json") as sidecar:
                rules = json.load(sidecar)
        status = rules.get("status", 200)
        if status != 200 or not os.path.isfile(file):
            return self.answer(status if status != 200 else 404, rules.get("location"))
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        chunked = rules.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif rules.get("no_length"):
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        limit = len(body)
        for key in ("cut", "stall"):
            if key in rules:
                limit = min(limit, rules[key])
        step = rules.get("chunk", 16384)
        delay = rules.get("delay_ms", 0) / 1000.0
        sent = 0
        try:
            while sent < limit:
                piece = body[sent:min(limit, sent + step)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                self.wfile.flush()
                sent += len(piece)
                if delay:
                    time.sleep(delay)
            if "stall" in rules:
                while True:
                    time.sleep(1)
            if "cut" in rules:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            if rules.get("no_length"):
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def answer(self, status, location=None):
        body = b"" if location else b"not here\n"
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--name", action="append", default=[])
    args = parser.parse_args()
    make_certs(args.certs, args.name)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.log = args.log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends when the test closes our standard input (or kills us).
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
