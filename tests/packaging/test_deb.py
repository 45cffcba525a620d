#!/usr/bin/python3
"""The Debian package, as a user gets it: built with cpack from the Linux
build, unpacked into an empty root with dpkg -x, its dependencies checked
against this machine, its desktop metadata validated, and the installed shell
started through the command on PATH, under Xvfb, until it shows the engine's
page. Debian's own checker, lintian, finds no error or warning in it.

    test_deb.py --build <Linux build folder> --source <source folder> --version <x.y.z>
                [--cpack <cpack>] [--lintian <lintian>]
"""
import argparse
import configparser
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness

ARGS = None
APP_ID = "com.quelmar.desktop"
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=kwargs.pop("timeout", 600), **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{argv} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result.stdout


def parse_depends(text):
    """"a (>= 1), b | c" -> [[("a", ">=", "1")], [("b", None, None), ("c", None, None)]]"""
    groups = []
    for group in filter(None, (g.strip() for g in text.split(","))):
        alternatives = []
        for alt in group.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*", alt)
            if not m:
                raise AssertionError(f"cannot read the dependency {alt!r} in {text!r}")
            alternatives.append(m.groups())
        groups.append(alternatives)
    return groups


def installed_version(package):
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}\t${Version}\n", package],
                            capture_output=True, text=True)
    for line in result.stdout.splitlines():
        status, _, version = line.partition("\t")
        if status.endswith(" installed"):
            return version
    return None


def satisfied(name, relation, version):
    have = installed_version(name)
    if have is None:
        return False
    if relation is None:
        return True
    return subprocess.run(["dpkg", "--compare-versions", have, relation, version]).returncode == 0


