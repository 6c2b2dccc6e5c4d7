// The picture of the fit of the best groups, read back with an XML parser:
// a panel per observed row with every observed and calculated intensity,
// the legend, the caption escaped.
#include "report/fit_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/match.h"
#include "xml_query.h"

namespace kerv {
namespace {

// The worked example of a real layer: the dioctahedral layer stacked as
// 0 0 2 4, on 8 rows.
struct Example {
    Example() {
        std::ifstream in(std::filesystem::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
        ObservedFile file = readObserved(in, "example", false);
        for (Observation& o : file.observations) o.l *= 4;
        pattern.emplace(4, file.observations, dioctahedralLayer(), LayerScoringOptions{});
        ranking = rankWithLayer(*pattern, {.top = 3}, false);
        for (const RankedGroup& group : ranking.best) fits.push_back(pattern->fit(group.members.front()));
    }
    std::optional<LayerPattern> pattern;
    Ranking ranking;
    std::vector<LayerFit> fits;
};

const Example& example() {
    static const Example e;
    return e;
}

TEST(FitPicture, APanelPerRowWithEveryIntensityAndALegendPerGroup) {
    const Example& e = example();
    ASSERT_EQ(e.ranking.best.size(), 3u);
    const std::string svg = fitPicture(*e.pattern, e.ranking.best, e.fits, {.observed = "<&\"> \xff.txt"});
    const Xml xml(svg);
    ASSERT_TRUE(xml.parsed());
    EXPECT_EQ(xml.all("/s:svg/s:title"), std::vector<std::string>{"Observed and calculated intensities of <&\"> \u00ff.txt"});

    // One panel per row, in the order of h, then k, each with a stick and a
    // marker per group for every one of its reflections.
    const std::vector<std::string> rows = xml.all("//s:g[@class='row']/s:text[1]");
    EXPECT_EQ(rows, (std::vector<std::string>{"row -1 1", "row -1 3", "row 0 2", "row 0 4", "row 1 1", "row 1 3",
                                              "row 2 0", "row 2 2"}));
    std::size_t sticks = 0;
    for (std::size_t r = 1; r <= rows.size(); ++r) {
        const std::string panel = "//s:g[@class='row'][" + std::to_string(r) + "]";
        const std::size_t observed = xml.count(panel + "/s:circle[@fill='#444']");
        EXPECT_GT(observed, 0u);
        EXPECT_EQ(xml.all(panel + "/s:text[2]"), std::vector<std::string>{std::to_string(observed) + " reflections"});
        for (const char* colour : {"#c0392b", "#2471a3", "#1e8449"}) {
            EXPECT_EQ(xml.count(panel + "/*[@stroke='" + std::string(colour) + "'][s:title]"), observed) << colour;
        }
        sticks += observed;
    }
    EXPECT_EQ(sticks, e.pattern->usedObservations().size());

    EXPECT_EQ(xml.all("//s:g[@class='legend']/s:text"),
              (std::vector<std::string>{"observed, with sigma where given",
                                        "rank 1 R1 0.0547 RTW 0 0 2 4 stagger 0.3900 0.0000",
                                        "rank 2 R1 0.7282 RTW 0 0 1 5 stagger 0.4323 0.0254",
                                        "rank 3 R1 0.7938 RTW 0 1 1 4 (and 1 more) stagger 0.3900 0.0000"}));
}

TEST(FitPicture, RefusesFitsThatAreNotOfTheGroupsOrTheObservations) {
    const Example& e = example();
    const std::span<const RankedGroup> two = std::span(e.ranking.best).first(2);
    EXPECT_THROW(fitPicture(*e.pattern, two, e.fits, {}), std::invalid_argument);
    std::vector<LayerFit> cut = e.fits;
    cut[1].calculated.pop_back();
    EXPECT_THROW(fitPicture(*e.pattern, e.ranking.best, cut, {}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
