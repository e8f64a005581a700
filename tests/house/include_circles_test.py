#!/usr/bin/env python3
"""The include-circle check run on small trees of its own: it must fail on each
kind of circle it is there to catch, and pass a tree without one."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "include_circles.py"


class IncludeCirclesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            for name, includes in files.items():
                path = root / "src" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text("".join(f'#include "{i}"\n' for i in includes))
            done = subprocess.run([sys.executable, str(CHECK), str(root / "src")], capture_output=True, text=True)
            return done.returncode, done.stdout

    # b above a in pc, c in rtl above both: every arrow one way.
    LAYERED = {
        "pc/a.h": [],
        "pc/a.cc": ["pc/a.h"],
        "pc/b.h": ["pc/a.h"],
        "pc/b.cc": ["pc/b.h"],
        "rtl/c.cc": ["pc/b.h", "rtl/c.h"],
        "rtl/c.h": [],
    }

    def test_a_tree_without_circles_passes(self):
        code, out = self.run_check(self.LAYERED)
        self.assertEqual(code, 0, out)
        self.assertIn("no include circle", out)

    def test_each_kind_of_circle_fails_and_names_its_includes(self):
        cases = {
            "two headers": ({"pc/b.h": ["pc/a.h"], "pc/a.h": ["pc/b.h"]}, "pc: a b"),
            "through the sources": ({"pc/a.h": [], "pc/b.cc": ["pc/a.h"], "pc/a.cc": ["pc/b.h"]}, "pc: a b"),
            "a bare include beside it": ({"pc/a.h": [], "pc/b.cc": ["a.h"], "pc/a.cc": ["b.h"]}, "pc: a b"),
            "three modules": ({"pc/a.cc": ["pc/b.h"], "pc/b.cc": ["pc/c.h"], "pc/c.cc": ["pc/a.h"]}, "pc: a b c"),
            "between folders": ({"pc/b.h": ["rtl/c.h"]}, "folders: pc rtl"),
        }
        for name, (planted, circle) in cases.items():
            with self.subTest(name):
                code, out = self.run_check({**self.LAYERED, **planted})
                self.assertEqual(code, 1, out)
                self.assertIn("include circle in " + circle, out)

    def test_an_include_through_a_parent_folder_fails(self):
        code, out = self.run_check({**self.LAYERED, "pc/b.cc": ["../rtl/c.h"]})
        self.assertEqual(code, 1, out)
        self.assertIn("through a parent folder", out)


if __name__ == "__main__":
    unittest.main()
