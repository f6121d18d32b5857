#include "dumps/flame_graph.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "dumps/printed.h"

namespace dumps {
namespace {

constexpr double kTopMargin = 40;
constexpr double kBottomMargin = 10;

// The stacks as a tree: each frame's callees by name. The nodes stand in one
// vector, the root of all first, and name their callees by index, so that
// neither building, laying out nor destroying the tree goes as deep as a
// stack.
struct Node {
  std::uint64_t time = 0;
  std::map<std::string, std::size_t> callees;
};

// The boxes of the tree's frames, parents before their callees, each
// frame's callees side by side in the order of their names.
void Place(const std::vector<Node>& nodes, double scale, FlameLayout& layout) {
  // A frame to place: its node, name, depth, parent box and left edge.
  struct Pending {
    std::size_t node;
    const std::string* name;
    std::size_t depth;
    std::size_t parent;
    double x;
  };
  std::vector<Pending> pending;
  // Pushes the callees of `node` (laid from `x`) so that the first by name
  // is taken first.
  const auto pushCallees = [&](const Node& node, std::size_t depth, std::size_t parent, double x) {
    const std::size_t first = pending.size();
    for (const auto& [name, callee] : node.callees) {
      pending.push_back({callee, &name, depth, parent, x});
      x += static_cast<double>(nodes[callee].time) * scale;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  };
  pushCallees(nodes.front(), 0, kNoParent, kSideMargin);
  while (!pending.empty()) {
    const Pending frame = pending.back();
    pending.pop_back();
    const Node& node = nodes[frame.node];
    const double width = static_cast<double>(node.time) * scale;
    if (width < kNarrowest) continue;
    const std::size_t index = layout.boxes.size();
    layout.boxes.push_back({*frame.name, frame.depth, frame.parent, frame.x, width, node.time,
                            KindOf(*frame.name, frame.depth)});
    layout.depth = std::max(layout.depth, frame.depth);
    pushCallees(node, frame.depth + 1, index, frame.x);
  }
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The length of the UTF-8 sequence that starts `text`, 0 when it is none, or
// names a character XML 1.0 forbids (a surrogate, U+FFFE, U+FFFF).
std::size_t Utf8Length(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 on would then compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only codes past 0x10ffff;
  // they fall through to 0, as does a stray continuation byte.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
    code = first & 0x1fu;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    code = first & 0x0fu;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    code = first & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text; this also keeps the loop below within bounds.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80u) return 0;
    // Each continuation byte brings six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac.
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  // The smallest code that needs each length, indexed by length. It rejects overlong forms: e0 80
  // 80 decodes to 0, below 0x800.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff) return 0;
  if ((code >= 0xd800 && code <= 0xdfff) || code == 0xfffe || code == 0xffff) return 0;
  return length;
}

// The name cut to what fits in `width` pixels; empty when under three
// characters would.
std::string Fitted(const std::string& name, double width) {
  // Three pixels are kept free on each side, matching the label's start at x + 3. A very narrow
  // box makes this negative, so the test below must come before the conversion to an unsigned
  // type.
  const double room = (width - 6) / kCharWidth;
  if (room < 3) return std::string();
  const auto fits = static_cast<std::size_t>(room);
  if (name.size() <= fits) return name;
  // Leaves room for the two dots: 13 that fit keep 11. As fits is at least 3 here, cut starts at 1
  // or more.
  std::size_t cut = fits - 2;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0u) == 0x80u) --cut;
  return name.substr(0, cut) + "..";
}

// Coordinates are rounded by up to 0.005. The script compares sums of two coordinates on either
// side, four roundings in all, hence its slack of 0.02.
std::string Number(double value) { return Printed("%.2f", value); }

// Zooming, for a browser that runs it: a click on a frame widens it to the
// whole width with its callees, its callers below it full wide, the others
// hidden; a click on "Reset zoom" or the Escape key shows all again. The
// widths and names are the file's own (the rectangles' x and width, the
// titles' names), fitted as Fitted does.
// After "var left = ..., width = ..., charWidth = ...;".
constexpr const char* kZoomScript = R"(  var slack = 0.02;
  var frames = Array.prototype.slice.call(document.querySelectorAll("g.f"));
  function fit(name, w) {
    var room = Math.floor((w - 6) / charWidth);
    if (room < 3) return "";
    return name.length <= room ? name : name.slice(0, room - 2) + "..";
  }
  function show(g, x, w) {
    var rect = g.querySelector("rect"), text = g.querySelector("text");
    g.style.display = "";
    rect.setAttribute("x", x.toFixed(2));
    rect.setAttribute("width", w.toFixed(2));
    text.setAttribute("x", (x + 3).toFixed(2));
    text.textContent = fit(g.frameName, w);
  }
  function zoom(target) {
    var scale = width / target.w;
    frames.forEach(function (g) {
      var within = g.x >= target.x - slack && g.x + g.w <= target.x + target.w + slack;
      var under = g.x <= target.x + slack && g.x + g.w >= target.x + target.w - slack;
      if (g.y <= target.y && within) show(g, left + (g.x - target.x) * scale, g.w * scale);
      else if (g.y > target.y && under) show(g, left, width);
      else g.style.display = "none";
    });
  }
  function reset() { frames.forEach(function (g) { show(g, g.x, g.w); }); }
  frames.forEach(function (g) {
    var rect = g.querySelector("rect"), title = g.querySelector("title").textContent;
    g.x = Number(rect.getAttribute("x"));
    g.w = Number(rect.getAttribute("width"));
    g.y = Number(rect.getAttribute("y"));
    g.frameName = title.slice(0, title.lastIndexOf(" ("));
    g.addEventListener("click", function () { zoom(g); });
  });
  document.getElementById("reset").addEventListener("click", reset);
  document.addEventListener("keydown", function (e) { if (e.key === "Escape") reset(); });
})();
]]></script>
)";

}  // namespace

