#include "dumps/flame_graph.h"

#include <gtest/gtest.h>

#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::FlameBox;
using dumps::FlameGraphSvg;
using dumps::FoldedStack;
using dumps::FrameKind;
using dumps::LayOutFlames;
using dumps::XmlEscaped;

// The profile of two dumps of temurin25-virtual.txt, the second with each
// thread's cpu= raised: the busy thread, the virtual thread and the others.
std::vector<FoldedStack> FixtureStacks() {
  const std::string first(dumps::testdata::Fixture("temurin25-virtual"));
  std::string second = first;
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"cpu=505.53ms", "cpu=905.53ms"},
                                                        {"cpu=493.72ms", "cpu=793.72ms"},
                                                        {"cpu=65.49ms", "cpu=75.49ms"},
                                                        {"cpu=1.03ms", "cpu=6.03ms"}}) {
    // A missing text is reported but not replaced, since replace at npos would throw and hide
    // which one was missing.
    const std::size_t at = second.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) second.replace(at, from.size(), to);
  }
  // No thread times are given, so the time comes from the cpu= differences between the two dumps:
  // 505.53 to 905.53 makes 400 ms. Threads left unchanged count nothing and are not folded.
  return dumps::FoldStacks(dumps::SampleThreads({{first, {}}, {second, {}}}));
}

TEST(FlameGraphTest, EachFrameStandsWithinItsParentAndTheRootsMakeTheWhole) {
  const std::vector<FoldedStack> stacks = FixtureStacks();
  const dumps::FlameLayout layout = LayOutFlames(stacks);
  // 400 + 300 + 10 + 5 ms.
  EXPECT_EQ(layout.total, 7'150'000u);
  ASSERT_FALSE(layout.boxes.empty());
  const double whole = dumps::kImageWidth - 2 * dumps::kSideMargin;
  double roots = 0;
  // Sums over each box's direct callees, under the box's own index, compared with the box itself
  // once all are gathered.
  std::vector<double> calleesWidth(layout.boxes.size(), 0);
  std::vector<std::uint64_t> calleesTime(layout.boxes.size(), 0);
  for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
    const FlameBox& box = layout.boxes[i];
    // The tolerance of 1e-9 absorbs the rounding of positions that are built up by adding widths.
    EXPECT_GE(box.x, dumps::kSideMargin - 1e-9) << box.name;
    EXPECT_LE(box.x + box.width, dumps::kSideMargin + whole + 1e-9) << box.name;
    if (box.parent == dumps::kNoParent) {
      EXPECT_EQ(box.depth, 0u);
      EXPECT_EQ(box.kind, FrameKind::kRoot);
      roots += box.width;
      // A root's parent is kNoParent, which must not be used as an index below.
      continue;
    }
    // Proves that parents come first, and stops the test before a bad index is used.
    ASSERT_LT(box.parent, i) << box.name;
    const FlameBox& parent = layout.boxes[box.parent];
    EXPECT_EQ(box.depth, parent.depth + 1);
    EXPECT_LE(box.width, parent.width + 1e-9) << box.name;
    EXPECT_GE(box.x, parent.x - 1e-9) << box.name;
    EXPECT_LE(box.x + box.width, parent.x + parent.width + 1e-9) << box.name;
    calleesWidth[box.parent] += box.width;
    calleesTime[box.parent] += box.time;
  }
  for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
    // Less than the box is allowed: a frame may have time of its own, or callees too narrow to be
    // drawn.
    EXPECT_LE(calleesWidth[i], layout.boxes[i].width + 1e-9) << layout.boxes[i].name;
    // Times are whole numbers, so no tolerance is needed.
    EXPECT_LE(calleesTime[i], layout.boxes[i].time) << layout.boxes[i].name;
  }
  // Holds because no root is left out: even 5 ms of 715 is about 8 px, far above kNarrowest.
  EXPECT_NEAR(roots, whole, 1e-6);
  // The spinning methods are the widest of their kind: the two threads' 700 ms.
  double spin = 0;
  for (const FlameBox& box : layout.boxes)
    if (box.name == "DumpFixture.spin") spin += box.width;
  // The method stands under more than one root, so its boxes are added up: 400 + 300 of 715 ms,
  // about 1155 px.
  EXPECT_NEAR(spin, whole * 700 / 715, 1e-6);
}

