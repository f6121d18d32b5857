"""A profile's flame graph as a browser draws it: Debian's chromium, headless,
renders the SVG file that flame-graph-probe draws from two real dumps to a
PNG, which must show the colours of the frames' kinds, and the document must
hold the hottest frame's title."""

import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

PROBE = os.environ.get("FLAME_GRAPH_PROBE", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "dumps",
                        "testdata")
# The fill of each kind of frame (src/dumps/flame_graph.cc).
COLOURS = {"root": (0xb4, 0xb4, 0xd2), "JDK": (0x5a, 0xaa, 0xdc),
           "application": (0xe6, 0x82, 0x3c)}


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def png_pixels(path):
    """The (width, height, rows) of an 8-bit RGB or RGBA PNG file, each row a
    list of (r, g, b) tuples; read with zlib alone."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG file")
    position, compressed = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour_type not in (2, 6) or interlace != 0:
                raise AssertionError(f"a PNG this reader does not read: {depth} {colour_type}")
        elif kind == b"IDAT":
            compressed += body
        position += 12 + length
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(compressed)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            up_left = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                estimate = left + up - up_left
                pa, pb, pc = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
                nearest = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + nearest) & 0xff
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


class FlameGraphBrowserTest(unittest.TestCase):
    def setUp(self):
        if not PROBE:
            self.skipTest("FLAME_GRAPH_PROBE is not set (ctest sets it)")
        self.browser = chromium()
        if not self.browser:
            self.skipTest("no chromium on PATH (scripts/test.sh installs Debian's chromium)")
        self.folder = tempfile.mkdtemp(prefix="flame-graph-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def render(self, svg, width, height):
        """The PNG chromium draws of file `svg`; the browser's processes are
        ended by their group when it has not ended by itself."""
        png = os.path.join(self.folder, "graph.png")
        command = [self.browser, "--headless", "--disable-gpu", "--hide-scrollbars",
                   "--no-first-run", f"--user-data-dir={os.path.join(self.folder, 'profile')}",
                   f"--screenshot={png}", f"--window-size={width},{height}",
                   "file://" + svg]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        browser = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = browser.communicate(timeout=120)
        finally:
            try:
                os.killpg(browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            browser.wait()
        self.assertTrue(os.path.exists(png), output.decode(errors="replace"))
        return png

    def test_the_browser_draws_the_frames_kinds_and_the_hottest_frame_has_its_title(self):
        # Two dumps of a JVM with a busy thread and a spinning virtual thread:
        # the second with each thread's cpu= doubled, so each weighs its time.
        with open(os.path.join(FIXTURES, "temurin25-virtual.txt"), "rb") as file:
            first = file.read()
        second = re.sub(rb"cpu=([0-9.]+)ms",
                        lambda m: b"cpu=%.2fms" % (2 * float(m.group(1))), first)
        paths = []
        for number, dump in enumerate((first, second)):
            paths.append(os.path.join(self.folder, f"dump{number}.txt"))
            with open(paths[-1], "wb") as file:
                file.write(dump)
        svg = os.path.join(self.folder, "graph.svg")
        probe = subprocess.run([PROBE, svg] + paths, stdout=subprocess.PIPE, check=True,
                               timeout=60)
        folded = {}
        for line in probe.stdout.decode().splitlines():
            match = re.fullmatch(r"(.+) (\d+)", line)
            self.assertIsNotNone(match, line)
            folded[match.group(1)] = int(match.group(2))
        hottest = max(folded, key=folded.get)
        self.assertEqual(hottest.split(";")[0], "dumps-busy")

        with open(svg, encoding="utf-8") as file:
            document = file.read()
        root = ElementTree.fromstring(document)
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        # The hottest stack's innermost frame, with its time and share.
        leaf = hottest.split(";")[-1]
        titles = re.findall(r"<title>" + re.escape(leaf) + r" \(([0-9.]+) ms, ([0-9.]+)%\)</title>",
                            document)
        total = sum(folded.values())
        self.assertTrue(any(abs(float(ms) - folded[hottest]) <= 0.5
                            and abs(float(share) - 100 * folded[hottest] / total) < 0.2
                            for ms, share in titles), titles)

        width, height = 1200, int(float(root.get("height")))
        _, _, rows = png_pixels(self.render(svg, width, height))
        counts = {kind: 0 for kind in COLOURS}
        for row in rows:
            for pixel in row:
                for kind, colour in COLOURS.items():
                    if pixel == colour:
                        counts[kind] += 1
        for kind, count in counts.items():
            self.assertGreater(count, 500, f"{kind} frames' colour in the picture: {counts}")


if __name__ == "__main__":
    unittest.main()
