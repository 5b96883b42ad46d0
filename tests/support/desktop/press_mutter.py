#!/usr/bin/python3
# Presses key chords on mutter (gnome-shell) through its remote-desktop D-Bus API, on the session bus: one
# chord per line read from standard input, until it ends. Keys are Linux evdev codes: "56+30" is Alt+A.
# One remote-desktop session serves every chord: the headless seat makes its keyboard with the session's
# first event, which can arrive late or lose a modifier, so a lone Shift goes first, and a caller that waits
# for a state presses again until it holds.
import sys
import time
import dbus

bus = dbus.SessionBus()
desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                         "org.gnome.Mutter.RemoteDesktop.Session")
session.Start()
session.NotifyKeyboardKeycode(dbus.UInt32(42), True)
session.NotifyKeyboardKeycode(dbus.UInt32(42), False)
# Key events a few milliseconds apart, as a hand types them: at once, a client may read the release before
# the press has reached it.
PACE = 0.03
for line in sys.stdin:
    codes = [int(code) for code in line.strip().split("+") if code]
    for code in codes:
        session.NotifyKeyboardKeycode(dbus.UInt32(code), True)
        time.sleep(PACE)
    for code in reversed(codes):
        session.NotifyKeyboardKeycode(dbus.UInt32(code), False)
        time.sleep(PACE)
    print("pressed", line.strip(), flush=True)
session.Stop()