FrameKind KindOf(std::string_view frame, std::size_t depth) {
  if (depth == 0) return FrameKind::kRoot;
  // The closing dot makes whole package names match, so "javafx.X" is not taken for "java.".
  for (const std::string_view library : {"java.", "javax.", "jdk.", "sun.", "com.sun."}) {
    if (StartsWith(frame, library)) return FrameKind::kJdk;
  }
  return FrameKind::kApplication;
}

std::string_view ColourOf(FrameKind kind) {
  switch (kind) {
    case FrameKind::kRoot:
      return "#b4b4d2";
    case FrameKind::kJdk:
      return "#5aaadc";
    case FrameKind::kApplication:
      break;
  }
  return "#e6823c";
}

FlameLayout LayOutFlames(const std::vector<FoldedStack>& stacks) {
  FlameLayout layout;
  std::vector<Node> nodes(1);
  for (const FoldedStack& stack : stacks) {
    nodes.front().time += stack.time;
    std::size_t node = 0;
    for (const std::string& frame : stack.frames) {
      const auto [callee, added] = nodes[node].callees.try_emplace(frame, nodes.size());
      const std::size_t next = callee->second;
      if (added) nodes.emplace_back();
      nodes[next].time += stack.time;
      node = next;
    }
  }
  layout.total = nodes.front().time;
  if (layout.total == 0) return layout;
  Place(nodes, (kImageWidth - 2 * kSideMargin) / static_cast<double>(layout.total), layout);
  return layout;
}

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else if (c == '"') {
      escaped += "&quot;";
    } else if (c == '\'') {
      escaped += "&#39;";
    } else if (c == '\t' || c == '\n' || c == '\r') {
      // Written as references because an XML parser turns raw tabs and line breaks in attribute
      // values into spaces.
      escaped += Printed("&#%d;", static_cast<int>(c));
    } else if (c < 0x20 || c == 0x7f) {
      escaped += '?';
    } else if (c < 0x80) {
      escaped += static_cast<char>(c);
    } else {
      length = Utf8Length(text);
      if (length == 0) {
        escaped += '?';
        // Only the bad byte is skipped, so reading resumes at the next one: c3 followed by "("
        // becomes "?(".
        length = 1;
      } else {
        escaped += text.substr(0, length);
      }
    }
    text.remove_prefix(length);
  }
  return escaped;
}

std::string FlameGraphSvg(const std::vector<FoldedStack>& stacks, std::string_view title) {
  const FlameLayout layout = LayOutFlames(stacks);
  // A root alone has depth 0 yet needs a row, hence the + 1: depth 2 gives 40 + 3 * 16 + 10 = 98.
  const double height =
      kTopMargin + static_cast<double>(layout.depth + 1) * kFrameHeight + kBottomMargin;
  const double totalMs = static_cast<double>(layout.total) / 10'000;
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
         Number(kImageWidth) + "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " +
         Number(kImageWidth) + " " + Number(height) + "\">\n";
  svg +=
      "<style>text { font-family: monospace; font-size: 12px; fill: #000000; }"
      " g.f, #reset { cursor: pointer; }</style>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Number(kSideMargin) + "\" y=\"24\">" +
         XmlEscaped(std::string(title) + Printed(" (%.1f ms of processor time)", totalMs)) +
         "</text>\n";
  svg += "<text id=\"reset\" x=\"" + Number(kImageWidth - kSideMargin) +
         "\" y=\"24\" text-anchor=\"end\">Reset zoom</text>\n";
  for (const FlameBox& box : layout.boxes) {
    // SVG's y grows downwards, so roots get the largest y. At height 98 a root is at 72 and a
    // frame of depth 2 at 40, just under the top margin. The script relies on this to tell callers
    // from callees.
    const double y = height - kBottomMargin - static_cast<double>(box.depth + 1) * kFrameHeight;
    const double ms = static_cast<double>(box.time) / 10'000;
    const double share = 100 * static_cast<double>(box.time) / static_cast<double>(layout.total);
    // The script recovers the name by cutting the title at its last " (", so the text added after
    // the name must contain that exactly once. The rectangle is a pixel short of its row, which
    // separates the rows.
    svg += "<g class=\"f\"><title>" + XmlEscaped(box.name) +
           Printed(" (%.1f ms, %.2f%%)", ms, share) + "</title><rect x=\"" + Number(box.x) +
           "\" y=\"" + Number(y) + "\" width=\"" + Number(box.width) + "\" height=\"" +
           Number(kFrameHeight - 1) + "\" fill=\"" + std::string(ColourOf(box.kind)) + "\"/>";
    // Empty where the name does not fit, for the zoom to fill.
    svg += "<text x=\"" + Number(box.x + 3) + "\" y=\"" + Number(y + kFrameHeight - 4) + "\">" +
           XmlEscaped(Fitted(box.name, box.width)) + "</text>";
    svg += "</g>\n";
  }
  // Opens the function that kZoomScript closes. CDATA lets the script use "<" and "&&" unescaped,
  // and coming after the frames lets it find them all when it runs.
  svg += "<script type=\"text/ecmascript\"><![CDATA[\n(function () {\n  var left = " +
         Number(kSideMargin) + ", width = " + Number(kImageWidth - 2 * kSideMargin) +
         ", charWidth = " + Number(kCharWidth) + ";\n";
  svg += kZoomScript;
  svg += "</svg>\n";
  return svg;
}

}  // namespace dumps