TEST(FlameGraphTest, SidesByNameAndKinds) {
  // The stacks are given out of name order, and the first two share their root and first callee.
  // The total is 8 ms, of which t and s have 4 each.
  const dumps::FlameLayout layout = LayOutFlames({{{"t", "java.lang.Thread.run", "B.b"}, 30'000},
                                                  {{"t", "java.lang.Thread.run", "A.a"}, 10'000},
                                                  {{"s", "jdk.internal.X.y"}, 40'000}});
  // Two for s and four for t, as the shared "t" and "java.lang.Thread.run" are merged into one box
  // each.
  ASSERT_EQ(layout.boxes.size(), 6u);
  // s first, then t, whose callees A.a then B.b.
  EXPECT_EQ(layout.boxes[0].name, "s");
  EXPECT_EQ(layout.boxes[1].kind, FrameKind::kJdk);
  EXPECT_EQ(layout.boxes[2].name, "t");
  // s takes 4 of the 8 ms, half of 1180 px, and t starts where it ends.
  EXPECT_DOUBLE_EQ(layout.boxes[2].x, dumps::kSideMargin + 590);
  EXPECT_EQ(layout.boxes[4].name, "A.a");
  EXPECT_EQ(layout.boxes[4].kind, FrameKind::kApplication);
  // 1 of the 8 ms.
  EXPECT_DOUBLE_EQ(layout.boxes[4].width, 1180.0 / 8);
  EXPECT_EQ(layout.boxes[5].name, "B.b");
  EXPECT_DOUBLE_EQ(layout.boxes[5].x, layout.boxes[4].x + layout.boxes[4].width);
  // Counts the frames above the root, not the root itself: run is 1, A.a and B.b are 2.
  EXPECT_EQ(layout.depth, 2u);
  // A frame too narrow to see is left out with its callees.
  EXPECT_EQ(LayOutFlames({{{"t", "A.a"}, 100'000'000}, {{"u", "B.b"}, 1}}).boxes.size(), 2u);
}

TEST(FlameGraphTest, LaysOutAStackOfTwoHundredThousandFramesWithoutGoingAsDeep) {
  // Deeper than any folded stack (folded_stacks.h keeps kMostFoldedFrames):
  // the layout and its tree go by loops, not by a call a frame.
  FoldedStack deep{{"deep"}, 10'000};
  deep.frames.resize(200'001, "Deep.recurse");
  const dumps::FlameLayout layout = LayOutFlames({deep, {{"deep", "Other.one"}, 10'000}});
  ASSERT_EQ(layout.boxes.size(), 200'002u);
  EXPECT_EQ(layout.depth, 200'000u);
  // Parents before their callees, a frame's callees in their names' order.
  EXPECT_EQ(layout.boxes[1].name, "Deep.recurse");
  EXPECT_EQ(layout.boxes[200'000].depth, 200'000u);
  EXPECT_EQ(layout.boxes[200'001].name, "Other.one");
  EXPECT_EQ(layout.boxes[200'001].parent, 0u);
  EXPECT_DOUBLE_EQ(layout.boxes[200'001].x, dumps::kSideMargin + 590);
}

TEST(FlameGraphTest, EscapesTextAndReplacesWhatXmlForbids) {
  EXPECT_EQ(XmlEscaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  // The length is given because the text ends in a zero byte, at which a plain C string would
  // stop.
  EXPECT_EQ(XmlEscaped(std::string("x\x01y\x1f\x7fz\0", 7)), "x?y??z?");
  EXPECT_EQ(XmlEscaped("\t\n\r"), "&#9;&#10;&#13;");
  // UTF-8 kept; broken sequences, a surrogate and U+FFFE are not.
  EXPECT_EQ(XmlEscaped("\xc3\xa9\xe2\x82\xac"), "\xc3\xa9\xe2\x82\xac");
  // One "?" for each bad byte: one for c3, whose next byte "(" is kept, one for ff, three for the
  // surrogate and three for U+FFFE.
  EXPECT_EQ(XmlEscaped("\xc3(\xff\xed\xa0\x80\xef\xbf\xbe"), "?(???????");
  EXPECT_EQ(XmlEscaped("\xf0\x9f\x94\xa5"), "\xf0\x9f\x94\xa5");
  // A three-byte sequence that ends too early; its two bytes are replaced one by one.
  EXPECT_EQ(XmlEscaped("\xe2\x82"), "??");
}

TEST(FlameGraphTest, TheDocumentEscapesNamesAndTitlesEachFrame) {
  // Markup characters, a control character and a byte that cannot start UTF-8, all in one name.
  const std::string name = std::string("Evil<&\">.m\x02") + "\xff";
  const std::string svg =
      FlameGraphSvg({{{"root", name}, 20'000}, {{"root", "B.b"}, 60'000}}, "Profile <of> pid 12");
  EXPECT_EQ(svg.find('\x02'), std::string::npos);
  EXPECT_EQ(svg.find('\xff'), std::string::npos);
  EXPECT_EQ(svg.find("Evil<"), std::string::npos);
  EXPECT_NE(svg.find("<title>Evil&lt;&amp;&quot;&gt;.m?? (2.0 ms, 25.00%)</title>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<title>B.b (6.0 ms, 75.00%)</title>"), std::string::npos);
  EXPECT_NE(svg.find("<title>root (8.0 ms, 100.00%)</title>"), std::string::npos);
  EXPECT_NE(svg.find(">Profile &lt;of&gt; pid 12 (8.0 ms of processor time)</text>"),
            std::string::npos);
  // Nothing outside the file: no link, no other URL than the namespace's
  // name, one script of its own at the end, which loads nothing.
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find(" src="), std::string::npos);
  const std::size_t script = svg.find("<script type=\"text/ecmascript\"><![CDATA[\n");
  ASSERT_NE(script, std::string::npos);
  EXPECT_EQ(svg.rfind("<script"), script);
  // The first "]]>" must be the one that closes the script, as an earlier one would end the CDATA
  // section in the middle of the code.
  EXPECT_EQ(svg.find("]]>"), svg.size() - std::string("]]></script>\n</svg>\n").size());
  // Searches from the script's start, so only the script and the closing tags are looked at.
  for (const char* loads : {"fetch", "XMLHttpRequest", "import", "url(", "src", "eval"})
    EXPECT_EQ(svg.find(loads, script), std::string::npos) << loads;
  EXPECT_EQ(svg.find("http"), svg.find("http://www.w3.org/2000/svg"));
  // The first and last match being the same means that there is exactly one.
  EXPECT_EQ(svg.rfind("http"), svg.find("http"));
  // Each kind's colour.
  for (const FrameKind kind : {FrameKind::kRoot, FrameKind::kApplication})
    EXPECT_NE(svg.find(std::string(dumps::ColourOf(kind))), std::string::npos);
}

TEST(FlameGraphTest, ShowsANameWhereItFitsAndCutsItShortElsewhere) {
  // 1180 px for 118 ms: 10 px a millisecond.
  const std::string svg = FlameGraphSvg({{{"t", "Short.name"}, 1'000'000},
                                         {{"t", "A.veryLongMethodNameThatCannotFit"}, 100'000},
                                         {{"t", "Tiny.x"}, 40'000},
                                         {{"u"}, 40'000}},
                                        "p");
  // 100 ms is 1000 px, room for 138 characters, so the name stays whole.
  EXPECT_NE(svg.find(">Short.name</text>"), std::string::npos) << svg;
  // 100 px: (100 - 6) / 7.2 = 13 characters.
  EXPECT_NE(svg.find(">A.veryLongM..</text>"), std::string::npos) << svg;
  // 40 px: 4 characters, not enough for "Tiny.x"; its title is there.
  EXPECT_NE(svg.find(">Ti..</text>"), std::string::npos) << svg;
  // The title has the full name whatever the box's width.
  EXPECT_NE(svg.find("<title>Tiny.x (4.0 ms"), std::string::npos);
}

}  // namespace
