// A busy spell's profile drawn as a flame graph: one self-contained SVG file
// from the folded stacks (folded_stacks.h), which a browser opens as it is.
//
// The threads' roots stand at the bottom, each frame's callees on it. A
// frame's width is its processor time (its own and its callees'), the whole
// width the profile's; frames of one parent stand side by side in the order
// of their names. Each frame is a rectangle with its name where it fits (the
// text's width estimated as kCharWidth a character; a name cut short ends in
// "..", one with room for fewer than three characters shows none) and a
// <title> with its name, its milliseconds and its share of the whole, which a
// browser shows when the pointer rests on it. A frame narrower than
// kNarrowest is left out with its callees. The colour tells the kind: the
// thread's root, a JDK library frame ("java.", "javax.", "jdk.", "sun.",
// "com.sun."), or the application's. The file refers to nothing outside it;
// all text is XML-escaped, and a character XML 1.0 forbids (a control
// character, a byte that is no UTF-8) becomes "?". A small script of its own,
// at its end, zooms where a browser runs it: a click on a frame widens it and
// its callees to the whole width; "Reset zoom" (or the Escape key) shows all
// again. Without the script the picture is the same, only fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dumps/folded_stacks.h"

namespace dumps {

enum class FrameKind { kRoot, kJdk, kApplication };

// The kind of a frame `depth` frames above its thread's root.
FrameKind KindOf(std::string_view frame, std::size_t depth);
// The fill colour of a kind, as "#rrggbb".
std::string_view ColourOf(FrameKind kind);

// One frame of the picture.
struct FlameBox {
  std::string name;
  // 0 for a thread's root.
  std::size_t depth = 0;
  // The box it stands on; kNoParent for a root.
  std::size_t parent = 0;
  // In pixels from the picture's left edge.
  double x = 0;
  double width = 0;
  // In 100 ns units.
  std::uint64_t time = 0;
  FrameKind kind = FrameKind::kRoot;
};

constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
constexpr double kImageWidth = 1200;
// Between the frames and the picture's left and right edges.
constexpr double kSideMargin = 10;
constexpr double kFrameHeight = 16;
constexpr double kCharWidth = 7.2;
constexpr double kNarrowest = 0.1;

struct FlameLayout {
  // In 100 ns units: the sum of the stacks' times.
  std::uint64_t total = 0;
  // Parents before their callees.
  std::vector<FlameBox> boxes;
  // The most frames above a root.
  std::size_t depth = 0;
};

FlameLayout LayOutFlames(const std::vector<FoldedStack>& stacks);

// The SVG file's text; `title` heads it.
std::string FlameGraphSvg(const std::vector<FoldedStack>& stacks, std::string_view title);

// `text` for an XML document's text or attribute value.
std::string XmlEscaped(std::string_view text);

}  // namespace dumps
