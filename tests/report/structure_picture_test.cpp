// The picture of the stacking of a polytype, read back with an XML parser:
// every atom of the period inside the cell outline, a row of interlayer
// cations per layer, the legend and the caption escaped.
#include "report/structure_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kerv/layer.h"
#include "xml_query.h"

namespace kerv {
namespace {

struct Point {
    double x, y;
};

std::vector<Point> pointsOf(const std::string& text) {
    std::vector<Point> points;
    std::istringstream in(text);
    for (std::string pair; in >> pair;) {
        Point p{};
        if (std::sscanf(pair.c_str(), "%lf,%lf", &p.x, &p.y) == 2) points.push_back(p);
    }
    return points;
}

// Whether `p` lies in the convex polygon `corners` (either turn), within `slack` pixels.
bool inside(const std::vector<Point>& corners, Point p, double slack) {
    double low = 0, high = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point a = corners[i], b = corners[(i + 1) % corners.size()];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const double side = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / length;
        low = std::min(low, side), high = std::max(high, side);
    }
    return low > -slack || high < slack;
}

std::size_t count(const std::vector<LayerAtom>& atoms, const std::string& element) {
    return static_cast<std::size_t>(
        std::count_if(atoms.begin(), atoms.end(), [&](const LayerAtom& a) { return a.element == element; }));
}

// 2M1 and 3T of muscovite: both C-centred copies of each layer's K, each
// layer's K on a height of its own, evenly spaced, and every atom of the
// period inside the cell as projected along b (c leans in the xz plane).
TEST(StructurePicture, EveryAtomOfThePeriodInsideTheCellAndARowOfCationsPerLayer) {
    for (const std::vector<int>& rtw : {std::vector<int>{2, 4}, std::vector<int>{2, 2, 2}}) {
        const PolytypeStructure structure = stackLayers(dioctahedralLayer(), rtw);
        const Xml xml(structurePicture(structure, {.spaceGroup = "C2/c (No. 15)"}));
        ASSERT_TRUE(xml.parsed());
        const std::size_t n = rtw.size();

        const std::vector<std::string> k = xml.all("//s:g[@class='atoms']/s:circle[starts-with(s:title, 'K,')]/@cy");
        const std::size_t perLayer = count(dioctahedralLayer().atoms, "K");
        ASSERT_GT(perLayer, 0u);
        EXPECT_EQ(k.size(), n * perLayer);
        std::set<long> heights;
        for (const std::string& cy : k) heights.insert(std::lround(std::stod(cy)));
        ASSERT_EQ(heights.size(), n) << "one height of K per layer";
        const std::vector<long> h(heights.begin(), heights.end());
        for (std::size_t j = 2; j < n; ++j) EXPECT_NEAR(h[j] - h[j - 1], h[1] - h[0], 1);

        EXPECT_EQ(xml.count("//s:g[@class='atoms']/s:circle"), structure.atoms.size());
        const std::vector<Point> cell = pointsOf(xml.all("//s:polygon[@class='cell']/@points").at(0));
        ASSERT_EQ(cell.size(), 4u);
        const std::vector<std::string> xs = xml.all("//s:g[@class='atoms']/s:circle/@cx");
        const std::vector<std::string> ys = xml.all("//s:g[@class='atoms']/s:circle/@cy");
        for (std::size_t i = 0; i < xs.size(); ++i) {
            EXPECT_TRUE(inside(cell, {std::stod(xs[i]), std::stod(ys[i])}, 0.05)) << i << ": " << xs[i] << "," << ys[i];
        }
        // The neighbouring cells along a are there too, faded.
        EXPECT_GE(xml.count("//s:g[@class='neighbours']/s:circle"), 2 * structure.atoms.size());
    }
}

// Large cations, medium tetrahedral and octahedral cations, small anions,
// each element once in the legend; the caption escaped.
TEST(StructurePicture, DiscsSizedByElementALegendAndTheCaption) {
    const PolytypeStructure structure = stackLayers(dioctahedralLayer(), std::vector{2, 4});
    const Xml xml(structurePicture(structure, {.title = "<&\"> mica \xff", .spaceGroup = "C2/c (No. 15)"}));
    ASSERT_TRUE(xml.parsed());
    const auto radius = [&](const std::string& element) {
        const std::vector<std::string> r =
            xml.all("//s:g[@class='atoms']/s:circle[starts-with(s:title, '" + element + ",')]/@r");
        return r.empty() ? 0.0 : std::stod(r.front());
    };
    EXPECT_GT(radius("K"), radius("Si"));
    EXPECT_EQ(radius("Si"), radius("Al"));
    EXPECT_GT(radius("Al"), radius("O"));
    EXPECT_GT(radius("O"), 0);

    std::set<std::string> elements;
    for (const LayerAtom& atom : dioctahedralLayer().atoms) elements.insert(atom.element);
    const std::vector<std::string> legend = xml.all("//s:g[@class='legend']/s:text");
    EXPECT_EQ(std::set<std::string>(legend.begin(), legend.end()), elements);
    EXPECT_EQ(legend.size(), elements.size());
    EXPECT_EQ(legend.front(), "K");

    const std::vector<std::string> text = xml.all("/s:svg/s:text");
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text[0], "<&\"> mica \u00ff (RTW 2 4)");
    EXPECT_EQ(text[1], "the dioctahedral layer, space group C2/c (No. 15)");
    EXPECT_EQ(xml.all("/s:svg/s:title"), std::vector<std::string>{"The stacking of <&\"> mica \u00ff (RTW 2 4) projected along b"});
}

TEST(StructurePicture, RefusesAStructureWithoutAtoms) {
    PolytypeStructure empty = stackLayers(dioctahedralLayer(), std::vector{0});
    empty.atoms.clear();
    EXPECT_THROW(structurePicture(empty, {}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
