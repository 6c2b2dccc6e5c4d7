// The picture of the fit of the best groups, read back with an XML parser:
// a panel per observed row with every observed and calculated intensity,
// the differences below, each row's fit, the axes named, the user's (H K L)
// in the tooltips, twin domains each in a style of its own, the legend, the
// caption escaped.
#include "report/fit_picture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/layer_cif.h"
#include "files/observed_file.h"
#include "files/reflection_file.h"
#include "report/layer_ranking.h"
#include "run/match_run.h"
#include "xml_query.h"

namespace kerv {
namespace {

const std::filesystem::path sourceDir(KERV_SOURCE_DIR);

std::vector<Observation> ownFormat(const std::string& name, int layers) {
    std::ifstream in(sourceDir / "examples" / name);
    ObservedFile file = readObserved(in, name, false);
    for (Observation& o : file.observations) o.l *= layers;
    return file.observations;
}

// A ranking with the dioctahedral layer and the fits of its best groups.
struct Fitted {
    Fitted(int layers, std::vector<Observation> observed, int top, bool twins,
           const std::optional<CrystalCell>& cell = std::nullopt)
        : observations(std::move(observed)) {
        const std::vector<LayerModel> models = layerModelsNamed("dioctahedral").models;
        const RankingOptions options{.top = groupsToRankFor(twins, 0, top)};
        ranked = rankWithLayers(layers, observations, models, {}, false, "obs",
                                [&](const LayerPattern& pattern, std::size_t) {
                                    return rankWithLayer(pattern, options, false, std::nullopt);
                                });
        if (twins) composites = fitComposites(*ranked.pattern, ranked.ranking.best, observations, {}, true, 0, top);
        fits = fitsOfBest(ranked.pattern, ranked.ranking, composites ? &*composites : nullptr, 3, false, cell);
    }
    std::span<const RankedGroup> groups() const { return std::span(ranked.ranking.best).first(fits.fits.size()); }

    std::vector<Observation> observations;
    LayerRanking ranked;
    std::optional<CompositeResults> composites;
    BestFits fits;
};

// The worked example of a real layer: the dioctahedral layer stacked as
// 0 0 2 4, on 8 rows; three groups drawn.
const Fitted& muscovite() {
    static const Fitted fitted(4, ownFormat("observed-muscovite-4layer.txt", 4), 3, false);
    return fitted;
}

TEST(FitPicture, APanelPerRowWithEveryIntensityTheDifferencesAndALegendPerGroup) {
    const Fitted& e = muscovite();
    ASSERT_EQ(e.fits.fits.size(), 3u);
    const std::string svg = fitPicture(e.fits, e.groups(), {.observed = "<&\"> \xff.txt"});
    const Xml xml(svg);
    ASSERT_TRUE(xml.parsed());
    EXPECT_EQ(xml.all("/s:svg/s:title"), std::vector<std::string>{"Observed and calculated intensities of <&\"> \u00ff.txt"});

    // One panel per row, in the order of h, then k, each with a stick and a
    // marker per group for every one of its reflections, and a difference
    // per group and reflection.
    const std::vector<std::string> rows = xml.all("//s:g[@class='row']/s:text[1]");
    EXPECT_EQ(rows, (std::vector<std::string>{"row -1 1", "row -1 3", "row 0 2", "row 0 4", "row 1 1", "row 1 3",
                                              "row 2 0", "row 2 2"}));
    std::size_t sticks = 0;
    for (std::size_t r = 1; r <= rows.size(); ++r) {
        SCOPED_TRACE(rows[r - 1]);
        const std::string panel = "//s:g[@class='row'][" + std::to_string(r) + "]";
        const std::size_t observed = xml.count(panel + "/s:circle[@fill='#444']");
        EXPECT_GT(observed, 0u);
        EXPECT_EQ(xml.all(panel + "/s:text[2]"), std::vector<std::string>{std::to_string(observed) + " reflections"});
        for (const char* colour : {"#c0392b", "#2471a3", "#1e8449"}) {
            const std::string drawn = panel + "/*[@stroke='" + std::string(colour) + "' or @fill='" + colour + "']";
            EXPECT_EQ(xml.count(drawn + "[not(@class)][s:title]"), observed) << colour;
            EXPECT_EQ(xml.count(drawn + "[@class='difference'][s:title]"), observed) << colour;
            EXPECT_EQ(xml.count(drawn + "[@class='difference'][self::s:polyline]"), 1u) << colour;
        }
        // Each group's R1 and scale on the row; the axes named.
        EXPECT_EQ(xml.count(panel + "/s:text[@class='row-fit']"), 3u);
        EXPECT_EQ(xml.all(panel + "/s:text[@class='axis-name']"),
                  (std::vector<std::string>{"I (the file's units)", "obs − calc", "ζ (reciprocal layer spacings, 1/d)"}));
        sticks += observed;
    }
    EXPECT_EQ(sticks, e.fits.pattern->usedObservations().size());
    // The calculated values are markers: the only lines joining points are
    // the differences.
    EXPECT_EQ(xml.count("//s:polyline[not(@class='difference')]"), 0u);
    EXPECT_EQ(xml.all("//s:g[@class='row'][1]/s:text[@class='row-fit']"),
              (std::vector<std::string>{"rank 1: R1 0.0599, scale 0.01044", "rank 2: R1 0.4841, scale 0.006289",
                                        "rank 3: R1 0.9734, scale 0.0003678"}));

    EXPECT_EQ(xml.all("//s:g[@class='legend']/s:text"),
              (std::vector<std::string>{"observed, with sigma where given",
                                        "rank 1 R1 0.0547 RTW 0 0 2 4 stagger 0.3900 0.0000",
                                        "rank 2 R1 0.7282 RTW 0 0 1 5 stagger 0.4323 0.0254",
                                        "rank 3 R1 0.7938 RTW 0 1 1 4 (and 1 more) stagger 0.3900 0.0000",
                                        "below each row: I_obs − I_calc of each group, in its colour"}));
}

// Where a cell placed the observations, every tooltip of a reflection names
// it as the file indexes it.
TEST(FitPicture, TooltipsNameTheReflectionsOnTheUsersCell) {
    const std::string path = (sourceDir / "tests" / "files" / "twomone.hkl").string();
    const CrystalCell cell{5.3, 9.18, 20.0, 90, 95.07, 90};
    const ReflectionData data = readReflections(path, ReflectionFormat::Hklf4, cell, 2);
    const Fitted fitted(2, data.observations, 1, false, cell);
    const Xml xml(fitPicture(fitted.fits, fitted.groups(), {}));
    ASSERT_TRUE(xml.parsed());

    std::set<std::string> inFile;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        int h = 0, k = 0, l = 0;
        if (words >> h >> k >> l && (h != 0 || k != 0 || l != 0)) {
            inFile.insert("(" + std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l) + ")");
        }
    }
    const auto indices = [&](const std::string& path) {
        std::multiset<std::string> found;
        for (const std::string& tooltip : xml.all(path)) {
            const std::size_t open = tooltip.find('('), close = tooltip.find(')');
            found.insert(open < close && close != std::string::npos ? tooltip.substr(open, close - open + 1) : tooltip);
        }
        return found;
    };
    const std::multiset<std::string> expected(inFile.begin(), inFile.end());
    EXPECT_EQ(expected.size(), data.observations.size());
    EXPECT_EQ(indices("//s:g[@class='row']/s:circle[@fill='#444']/s:title"), expected);
    EXPECT_EQ(indices("//s:g[@class='row']/s:circle[@class='difference']/s:title"), expected);
}

