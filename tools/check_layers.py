#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Layers, lowest first: Foundation < Platform < Data < App < UI < main.cpp.
Inside Platform, the interfaces and Platform/Shared know neither backend, and
the two backends (Sim, Linux) never include each other; the program never
includes the simulated desktop.

  check_layers.py <project root>   check src/ of that tree
  check_layers.py --self-test      prove on fabricated trees that the check bites
"""
import os
import re
import sys
import tempfile

LAYERS = ["Foundation", "Platform", "Data", "App", "UI"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def unit_of(path):
    """The layer index and the Platform part ('', 'Sim', 'Linux', 'Shared') of a path below src/."""
    parts = path.split("/")
    if parts[0] in LAYERS:
        sub = parts[1] if parts[0] == "Platform" and len(parts) > 2 else ""
        return LAYERS.index(parts[0]), sub
    if path == "main.cpp":
        return len(LAYERS), ""
    return None, ""


def violations(src_root):
    found = []
    for folder, _, files in os.walk(src_root):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, src_root).replace(os.sep, "/")
            layer, sub = unit_of(rel)
            if layer is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as handle:
                text = handle.read()
            for included in INCLUDE.findall(text):
                target_layer, target_sub = unit_of(included)
                if target_layer is None:
                    continue
                why = None
                if target_layer > layer:
                    why = "goes up a layer"
                elif target_sub in ("Sim", "Linux") and target_sub != sub:
                    if target_sub == "Sim":
                        why = "only tests may include the simulated desktop"
                    elif layer == LAYERS.index("Platform"):
                        why = "the interfaces and the other backend do not know the Linux backend"
                if why:
                    found.append(f"{rel}: #include \"{included}\" {why}")
    return found


def self_test():
    cases = [
        ({"App/Inline/A.cpp": '#include "UI/Inline/B.h"\n', "UI/Inline/B.h": ""}, True),
        ({"Data/A.cpp": '#include "App/B.h"\n', "App/B.h": ""}, True),
        ({"Platform/Keyboard.cpp": '#include "Platform/Linux/LinuxKeyboard.h"\n'}, True),
        ({"Platform/Linux/A.cpp": '#include "Platform/Sim/SimDesktop.h"\n'}, True),
        ({"main.cpp": '#include "Platform/Sim/SimDesktop.h"\n'}, True),
        ({"UI/A.cpp": '#include "App/B.h"\n#include "Foundation/C.h"\n', "App/B.h": '#include "Data/D.h"\n'}, False),
        ({"main.cpp": '#include "UI/A.h"\n#include "Platform/Linux/LinuxPlatform.h"\n'}, False),
        ({"Platform/Linux/X11/A.cpp": '#include "Platform/Linux/LinuxTapCore.h"\n'}, False),
    ]
    failures = 0
    for files, should_fail in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as handle:
                    handle.write(text)
            failed = bool(violations(root))
            if failed != should_fail:
                failures += 1
                print(f"self-test: {sorted(files)} expected {'a failure' if should_fail else 'a pass'}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = violations(os.path.join(sys.argv[1], "src"))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) going the wrong way")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
