#!/usr/bin/env python3
"""Evaluates an expression in the page of a running WebKitGTK program through
WebKit's remote inspector (the program runs with
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>, set by the test only).

Retries until the expression gives a truthy value or 15 s pass; prints the
last value as JSON; exit status 0 when it was truthy.

usage: page_eval.py <port> <expression>
"""
import base64
import json
import os
import re
import socket
import struct
import sys
import time
import urllib.request

PORT = int(sys.argv[1])
EXPRESSION = sys.argv[2]
DEADLINE = time.monotonic() + 15


def socket_path():
    while time.monotonic() < DEADLINE:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{PORT}/", timeout=2) as r:
                m = re.search(r"/socket/\d+/\d+/WebPage", r.read().decode("utf-8", "replace"))
                if m:
                    return m.group(0)
        except OSError:
            pass
        time.sleep(0.2)
    raise RuntimeError("no inspectable page")


class WebSocket:
    """Just enough of RFC 6455 for text messages to and from the inspector."""

    def __init__(self, path):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("the inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("no WebSocket upgrade: " + head.decode("latin-1"))

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("the inspector closed the connection")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._exact(8))[0]
            mask = self._exact(4) if b1 & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise RuntimeError("the inspector closed the connection")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


def evaluate_once(path):
    ws = WebSocket(path)
    try:
        while True:
            msg = json.loads(ws.receive())
            if msg.get("method") == "Target.targetCreated":
                inner = {"id": 1, "method": "Runtime.evaluate",
                         "params": {"expression": EXPRESSION, "returnByValue": True}}
                ws.send(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                                    "params": {"targetId": msg["params"]["targetInfo"]["targetId"],
                                               "message": json.dumps(inner)}}))
            elif msg.get("method") == "Target.dispatchMessageFromTarget":
                reply = json.loads(msg["params"]["message"])
                if reply.get("id") != 1:
                    continue
                result = reply.get("result", {})
                if result.get("wasThrown"):
                    return None
                return result.get("result", {}).get("value")
    finally:
        ws.close()


def main():
    value = None
    try:
        path = socket_path()
    except RuntimeError as e:
        print(e)
        return 1
    while time.monotonic() < DEADLINE:
        try:
            value = evaluate_once(path)
            if value:
                break
        except (OSError, RuntimeError, ValueError) as e:
            value = None
        time.sleep(0.2)
    print(json.dumps(value))
    return 0 if value else 1


sys.exit(main())
