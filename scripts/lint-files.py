#!/usr/bin/env python3
"""Lists the files clang-tidy checks, those of one kind a line: `tests` (the
tests' own files) or `program` (the rest: the program's and the tests'
support), each a file the Linux build compiles (those that call Windows are
built by mingw alone), the tests' support first (the fake platform takes the
longest). Writes build/lint/compile_commands.json for them: the Linux
build's commands less the precompiled header, which is gcc's and which clang
cannot read."""

import json
import os
import re
import sys


def main():
    kind = sys.argv[1] if len(sys.argv) == 2 else ""
    if kind not in ("tests", "program"):
        sys.exit("usage: lint-files.py tests|program")
    with open("build/compile_commands.json") as f:
        commands = json.load(f)
    for command in commands:
        command["command"] = re.sub(r" -Winvalid-pch| -include \S+/cmake_pch\.hxx", "",
                                    command["command"])
    os.makedirs("build/lint", exist_ok=True)
    with open("build/lint/compile_commands.json", "w") as f:
        json.dump(commands, f, indent=1)
    files = {os.path.relpath(command["file"]) for command in commands}
    chosen = [name for name in files if re.match(r"(src|tests/support)/", name)
              and name.endswith("_test.cc") == (kind == "tests")]
    print("\n".join(sorted(chosen, reverse=True)))


if __name__ == "__main__":
    main()