def owning_package(path):
    """The installed package that ships this library, trying the path as given
    and as seen through the merged /usr (dpkg records either)."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[4:])
        else:
            candidates.append("/usr" + p)
    for p in candidates:
        result = subprocess.run(["dpkg-query", "-S", p], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0].strip()
    return None


class DebPackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="quelmar-deb-")
        try:
            # -B keeps the package and cpack's staging in our own folder, so
            # this never touches the build's package/ output.
            out = os.path.join(cls.temp, "package")
            run([ARGS.cpack, "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                cwd=ARGS.build, timeout=900)
            debs = [f for f in os.listdir(out) if f.endswith(".deb")]
            if len(debs) != 1:
                raise AssertionError(f"expected one .deb from cpack, found {debs}")
            cls.deb = os.path.join(out, debs[0])
            harness.note(f"package: {debs[0]}, {os.path.getsize(cls.deb)} bytes")
            cls.root = os.path.join(cls.temp, "root")
            run(["dpkg-deb", "-x", cls.deb, cls.root])
            cls.usr = os.path.join(cls.root, "usr")
        except BaseException:
            shutil.rmtree(cls.temp, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def path(self, relative):
        return os.path.join(self.usr, relative)

    def desktop_entry(self):
        parser = configparser.ConfigParser(interpolation=None, strict=True)
        parser.optionxform = str
        parser.read(self.path(f"share/applications/{APP_ID}.desktop"), encoding="utf-8")
        return parser["Desktop Entry"]

    # --- control data

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(self.field("Package"), "quelmar")
        self.assertEqual(self.field("Version"), ARGS.version)
        self.assertEqual(self.field("Architecture"), arch)
        self.assertEqual(os.path.basename(self.deb), f"quelmar_{ARGS.version}_{arch}.deb")

    def test_dependencies_name_the_toolkit_and_are_met_here(self):
        depends = parse_depends(self.field("Depends"))
        names = {name for group in depends for name, _, _ in group}
        for needed in ("libgtk-3-0", "libwebkit2gtk-4.1-0"):
            self.assertIn(needed, names, f"Depends: {self.field('Depends')}")
        # The microphone's capture source, one of two.
        self.assertIn({"gstreamer1.0-pipewire", "gstreamer1.0-pulseaudio"},
                      [{name for name, _, _ in group} for group in depends], f"Depends: {self.field('Depends')}")
        for group in depends:
            with self.subTest(dependency=group):
                self.assertTrue(any(satisfied(*alt) for alt in group),
                                f"not satisfied on this machine: {group}")

    def test_every_linked_library_is_a_declared_dependency(self):
        """Each library the installed programs link against directly comes
        from a package that Depends names: nothing is left for luck to provide."""
        names = {name for group in parse_depends(self.field("Depends")) for name, _, _ in group}
        for program in ("lib/quelmar/quelmar", "lib/quelmar/quelmar-backend"):
            path = self.path(program)
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", path]))
            resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", path]), re.M))
            for library in needed:
                with self.subTest(program=program, library=library):
                    self.assertIn(library, resolved, f"{library} does not resolve on this machine")
                    package = owning_package(resolved[library])
                    self.assertIsNotNone(package, f"no installed package ships {resolved[library]}")
                    self.assertIn(package, names, f"{library} comes from {package}, which Depends lacks")

    # --- the files

    def test_installed_files(self):
        shell = self.path("lib/quelmar/quelmar")
        engine = self.path("lib/quelmar/quelmar-backend")
        for program in (shell, engine):
            with self.subTest(program=program):
                self.assertTrue(os.path.isfile(program) and not os.path.islink(program), program)
                self.assertTrue(os.access(program, os.X_OK), f"{program} is not executable")
                # Built programs ship stripped; a delivered engine ships as delivered.
                if program == shell or not ARGS.delivered_engine:
                    self.assertNotIn("not stripped", run(["file", "-b", program]))
        # The command on PATH links to the shell, so that the shell, resolving
        # its own executable, finds the engine beside itself.
        command = self.path("bin/quelmar")
        self.assertTrue(os.path.islink(command), "usr/bin/quelmar is not a symbolic link")
        self.assertEqual(os.readlink(command), "../lib/quelmar/quelmar")
        self.assertEqual(os.path.realpath(command), os.path.realpath(shell))

        self.assertTrue(os.path.isfile(self.path(f"share/applications/{APP_ID}.desktop")))
        self.assertTrue(os.path.isfile(self.path(f"share/metainfo/{APP_ID}.metainfo.xml")))
        from PIL import Image
        for folder, size in ICON_SIZES.items():
            with self.subTest(icon=folder):
                icon = self.path(f"share/icons/hicolor/{folder}/apps/{APP_ID}.png")
                with Image.open(icon) as img:
                    self.assertEqual((img.format, img.size), ("PNG", (size, size)))
        svg = self.path(f"share/icons/hicolor/scalable/apps/{APP_ID}.svg")
        with open(svg, encoding="utf-8") as f:
            self.assertIn("<svg", f.read())

        # Everything lives under /usr.
        self.assertEqual(sorted(os.listdir(self.root)), ["usr"])

    def test_no_file_names_the_build_or_source_folder(self):
        """Nothing installed carries the folders it was built from: no debug
        paths left by stripping, no configured absolute paths in documents."""
        folders = {f(folder) for folder in (ARGS.build, ARGS.source) for f in (os.path.abspath, os.path.realpath)}
        for folder, _, files in os.walk(self.root):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                if name.endswith(".gz"):
                    data = gzip.decompress(data)
                installed = os.path.relpath(path, self.root)
                for built_from in folders:
                    # Not assertNotIn: that would print the whole file.
                    self.assertFalse(built_from.encode() in data, f"{installed} names {built_from}")

    # --- Debian's checks and documents

    def test_lintian_finds_no_error_or_warning(self):
        """Errors and warnings fail; informational and pedantic tags are
        printed for a look. Overrides the package ships apply."""
        result = subprocess.run([ARGS.lintian, "--display-info", "--pedantic", "--fail-on", "error,warning", self.deb],
                                capture_output=True, text=True, timeout=600)
        output = result.stdout + result.stderr
        serious = [line for line in result.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual((result.returncode, serious), (0, []), f"lintian:\n{output}")
        for line in result.stdout.splitlines():
            harness.note(f"lintian: {line}")

    def test_changelog_and_manual_page_match_the_package(self):
        # The Debian changelog's latest entry is this version, by the
        # package's maintainer.
        changelog = os.path.join(self.temp, "changelog")
        with gzip.open(self.path("share/doc/quelmar/changelog.gz"), "rb") as src, open(changelog, "wb") as dst:
            dst.write(src.read())
        entry = dict(re.findall(r"^(\w+): (.*)$", run(["dpkg-parsechangelog", "-l", changelog]), re.M))
        self.assertEqual((entry["Source"], entry["Version"], entry["Maintainer"]),
                         ("quelmar", ARGS.version, self.field("Maintainer")))
        # Every installed path the manual page names is in the package.
        with gzip.open(self.path("share/man/man1/quelmar.1.gz"), "rt", encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        named = set(re.findall(r"/usr/[\w./-]*\w", page))
        self.assertIn("/usr/lib/quelmar/quelmar-backend", named)
        for path in sorted(named):
            with self.subTest(path=path):
                self.assertTrue(os.path.lexists(os.path.join(self.root, path.lstrip("/"))),
                                f"the manual page names {path}, which the package lacks")

    # --- desktop metadata

    def test_desktop_entry_and_metainfo_validate(self):
        desktop = self.path(f"share/applications/{APP_ID}.desktop")
        metainfo = self.path(f"share/metainfo/{APP_ID}.metainfo.xml")
        run(["desktop-file-validate", desktop])
        run(["appstreamcli", "validate", "--no-net", metainfo])
        entry = self.desktop_entry()
        self.assertEqual(entry["Name"], "Quelmar")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        # Exec names the command the package puts on PATH.
        self.assertTrue(os.path.lexists(self.path("bin/" + entry["Exec"].split()[0])), entry["Exec"])

    # --- the installed shell

    def test_installed_shell_starts_and_shows_the_engines_page(self):
        session = harness.Session(self.id(), shell=self.path("bin/quelmar"))
        self.addCleanup(session.close)
        session.start_shell()
        wid = session.wait_window(timeout=60)
        self.assertEqual(session.window_title(wid), "Quelmar")
        # The dock groups the window under the desktop entry by its class
        # (both parts of WM_CLASS: instance and class).
        with self.subTest("window class"):
            wm_class = re.findall(r'"([^"]*)"', session.run(["xprop", "-id", str(wid), "WM_CLASS"]))
            self.assertEqual(wm_class, [self.desktop_entry()["StartupWMClass"]] * 2)

        # The engine running is the installed one, found beside the shell's
        # resolved executable rather than beside the symbolic link.
        engines = harness.wait_for(session.engine_pids, "the installed engine to start", timeout=60)
        self.assertEqual(os.readlink(f"/proc/{engines[0]}/exe"), os.path.realpath(self.path("lib/quelmar/quelmar-backend")))
        if ARGS.delivered_engine:
            harness.note("a delivered engine is installed: its request log is not the demo engine's")
            return
        harness.wait_for(lambda: session.requests("/"), "the installed engine to log GET /", timeout=60)
        session.wait_image(wid, "deb-engine-page",
                           lambda img: not harness.colour_count(img, harness.RING_TRACK)
                           and not harness.colour_count(img, harness.FAILURE_TEXT),
                           "the window to leave the loader page", timeout=60)


def main():
    global ARGS
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--lintian", default="lintian")
    ARGS, rest = parser.parse_known_args(sys.argv[1:])
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.delivered_engine = os.path.isfile(os.path.join(ARGS.source, "shell", "binaries", "quelmar-backend"))
    harness.ARTIFACTS = os.path.join(ARGS.build, "test-artifacts", "packaging")
    os.makedirs(harness.ARTIFACTS, exist_ok=True)
    sys.argv[1:] = rest
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
