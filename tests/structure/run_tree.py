#!/usr/bin/env python3
"""The tree `make run` configures builds the shell and its engine without any
of the tests: configuring it must not reach for a test's program. GoogleTest,
which every test suite finds first, is hidden from CMake here, so a run tree
that wanders into the tests fails to configure."""
import os
import subprocess
import sys
import tempfile


def main(make, source_root):
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    with tempfile.TemporaryDirectory(prefix="quelmar-run-tree-") as tree:
        # -o run-deps: configure only, never install packages from a test.
        configure = subprocess.run(
            [make, "-C", source_root, "-o", "run-deps", "run-configure", f"RUN_DIR={tree}",
             "CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
            env=env, capture_output=True, text=True)
        if configure.returncode != 0:
            sys.exit(f"the run tree did not configure without GoogleTest:\n{configure.stdout}{configure.stderr}")
        targets = subprocess.run(["cmake", "--build", tree, "--target", "help"], env=env, capture_output=True,
                                 text=True, check=True).stdout.split()
        for wanted in ("quelmar", "quelmar-backend-demo"):
            if wanted not in targets:
                sys.exit(f"the run tree has no target {wanted}:\n{' '.join(targets)}")
    print("run tree: configures without the tests and builds the shell and its engine")


if __name__ == "__main__":
    main(*sys.argv[1:3])
