#!/usr/bin/python3
"""A small GTK window to drag a file from, as a file manager would: a drag
source of text/uri-list carrying one file:// URI.

Prints one line per step on standard output: "ready" once the window is
shown, "data-get" when a drop target asks for the data, "failed <result>"
when no target took the drop, "end" when the drag is over.

usage: drag_source.py <file> <x> <y>   (the window's place on the screen)

Run by Debian's own interpreter, whose packages hold the GTK bindings.
"""
import sys
from pathlib import Path

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uri = Path(sys.argv[1]).resolve().as_uri()


def say(line):
    print(line, flush=True)


window = Gtk.Window(title="Drag Source")
window.set_default_size(200, 150)
window.move(int(sys.argv[2]), int(sys.argv[3]))
window.connect("destroy", Gtk.main_quit)

# An event box: a label alone has no window of its own to take the press.
box = Gtk.EventBox()
box.add(Gtk.Label(label="Drag me"))
window.add(box)

box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()


def data_get(_widget, _context, selection, _info, _time):
    selection.set_uris([uri])
    say("data-get")


box.connect("drag-data-get", data_get)
box.connect("drag-failed", lambda _w, _c, result: say(f"failed {result.value_nick}") or False)
box.connect("drag-end", lambda *_: say("end"))
window.connect("map-event", lambda *_: GLib.idle_add(lambda: say("ready")) and False)

window.show_all()
Gtk.main()
