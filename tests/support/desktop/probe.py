#!/usr/bin/python3
# Asks the program's test probe (program/TestProbe.h) for one snapshot and checks it; exit 0 when it holds.
#   probe.py SOCKET text TEXT       a visible widget shows exactly TEXT
#   probe.py SOCKET contains TEXT   a visible widget's text contains TEXT
#   probe.py SOCKET object NAME     a visible widget has the object name NAME
#   probe.py SOCKET dump            prints the snapshot
import json, socket, sys

path, what = sys.argv[1], sys.argv[2]
try:
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    snapshot = json.loads(data.decode())
except (OSError, ValueError):
    sys.exit(2)
if what == "dump":
    json.dump(snapshot, sys.stdout, indent=1)
    sys.exit(0)
want = sys.argv[3]
for window in snapshot.get("windows", []):
    for widget in window.get("widgets", []):
        text = widget.get("text") or ""
        if (what == "text" and text == want) or (what == "contains" and want in text) or \
           (what == "object" and widget.get("objectName") == want):
            sys.exit(0)
sys.exit(1)
