"""The folders' layering: no source file includes from a folder above its own.

Run with the repository's top folder as the one argument after the test's name
(see tests/CMakeLists.txt).
"""

import os
import re
import sys
import unittest

ROOT = None

# What each folder may include from, besides itself. resources/ holds data the
# toolkit code compiles in (the icon), not code.
MAY_INCLUDE = {
    "base": set(),
    "platform": {"resources"},
    "link": {"base", "platform"},
    "measure": {"base", "link", "platform"},
    "settings": {"base", "platform"},
    "sim": {"base", "platform"},
    "app": {"base", "link", "measure", "settings", "platform"},
    "reader": {"base", "link", "measure", "settings", "platform"},
}

# Each program's start sits with its platform and calls the top of its program.
ENTRY_POINTS = {
    "platform/qt/window_main.cpp": {"app"},
    "platform/win32/window_main.cpp": {"app"},
    "platform/posix/reader_main.cpp": {"reader", "link"},
    "platform/win32/reader_main.cpp": {"reader", "link"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.MULTILINE)


def includes_by_file(root):
    """(path from root, top folder included) for every project include."""
    found = []
    for folder in MAY_INCLUDE:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8") as source:
                    for target in INCLUDE.findall(source.read()):
                        found.append((relative, target))
    return found


class LayersTest(unittest.TestCase):
    def test_no_file_includes_from_a_folder_above_its_own(self):
        edges = includes_by_file(ROOT)
        # The scan must see the includes it judges: the link reports in base's codes.
        self.assertIn(("link/one_wire.cpp", "base"), edges)
        upward = []
        for path, target in edges:
            folder = path.split("/", 1)[0]
            allowed = MAY_INCLUDE[folder] | {folder} | ENTRY_POINTS.get(path, set())
            if target in MAY_INCLUDE and target not in allowed:
                upward.append("%s includes from %s/" % (path, target))
        self.assertEqual(upward, [])


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main()
