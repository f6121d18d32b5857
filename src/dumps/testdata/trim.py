#!/usr/bin/env python3
"""Cuts a fixture out of what capture.sh took: trim.py INPUT OUTPUT NAME...

Keeps the bytes from the dump's time line to the end of the output, as the JVM
printed them, but only the Java threads whose names are given (a name that
holds line feeds is given by its first line) and, in the "Threads class SMR
info" list, only their addresses, with the list's length set to match: what
HotSpot would have printed had only those threads been running. HotSpot's own
threads, the JNI line, a deadlock report and the heap are kept whole.
"""
import re
import sys


def main(source, target, names):
    data = open(source, "rb").read().decode("utf-8")
    start = re.search(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nFull thread dump ", data, re.M).start()
    dump = data[start:]
    smr = re.search(r"_java_thread_list=(0x[0-9a-f]+), length=(\d+), elements=\{\n(.*?)\n\}\n\n",
                    dump, re.S)
    listed = re.findall(r"0x[0-9a-f]+", smr.group(3))
    threads_start = smr.end()
    # The last one: a name above holds the text too.
    jni = dump.rindex("\n\nJNI global refs: ", threads_start) + 2
    # Each thread ends with an empty line; no name here holds one.
    blocks = dump[threads_start:jni].split("\n\n")[:-1]
    kept_blocks, kept_ids = [], []
    for block in blocks:
        # " nid=" follows the tid, or on a virtual thread's carrier nothing does.
        ids = [tid for tid in re.findall(r" tid=(0x[0-9a-f]+) ", block) if tid in listed]
        first = block[1:].split("\n")[0]
        name = first.split('" ')[0] if "\n" not in block.split(" tid=")[0] else first
        if not ids:
            kept_blocks.append(block)  # one of HotSpot's own threads
        elif name in names:
            kept_blocks.append(block)
            kept_ids.append(ids[-1])
    missing = set(names) - {b[1:].split("\n")[0].split('" ')[0] for b in kept_blocks}
    if missing:
        sys.exit(f"no thread named {sorted(missing)}")
    rows = [", ".join(kept_ids[i:i + 4]) for i in range(0, len(kept_ids), 4)]
    elements = ",\n".join(rows)
    head = (dump[:smr.start()] + f"_java_thread_list={smr.group(1)}, length={len(kept_ids)}, "
            + "elements={\n" + elements + "\n}\n\n")
    out = head + "".join(block + "\n\n" for block in kept_blocks) + dump[jni:]
    open(target, "wb").write(out.encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
