"""Stands in for a JVM's attach listener (BREAK attach) in the black-box
tests: maps the tests' libjvm.so (STAND_IN_LIBJVM) as a JVM maps HotSpot's,
so that --all finds it, and catches SIGQUIT. At the first SIGQUIT it looks for
the trigger `.attach_pid<id>` as HotSpot does, in its current folder first,
then in /tmp, and writes where it found it to its log ("trigger in cwd: user
U group G", "trigger in tmp: ...", or "no trigger"); then it listens on
/tmp/.java_pid<id> (of its user, mode 0600) and answers every request with
status 0 and a thread dump of ANSWER_BYTES bytes (at least its first line),
or where ANSWER is given, with its bytes (written in hexadecimal) instead.

    attach_peer.py LOG ANSWER_BYTES [ANSWER]

It runs until it is ended."""

import mmap
import os
import signal
import socket
import sys

DUMP_HEAD = b"Full thread dump stand-in attach peer:\n\n"
THREAD = (b'"worker-%d" #%d prio=5 os_prio=0 tid=0x00007f0000000000 nid=0x%x runnable\n'
          b"   java.lang.Thread.State: RUNNABLE\n\tat Peer.work(Peer.java:1)\n\n")


def dump(size):
    """A dump of `size` bytes, cut in its last thread where it must be."""
    pieces = [DUMP_HEAD]
    total = len(DUMP_HEAD)
    number = 0
    while total < size:
        number += 1
        piece = THREAD % (number, number, number)
        pieces.append(piece)
        total += len(piece)
    return b"".join(pieces)[:max(size, len(DUMP_HEAD))]


def main():
    log_path, answer_bytes = sys.argv[1], int(sys.argv[2])
    # Mapped as a file, not loaded: the sanitizer build's library would ask
    # for its runtime first in the list of libraries, which Python's is not.
    with open(os.environ["STAND_IN_LIBJVM"], "rb") as library:
        mapped = mmap.mmap(library.fileno(), 0, prot=mmap.PROT_READ)
    pid = os.getpid()
    answer = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else b"0\n" + dump(answer_bytes)

    def log(text):
        with open(log_path, "a") as f:
            f.write(text + "\n")

    quits = []
    signal.signal(signal.SIGQUIT, lambda *_: quits.append(True))
    log(f"attach-peer: pid {pid} ready")
    while not quits:
        signal.pause()
    for where, folder in (("cwd", os.getcwd()), ("tmp", "/tmp")):
        try:
            info = os.stat(os.path.join(folder, f".attach_pid{pid}"), follow_symlinks=False)
        except FileNotFoundError:
            continue
        log(f"trigger in {where}: user {info.st_uid} group {info.st_gid}")
        break
    else:
        log("no trigger")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    mask = os.umask(0o077)
    server.bind(f"/tmp/.java_pid{pid}")
    os.umask(mask)
    server.listen(4)
    log("listening")
    while True:
        connection, _ = server.accept()
        with connection:
            connection.recv(4096)
            try:
                connection.sendall(answer)
            except OSError:
                pass  # a reader that gave up
        log("answered")


if __name__ == "__main__":
    main()
