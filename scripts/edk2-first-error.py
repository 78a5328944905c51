#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Prints the first statement of an error in a log of EDK2's build or of BaseTools' make:
EDK2's own "error XXXX:" or a compiler's "error:", whichever comes first; when EDK2's is
C0DE (a Python exception in its tools, as GenFds raises for a malformed FDF), the
exception's message instead, with its "near line" part.

  edk2-first-error.py LOG
"""
import re
import sys

lines = open(sys.argv[1], errors="replace").read().splitlines()


def first(pattern):
    return next((i for i, line in enumerate(lines) if re.search(pattern, line)), None)


found = first(r"\berror [0-9A-Fa-f]{4}:|: error: |\berror: ")
exception = first(r"^[A-Za-z_.]+(Error|Warning|Exception): ")
if exception is not None and (found is None or "error C0DE" in lines[found]):
    text = [lines[exception].split(": ", 1)[1].strip()]
    for line in lines[exception + 1:exception + 8]:
        if not line.strip() or line.startswith("- Failed -"):
            break
        text.append(line.strip())
        if line.startswith(" near line"):
            break
    print(" ".join(text))
elif found is not None:
    print(lines[found].strip().lstrip(": "))
else:
    rest = [line for line in lines if line.strip() and not re.match(r"- Failed -|Build (end|total) time", line)]
    print(rest[-1].strip() if rest else "it printed nothing")
