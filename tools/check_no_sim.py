#!/usr/bin/env python3
"""Fails when the program binary defines a symbol of the simulated desktop."""
import re
import subprocess
import sys

SIM = re.compile(r"\bpictokey::Sim[A-Z]\w*")


def main():
    if len(sys.argv) != 2:
        print("usage: check_no_sim.py <program>")
        return 2
    listing = subprocess.run(["nm", "-C", "--defined-only", sys.argv[1]],
                             check=True, capture_output=True, text=True).stdout
    if not listing.strip():
        print("nm listed no symbols: cannot check")
        return 1
    hits = sorted({match.group(0) for match in SIM.finditer(listing)})
    for hit in hits[:20]:
        print(hit)
    print(f"{len(hits)} simulated-desktop symbol(s) in the program")
    return 1 if hits else 0


if __name__ == "__main__":
    sys.exit(main())
