// The picture of a powder pattern, read back with an XML parser: each chain
// of a mixture a curve of its own colour with its share in the key, the
// axis of 2θ, d or Q, and the inset of the region of d 5.54–2.49 Å only
// where the pattern covers it, in the 2θ of the pattern's own wavelength.
#include "report/powder_views.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "xml_query.h"

namespace kerv {
namespace {

// A pattern of two chains from `from` to `to` by 0.05°, each a bump.
PowderResult mixture(double from, double to) {
    PowderResult result;
    for (double angle = from; angle <= to + 1e-9; angle += 0.05) result.twoTheta.push_back(angle);
    result.components.assign(2, std::vector<double>(result.twoTheta.size(), 0.0));
    for (std::size_t i = 0; i < result.twoTheta.size(); ++i) {
        result.components[0][i] = 1 + (i % 40 == 0 ? 10 : 0);
        result.components[1][i] = 2;
        result.calculated.push_back(result.components[0][i] + result.components[1][i]);
    }
    return result;
}

PowderDescription described(double wavelength) {
    PowderDescription d;
    d.polytype = "2M1 + 1Md";
    d.layer = "dioctahedral";
    d.radiation = "Cu Kα1 + Kα2";
    d.wavelength = wavelength;
    d.components = {{"2M1", 0.6}, {"1Md", 0.4}};
    d.thickness = "inf";
    return d;
}

TEST(PowderPicture, EachChainOfAMixtureIsACurveOfItsOwnWithItsShareInTheKey) {
    const Xml svg(powderPicture(mixture(5, 65), described(1.540562)));
    ASSERT_TRUE(svg.parsed());
    // The sum and each chain, in the frame and again in the inset.
    EXPECT_EQ(svg.count("//s:polyline"), 6u);
    EXPECT_EQ(svg.count("//s:polyline[@stroke='#2471a3']"), 2u);
    EXPECT_EQ(svg.count("//s:polyline[@stroke='#d68910']"), 2u);
    const std::vector<std::string> texts = svg.all("//s:text");
    for (const char* word : {"sum", "2M1 (0.6)", "1Md (0.4)", "2θ (°)"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), word), texts.end()) << word;
    }
}

TEST(PowderPicture, TheInsetIsTheRegionOfDOfTheMicasWhereThePatternCoversIt) {
    struct Case {
        const char* name;
        double from, to, wavelength;
        PowderAxis axis;
        bool inset;
        const char* axisWords;
    };
    for (const Case& c : {Case{"Cu, 5-65", 5, 65, 1.540562, PowderAxis::TwoTheta, true, "2θ (°)"},
                          Case{"Cu, 20-65", 20, 65, 1.540562, PowderAxis::TwoTheta, false, "2θ (°)"},
                          // Co Kα1: d 5.54-2.49 Å lies at 18.6-42.1°.
                          Case{"Co, 18-43", 18, 43, 1.788965, PowderAxis::Spacing, true, "d (Å)"},
                          Case{"Co, 18-40", 18, 40, 1.788965, PowderAxis::Q, false, "Q (Å⁻¹)"}}) {
        SCOPED_TRACE(c.name);
        const Xml svg(powderPicture(mixture(c.from, c.to), described(c.wavelength), c.axis));
        ASSERT_TRUE(svg.parsed());
        EXPECT_EQ(svg.count("//s:text[starts-with(., 'd 5.54')]"), c.inset ? 1u : 0u);
        EXPECT_EQ(svg.count("//s:polyline"), c.inset ? 6u : 3u);
        EXPECT_EQ(svg.count("//s:text[. = '" + std::string(c.axisWords) + "']"), 1u);
    }
}

}  // namespace
}  // namespace kerv