// A twinned 2M1 crystal: each domain drawn in a colour and a dash of its
// own, named in the legend with its share, and stacked in the panels in
// those styles alone.
TEST(FitPicture, TwinDomainsInStylesOfTheirOwnNamedInTheLegend) {
    const Fitted fitted(2, ownFormat("observed-twinned-2M1.txt", 2), 1, true);
    ASSERT_TRUE(fitted.fits.twins.at(0).significant);
    const Xml xml(fitPicture(fitted.fits, fitted.groups(), {}));
    ASSERT_TRUE(xml.parsed());

    EXPECT_EQ(xml.all("//s:g[@class='legend']/s:text[@class='domain-name']"),
              (std::vector<std::string>{"0° 62%", "60° 4%", "120° 25%", "180° 5%", "240° 1%", "300° 4%"}));
    const auto styles = [&](const std::string& lines) {
        const std::vector<std::string> colours = xml.all(lines + "/@stroke");
        std::vector<std::string> dashes;
        for (std::size_t i = 1; i <= colours.size(); ++i) {
            const std::vector<std::string> dash = xml.all("(" + lines + ")[" + std::to_string(i) + "]/@stroke-dasharray");
            dashes.push_back(dash.empty() ? "solid" : dash.front());
        }
        std::vector<std::pair<std::string, std::string>> both;
        for (std::size_t i = 0; i < colours.size(); ++i) both.emplace_back(colours[i], dashes[i]);
        return both;
    };
    const std::vector<std::pair<std::string, std::string>> legend = styles("//s:g[@class='legend']/s:line[@class='domain']");
    ASSERT_EQ(legend.size(), 6u);
    std::set<std::string> colours, dashes;
    for (const auto& [colour, dash] : legend) {
        colours.insert(colour);
        dashes.insert(dash);
    }
    EXPECT_EQ(colours.size(), 6u);
    EXPECT_EQ(dashes.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> stacked = styles("//s:g[@class='row']/s:line[@class='domain']");
    EXPECT_FALSE(stacked.empty());
    const std::set<std::pair<std::string, std::string>> known(legend.begin(), legend.end());
    for (const auto& style : stacked) EXPECT_TRUE(known.contains(style)) << style.first << " " << style.second;
}

TEST(FitPicture, RefusesFitsThatAreNotOfTheGroupsOrTheObservations) {
    const Fitted& e = muscovite();
    EXPECT_THROW(fitPicture(e.fits, e.groups().first(2), {}), std::invalid_argument);
    BestFits cut = e.fits;
    cut.fits[1].calculated.pop_back();
    EXPECT_THROW(fitPicture(cut, e.groups(), {}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
