#!/usr/bin/python3
"""A window to drag from, as a file manager or an editor would: the upper half
drags a file (text/uri-list), the lower half a line of text that is an
address (text/plain). Usage: drag_source.py FILE TEXT"""
import sys

import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

FILE, TEXT = sys.argv[1], sys.argv[2]


def source(label, targets, fill):
    box = Gtk.EventBox()
    box.add(Gtk.Label(label=label))
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda widget, context, data, info, time: fill(data))
    return box


window = Gtk.Window(title="Drag source")
column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, homogeneous=True)
column.pack_start(source("file", [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                         lambda data: data.set_uris(["file://" + FILE])), True, True, 0)
column.pack_start(source("text", [Gtk.TargetEntry.new("text/plain", 0, 1),
                                  Gtk.TargetEntry.new("UTF8_STRING", 0, 2)],
                         lambda data: data.set_text(TEXT, -1)), True, True, 0)
window.add(column)
window.set_default_size(200, 200)
window.move(0, 0)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
