"""Runs one part of a test module's classes, so that a long module runs as
several test programs beside each other: `python3 run_part.py MODULE K N`
runs the classes that come K-th, (K + N)-th, ... in the module's list of
classes by name (K from 0). The N parts of a module together run each of its
classes once, whatever classes it gains or loses."""

import sys
import unittest


def main():
    module, part, parts = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if not 0 <= part < parts:
        sys.exit(f"usage: run_part.py MODULE K N, with 0 <= K < N (given {part} of {parts})")
    # A suite for each test class, ordered by the classes' names.
    loader = unittest.TestLoader()
    classes = [suite for suite in loader.loadTestsFromName(module) if suite.countTestCases()]
    if loader.errors:
        sys.exit("\n".join(loader.errors))
    if len(classes) < parts:
        sys.exit(f"{module} has {len(classes)} test classes, fewer than its {parts} parts")
    chosen = unittest.TestSuite(classes[part::parts])
    print(f"{module}: part {part + 1} of {parts}: "
          f"{', '.join(sorted({type(test).__name__ for test in iter_tests(chosen)}))}",
          flush=True)
    # Warnings shown as `python3 -m unittest` shows them (a subprocess left
    # running, say), unless the interpreter was told otherwise.
    runner = unittest.TextTestRunner(verbosity=2, warnings=None if sys.warnoptions else "default")
    result = runner.run(chosen)
    sys.exit(0 if result.wasSuccessful() else 1)


def iter_tests(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iter_tests(item)
        else:
            yield item


if __name__ == "__main__":
    main()
