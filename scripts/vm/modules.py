#!/usr/bin/env python3
"""Prints the kernel modules to load, in load order, for the wanted ones and what they need.

usage: modules.py MODULE_DIR NAME...   (MODULE_DIR holds kernel/**.ko of one kernel)
Dependencies come from each module's own .modinfo "depends=" field; the algorithm modules
that crc-t10dif and crc64-rocksoft look up by name at load time come first.
"""
import os
import re
import sys
from pathlib import Path

# Loaded before the module that asks the crypto layer for them by name.
PRE = {"crc_t10dif": ["crct10dif_generic"], "crc64_rocksoft": ["crc64_rocksoft_generic"]}


def key(name):
    return name.replace("-", "_")


def main():
    root = Path(sys.argv[1])
    index = {key(p.name[:-3]): p for p in root.rglob("*.ko")}
    order = []

    def visit(name):
        name = key(name)
        if name in order:
            return
        if name not in index:
            sys.exit(f"module {name} is not in {root}")
        data = index[name].read_bytes()
        match = re.search(rb"depends=([^\0]*)\0", data)
        for dependency in PRE.get(name, []) + (match.group(1).decode().split(",") if match else []):
            if dependency:
                visit(dependency)
        order.append(name)

    for wanted in sys.argv[2:]:
        visit(wanted)
    for name in order:
        print(os.path.relpath(index[name], root))


if __name__ == "__main__":
    main()
