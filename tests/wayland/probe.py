#!/usr/bin/python3
"""Prints what the program's test probe (QUORVELLE_TEST_PROBE) shows: one line per visible window,
"WINDOW <title>", then one per widget that shows a text, "TEXT <text>" (new lines as spaces).
Exit status 1 when the probe does not answer."""
import json
import socket
import sys

try:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(sys.argv[1])
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    snapshot = json.loads(data)
except (OSError, ValueError):
    sys.exit(1)
for window in snapshot.get("windows", []):
    print("WINDOW", window.get("title", ""))
    for widget in window.get("widgets", []):
        text = (widget.get("text") or "").replace("\n", " ")
        if text:
            print("TEXT", text)
