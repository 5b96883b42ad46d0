#!/usr/bin/python3
# Presses key chords on mutter (gnome-shell) through its remote-desktop D-Bus API, on the session bus.
# Keys are Linux evdev codes: press_mutter.py 56+30 is Alt+A. Each chord is preceded by a lone Shift: the
# headless seat makes its keyboard with the first event, which can lose a modifier; a caller that waits for
# a state presses again until it holds.
import sys
import dbus

bus = dbus.SessionBus()
desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
path = desktop.CreateSession(dbus_interface="org.gnome.Mutter.RemoteDesktop")
session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                         "org.gnome.Mutter.RemoteDesktop.Session")
session.Start()
for chord in sys.argv[1:]:
    codes = [42] + [int(code) for code in chord.split("+")]
    session.NotifyKeyboardKeycode(dbus.UInt32(42), True)
    session.NotifyKeyboardKeycode(dbus.UInt32(42), False)
    for code in codes[1:]:
        session.NotifyKeyboardKeycode(dbus.UInt32(code), True)
    for code in reversed(codes[1:]):
        session.NotifyKeyboardKeycode(dbus.UInt32(code), False)
session.Stop()
