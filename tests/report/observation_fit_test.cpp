// The fit of the best groups observation by observation in the JSON Lines
// of `kerv match`: each reflection once, named by its (H K L) on the user's
// cell, with the file's I and sigma, and I_calc the row's scale (and
// envelope) times |F|² of the candidate as the engine computes it apart;
// the rows' R1 adding up to the group's.
#include "report/observation_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/match.h"
#include "files/reflection_file.h"
#include "kerv/crystal_frame.h"

namespace kerv {
namespace {

using json = nlohmann::json;

const std::filesystem::path sourceDir(KERV_SOURCE_DIR);

std::vector<json> matchLines(const MatchRequest& request, const std::filesystem::path& observed) {
    std::ifstream in(observed);
    std::ostringstream out, err;
    EXPECT_EQ(match(request, in, observed.filename().string(), nullptr, "", out, err), 0) << err.str();
    std::vector<json> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
    return lines;
}

double near(double expected) { return 1e-5 * std::abs(expected) + 1e-9; }

TEST(ObservationFit, EachReflectionOnTheUsersCellWithItsIntensityCalculatedAfterTheRowScale) {
    const std::filesystem::path path = sourceDir / "tests" / "files" / "twomone.hkl";
    const CrystalCell cell{5.3, 9.18, 20.0, 90, 95.07, 90};
    // The file's reflections, read here as its columns say.
    std::map<std::tuple<int, int, int>, std::pair<double, double>> inFile;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        int h = 0, k = 0, l = 0;
        double intensity = 0, sigma = 0;
        if (words >> h >> k >> l >> intensity >> sigma && (h != 0 || k != 0 || l != 0)) {
            inFile[{h, k, l}] = {intensity, sigma};
        }
    }
    const ReflectionData data = readReflections(path.string(), ReflectionFormat::Hklf4, cell, 2);
    const LayerPattern pattern(2, data.observations, dioctahedralLayer(), {});
    const CrystalFrame frame(cell);

    for (const bool envelope : {false, true}) {
        SCOPED_TRACE(envelope ? "with an envelope" : "one scale per row");
        const std::vector<json> lines = matchLines(
            {.layers = 2, .top = 1, .json = true, .layer = "dioctahedral", .envelope = envelope, .cell = cell}, path);
        ASSERT_EQ(lines.size(), 2u);
        const json& group = lines[1];
        const std::vector<int> rtw = group["members"][0]["rtw"];
        const LayerFit fit = pattern.fit(rtw, envelope);
        const std::vector<double> squared = pattern.intensitiesAt(rtw, fit.reversed, fit.relabeling, fit.stagger);
        const std::vector<Observation>& used = pattern.usedObservations();

        std::map<std::pair<int, int>, std::pair<double, double>> rowSums;  // Σ |I − I_calc|, Σ I
        std::map<std::tuple<int, int, int>, int> seen;
        for (const json& o : group["fit"]["observations"]) {
            const std::vector<int> index = o["cell_index"];
            ASSERT_EQ(index.size(), 3u);
            const std::tuple<int, int, int> hkl{index[0], index[1], index[2]};
            ++seen[hkl];
            ASSERT_TRUE(inFile.contains(hkl));
            EXPECT_EQ(o["i_obs"].get<double>(), inFile[hkl].first);
            EXPECT_EQ(o["sigma"].get<double>(), inFile[hkl].second);
            // Where the cell puts it, and I_calc there.
            const StandardPlace place = frame.place(index[0], index[1], index[2]);
            EXPECT_EQ(o["h"].get<int>(), place.row.h);
            EXPECT_EQ(o["k"].get<int>(), place.row.k);
            EXPECT_NEAR(o["zeta"].get<double>(), place.l / 2, 1e-6);
            std::size_t i = 0;
            while (i < used.size() && !(used[i].row == place.row && used[i].l == place.l)) ++i;
            ASSERT_LT(i, used.size());
            const double scale = o["scale"], b = envelope ? o["b"].get<double>() : 0.0;
            EXPECT_EQ(envelope, o.contains("b"));
            const double expected = scale * std::exp(-b * (place.l / 2) * (place.l / 2)) * squared[i];
            EXPECT_NEAR(o["i_calc"].get<double>(), expected, near(expected) + 1e-5 * scale * squared[i]);
            auto& [misfit, total] = rowSums[{place.row.h, place.row.k}];
            misfit += std::abs(o["i_obs"].get<double>() - o["i_calc"].get<double>());
            total += o["i_obs"].get<double>();
        }
        EXPECT_EQ(seen.size(), inFile.size());
        for (const auto& [hkl, times] : seen) EXPECT_EQ(times, 1);

        // Each row's R1 and scale; together the group's R1.
        double misfit = 0, total = 0;
        for (const json& row : group["fit"]["rows"]) {
            const auto& [rowMisfit, rowTotal] = rowSums.at({row["h"].get<int>(), row["k"].get<int>()});
            EXPECT_NEAR(row["r1"].get<double>(), rowMisfit / rowTotal, 2e-6);
            misfit += rowMisfit;
            total += rowTotal;
        }
        EXPECT_EQ(group["fit"]["rows"].size(), rowSums.size());
        EXPECT_NEAR(group["r1"].get<double>(), misfit / total, 2e-5);
    }
}

// Twins in the frame of the file: no cell index; each domain's share, and
// the shares add up to I_calc. Only the groups the picture draws have the
// fit.
TEST(ObservationFit, TwinDomainsSharesAddUpToTheCalculatedIntensity) {
    const std::vector<json> lines =
        matchLines({.top = 1, .json = true, .layer = "dioctahedral", .twins = true},
                   sourceDir / "examples" / "observed-twinned-2M1.txt");
    ASSERT_EQ(lines.size(), 2u);
    const json& group = lines[1];
    ASSERT_TRUE(group["twins"]["significant"].get<bool>());
    const std::size_t domains = group["twins"]["domains"].size();
    const json& observations = group["fit"]["observations"];
    // Every observation off the family rows, the turned domains' included.
    EXPECT_EQ(observations.size(), lines[0]["observations"]["used"].get<std::size_t>() +
                                       lines[0]["observations"]["on_no_lattice"].get<std::size_t>());
    for (const json& o : observations) {
        EXPECT_FALSE(o.contains("cell_index"));
        ASSERT_EQ(o["domains"].size(), domains);
        double sum = 0;
        for (const json& share : o["domains"]) sum += share.get<double>();
        EXPECT_NEAR(sum, o["i_calc"].get<double>(), 1e-5 * o["i_calc"].get<double>() + 1e-9);
    }

    const std::vector<json> five = matchLines({.top = 5, .json = true, .layer = "dioctahedral"},
                                              sourceDir / "examples" / "observed-muscovite-4layer.txt");
    ASSERT_EQ(five.size(), 6u);
    for (std::size_t g = 1; g < five.size(); ++g) EXPECT_EQ(five[g].contains("fit"), g <= 3) << g;
    EXPECT_FALSE(five[1]["fit"]["observations"][0].contains("domains"));
}

}  // namespace
}  // namespace kerv
