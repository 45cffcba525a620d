#!/usr/bin/python3
"""A peer for the window figures: pywebview (Debian's python3-webview, GTK
backend) showing one page in a window of the shell's size.

  peer_pywebview.py URL|PATH
"""
import sys

import webview


def main():
    webview.create_window("Quelmar bench peer", sys.argv[1], width=1180, height=820)
    webview.start(gui="gtk")


if __name__ == "__main__":
    main()
