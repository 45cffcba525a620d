#!/usr/bin/python3
"""The Windows installer, as a user runs it: built with makensis from a
Windows build folder, run under Wine in a fresh prefix of its own, on an X
display of its own. Checks where it installs, what it registers, that the
installed shell starts the installed engine, that the registered quiet
uninstall removes all of it, and how it reacts to a missing WebView2 runtime.

    test_windows_installer.py --windows-build <folder> --source <folder>
                              --version <x.y.z> --work <scratch folder>

Exits with 77 (skipped) when the Windows build holds no quelmar.exe, unless
QUELMAR_REQUIRE_WINDOWS_BUILD is set (`make test`, which has just built it):
then a missing build is a failure.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import harness
import virtual_display

ARGS = None
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quelmar"
WEBVIEW2_CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
WEBVIEW2_NEEDED_CAPTION = "Microsoft Edge WebView2 Runtime needed"
# The WebView2 runtime double of the Windows build's tests, and its record.
DOUBLE_LOADER = os.path.join("tests", "webview2-double", "WebView2Loader.dll")
DOUBLE_LOG = "webview2-double.log"


def wait_for(condition, what, timeout=120.0, interval=0.1):
    """Polls condition() until it returns something truthy; Wine is slow to start."""
    return harness.wait_for(condition, what, timeout=timeout, interval=interval)


def note(text):
    print(f"  [installer] {text}", file=sys.stderr, flush=True)


class WinePrefix:
    """A fresh Wine prefix and an Xvfb display, both ours; close() ends every
    Windows process of the prefix (wineserver -k), the display, and removes
    the prefix."""

    def __init__(self, name):
        self.path = os.path.join(ARGS.work, f"prefix-{name}")
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.started = []
        self.xvfb = None
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "DISPLAY"))}
        self.env.update(WINEPREFIX=self.path, WINEDEBUG="-all",
                        # No Mono or Gecko prompts, and no menu entries written
                        # into the real home for the shortcuts the installer makes.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        try:
            self._start_display()
            subprocess.run(["wineboot", "--init"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=600, check=True)
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=600, check=True)
        except BaseException:
            self.close()
            raise

    def _start_display(self):
        self.xvfb, self.env["DISPLAY"] = virtual_display.start_xvfb("1280x800x24")

    def stop_programs(self):
        """Ends every Windows process of the prefix and waits until they are gone."""
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        for process in self.started:
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def close(self):
        self.stop_programs()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)

    def run(self, *argv, timeout=300):
        """Runs a Windows program to its end: (exit status, output)."""
        done = subprocess.run(["wine", *argv], env=self.env, capture_output=True, timeout=timeout)
        return done.returncode, (done.stdout + done.stderr).decode("utf-8", "replace")

    def start(self, *argv, env=None):
        process = subprocess.Popen(["wine", *argv], env={**self.env, **(env or {})},
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started.append(process)
        return process

    def user_folder(self):
        users = os.path.join(self.path, "drive_c", "users")
        names = [n for n in os.listdir(users) if n.lower() != "public"]
        if len(names) != 1:
            raise AssertionError(f"expected one user folder in {users}: {names}")
        return os.path.join(users, names[0])

    def windows_path(self, unix_path):
        drive_c = os.path.join(self.path, "drive_c")
        return "C:" + os.path.relpath(unix_path, drive_c).replace("/", "\\").join(["\\", ""])

    def reg_values(self, key):
        """{name: (type, data)} of a registry key, or None when it does not exist."""
        status, out = self.run("reg", "query", key, timeout=120)
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$", line)
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def reg_set(self, key, name, data):
        status, out = self.run("reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f", timeout=120)
        if status != 0:
            raise AssertionError(f"reg add {key} failed: {out}")

    def x_windows(self, name):
        # xdotool takes a POSIX extended regex, where "\ " is not a space.
        # NSIS ends its window caption with a space.
        pattern = re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", name)
        done = subprocess.run(["xdotool", "search", "--name", f"^{pattern} *$"], env=self.env,
                              capture_output=True, text=True)
        return done.stdout.split()


def ico_images(path):
    """The image data of each entry of an .ico file."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<HHH", data)[2]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


class WindowsInstallerTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARGS.work, exist_ok=True)
        cls.installer = os.path.join(ARGS.work, f"Quelmar-{ARGS.version}-setup.exe")
        if os.path.exists(cls.installer):
            os.remove(cls.installer)
        builder = os.path.join(ARGS.source, "packaging", "windows", "build-installer.sh")
        done = subprocess.run(["sh", builder, ARGS.windows_build, cls.installer], capture_output=True,
                              text=True, timeout=600)
        if done.returncode != 0:
            raise AssertionError(f"building the installer failed:\n{done.stdout}\n{done.stderr}")
        note(f"installer: {os.path.basename(cls.installer)}, {os.path.getsize(cls.installer)} bytes")

    def prefix(self, name):
        prefix = WinePrefix(name)
        self.addCleanup(prefix.close)
        return prefix

    def test_installer_carries_the_application_icon(self):
        import pefile
        pe = pefile.PE(self.installer, fast_load=True)
        pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        icons = []
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == pefile.RESOURCE_TYPE["RT_ICON"]:
                for entry in kind.directory.entries:
                    for language in entry.directory.entries:
                        icons.append(pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size))
        self.assertEqual(sorted(icons), sorted(ico_images(os.path.join(ARGS.source, "shell", "icons", "icon.ico"))))

    def test_silent_install_start_and_silent_uninstall(self):
        prefix = self.prefix("lifecycle")
        # A fresh prefix has no WebView2 runtime: a silent install must not
        # stop to say so.
        status, out = prefix.run(self.installer, "/S", timeout=600)
        self.assertEqual(status, 0, out)

        # --- what landed where
        user = prefix.user_folder()
        install_dir = os.path.join(user, "AppData", "Local", "Programs", "Quelmar")
        shortcut = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                "Quelmar.lnk")
        expected = {"quelmar.exe", "quelmar-backend.exe", "WebView2Loader.dll", "uninstall.exe"}
        self.assertEqual(set(os.listdir(install_dir)), expected)
        for name in expected - {"uninstall.exe"}:
            with self.subTest(file=name):
                with open(os.path.join(install_dir, name), "rb") as a, \
                        open(os.path.join(ARGS.windows_build, name), "rb") as b:
                    self.assertTrue(a.read() == b.read(), f"the installed {name} is not the build's")
        self.assertTrue(os.path.isfile(shortcut), shortcut)
        with open(shortcut, "rb") as f:
            link = f.read()
        target = prefix.windows_path(os.path.join(install_dir, "quelmar.exe"))
        self.assertTrue(target.encode("utf-16-le") in link or target.encode("ascii") in link,
                        f"the shortcut does not point at {target}")

        # --- the uninstall entry
        values = prefix.reg_values(UNINSTALL_KEY)
        self.assertIsNotNone(values, f"{UNINSTALL_KEY} was not written")
        win_dir = prefix.windows_path(install_dir)
        uninstaller = f'"{win_dir}\\uninstall.exe"'
        self.assertEqual(values.get("DisplayName"), ("REG_SZ", "Quelmar"))
        self.assertEqual(values.get("DisplayVersion"), ("REG_SZ", ARGS.version))
        self.assertEqual(values.get("Publisher"), ("REG_SZ", "Quelmar"))
        self.assertEqual(values.get("InstallLocation"), ("REG_SZ", win_dir))
        self.assertEqual(values.get("DisplayIcon"), ("REG_SZ", f'"{win_dir}\\quelmar.exe",0'))
        self.assertEqual(values.get("UninstallString"), ("REG_SZ", uninstaller))
        self.assertEqual(values.get("QuietUninstallString"), ("REG_SZ", uninstaller + " /S"))
        self.assertEqual(values.get("NoModify"), ("REG_DWORD", "0x1"))
        self.assertEqual(values.get("NoRepair"), ("REG_DWORD", "0x1"))

        # --- the installed shell starts the installed engine. A fresh prefix
        # has no WebView2 runtime, so the runtime double stands in for the
        # installed loader; it records, beside the executable, the address the
        # shell navigates to.
        shutil.copy(os.path.join(ARGS.windows_build, DOUBLE_LOADER), install_dir)
        log = os.path.join(install_dir, DOUBLE_LOG)
        prefix.start(os.path.join(install_dir, "quelmar.exe"))

        def engine_address():
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = re.fullmatch(r"Navigate (http://127\.0\.0\.1:\d+/)", line.strip())
                        if m:
                            return m.group(1)
            except FileNotFoundError:
                pass
            return None
        address = wait_for(engine_address, "the shell to navigate to the engine's address", timeout=180)
        note(f"engine announced {address}")
        # The address is served: the engine running is real, not just announced.
        with urllib.request.urlopen(address, timeout=30) as response:
            self.assertEqual(response.status, 200)

        # The double's record and the profile it keeps beside itself (the
        # runtime keeps its own in the user data folder) are not something
        # the installer put there.
        prefix.stop_programs()
        os.remove(log)
        profile = os.path.join(install_dir, "webview2-double-profile.txt")
        if os.path.exists(profile):
            os.remove(profile)

        # --- the registered quiet uninstall
        quiet = values["QuietUninstallString"][1]
        program, argument = re.fullmatch(r'"([^"]+)"\s+(/S)', quiet).groups()
        status, out = prefix.run(program, argument, timeout=300)
        self.assertEqual(status, 0, out)
        # The uninstaller goes on from a copy of itself in the temporary
        # folder, so the command returns before the work is done.
        wait_for(lambda: not os.path.exists(install_dir), "the install folder to be removed", timeout=180)
        self.assertFalse(os.path.exists(shortcut), "the Start-menu shortcut is still there")
        self.assertIsNone(prefix.reg_values(UNINSTALL_KEY), "the uninstall key is still there")

    def test_missing_webview2_runtime_is_reported(self):
        """Without the runtime, an interactive install says so before anything
        else; with it (per machine or per user) setup goes straight to its
        window. The runtime's "pv" value 0.0.0.0 means uninstalled."""
        prefix = self.prefix("webview2")
        machine_key = "HKLM\\SOFTWARE\\WOW6432Node\\" + WEBVIEW2_CLIENT
        user_key = "HKCU\\Software\\" + WEBVIEW2_CLIENT
        cases = [
            ("no runtime", None, None, True),
            ("uninstalled runtime", machine_key, "0.0.0.0", True),
            ("per-machine runtime", machine_key, "120.0.2210.91", False),
            ("per-user runtime", user_key, "120.0.2210.91", False),
        ]
        for label, key, version, reported in cases:
            with self.subTest(label):
                for k in (machine_key, user_key):
                    prefix.run("reg", "delete", k, "/f", timeout=120)
                if key:
                    prefix.reg_set(key, "pv", version)
                prefix.start(self.installer)
                # Setup's own window opens only after the notice is dismissed,
                # so whichever window shows first decides.
                first = wait_for(lambda: ("notice" if prefix.x_windows(WEBVIEW2_NEEDED_CAPTION) else None)
                                 or ("setup" if prefix.x_windows("Quelmar Setup") else None),
                                 f"the installer's first window ({label})", timeout=180)
                self.assertEqual(first, "notice" if reported else "setup")
                prefix.stop_programs()


def main():
    global ARGS
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args(sys.argv[1:])
    ARGS.windows_build = os.path.abspath(ARGS.windows_build)
    ARGS.source = os.path.abspath(ARGS.source)
    ARGS.work = os.path.abspath(ARGS.work)
    if not os.path.isfile(os.path.join(ARGS.windows_build, "quelmar.exe")):
        print(f"no Windows build to package in {ARGS.windows_build} (make windows builds one)")
        sys.exit(1 if os.environ.get("QUELMAR_REQUIRE_WINDOWS_BUILD") else 77)
    sys.argv[1:] = rest
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
