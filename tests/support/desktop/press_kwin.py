#!/usr/bin/python3
# Presses key chords on KWin through its fake-input Wayland protocol (KWin must run with
# KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Keys are Linux evdev codes: press_kwin.py PROTOCOLS 56+20 is Alt+T.
# PROTOCOLS is a folder with the Python module pywayland's scanner made from fake-input.xml.
import sys
sys.path.insert(0, sys.argv[1])
from pywayland.client import Display
from fake_input import OrgKdeKwinFakeInput

display = Display()
display.connect()
registry = display.get_registry()
found = {}
registry.dispatcher["global"] = lambda reg, name, interface, version: found.__setitem__(interface, (name, version))
display.roundtrip()
if "org_kde_kwin_fake_input" not in found:
    print("KWin offers no org_kde_kwin_fake_input", file=sys.stderr)
    sys.exit(3)
name, version = found["org_kde_kwin_fake_input"]
fake = registry.bind(name, OrgKdeKwinFakeInput, min(version, 5))
fake.authenticate("quorvelle tests", "press the program's shortcuts")
display.roundtrip()
for chord in sys.argv[2:]:
    codes = [int(code) for code in chord.split("+")]
    for code in codes:
        fake.keyboard_key(code, 1)
        display.roundtrip()
    for code in reversed(codes):
        fake.keyboard_key(code, 0)
        display.roundtrip()
display.disconnect()
