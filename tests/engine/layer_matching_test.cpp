// Ranking with the structure factor of a real layer, against synthetic data
// made here without the engine: a small layer of a few atoms, lacking the
// ideal layer's symmetry, stacked by RTW symbols with a stagger other than
// a/3, turned, flipped and shifted at random, its structure factor summed
// atom by atom in Cartesian coordinates.
#include "kerv/layer_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "engine/form_factor.h"
#include "small_layer.h"
#include "synthetic_crystal.h"
#include "kerv/enumeration.h"

namespace kerv {
namespace {

// Off 1/3 in x by about 0.053 and off zero in y, so a pattern that assumed a/3 would misplace the
// reflections.
const InPlane trueStagger{0.386, 0.012};

TEST(LayerPattern, TheCrystalItselfScoresZeroAndItsStaggerComesBack) {
    std::mt19937 random(11);
    const LayerModel layer = smallLayer({1.0 / 3, 0});
    // In each of these the turned staggers have a nonzero sum, so the reflection positions carry
    // the stagger and the fit can recover it.
    for (const std::vector<int>& rtw : std::vector<std::vector<int>>{{0, 2, 4}, {2, 4}, {1, 1, 4}, {0, 0, 3, 3}}) {
        const int n = static_cast<int>(rtw.size());
        const LayerPattern pattern(n, synthetic(layer, trueStagger, rtw, random), layer, {});
        const LayerPattern::Score score = pattern.score(rtw);
        ASSERT_TRUE(score.placed) << rtw[0];
        EXPECT_LT(score.r1, 1e-6);
        const LayerFit fit = pattern.fit(rtw);
        EXPECT_LT(fit.r1, 1e-6);
        EXPECT_NEAR(fit.stagger.x, trueStagger.x, 1e-6);
        // Only the size of y is compared, because a flip of the crystal reverses its sign relative
        // to x.
        EXPECT_NEAR(std::abs(fit.stagger.y), trueStagger.y, 1e-6);
    }
}

TEST(LayerPattern, TheTruthRanksFirstAmongEveryPolytype) {
    std::mt19937 random(5);
    // Near the true stagger, which 1 3 5 3 (whose orientations sum to zero)
    // keeps; the others fit it.
    const LayerModel layer = smallLayer({0.384, 0.01});
    for (const std::vector<int>& rtw : std::vector<std::vector<int>>{{0, 2, 0, 4}, {1, 3, 5, 3}, {0, 1, 0, 5}}) {
        const int n = static_cast<int>(rtw.size());
        const LayerPattern pattern(n, synthetic(layer, trueStagger, rtw, random, {.noise = 0.05}), layer, {});
        const Ranking ranking = rankPolytypes(pattern, {.top = 3, .threads = 2});
        ASSERT_FALSE(ranking.best.empty());
        const std::vector<std::vector<int>>& members = ranking.best[0].members;
        // Stackings the data cannot tell apart share one entry, so the truth is looked for among
        // its members, in canonical form because the list holds one spelling of each polytype.
        EXPECT_NE(std::find(members.begin(), members.end(), canonicalForm(rtw)), members.end()) << rtw[1];
        EXPECT_LT(ranking.best[0].r1, 0.1);
        ASSERT_GE(ranking.best.size(), 2u);
        EXPECT_GT(ranking.best[1].r1, ranking.best[0].r1 + 0.05);
    }
}

TEST(LayerPattern, TheLayerOfTheRightKindFitsBetter) {
    std::mt19937 random(3);
    const LayerModel full = smallLayer({1.0 / 3, 0});
    const LayerModel vacant = smallLayer({1.0 / 3, 0}, true);
    const std::vector<int> rtw = {0, 2, 4};
    // Each kind of data is ranked with both layers, so neither layer can win merely by fitting
    // everything better.
    for (const bool dataVacant : {false, true}) {
        const std::vector<Observation> data = synthetic(dataVacant ? vacant : full, trueStagger, rtw, random);
        const double withFull = rankPolytypes(LayerPattern(3, data, full, {}), {.top = 1}).best.at(0).r1;
        const double withVacant = rankPolytypes(LayerPattern(3, data, vacant, {}), {.top = 1}).best.at(0).r1;
        EXPECT_LT(dataVacant ? withVacant : withFull, (dataVacant ? withFull : withVacant) - 0.05);
    }
}

TEST(LayerPattern, OwnStaggerPlacesEveryObservationOnlyWhenThePositionsAgree) {
    // Where it does not, the candidate is scored all the same, the
    // observations on none of its reflections counting with |F|² = 0.
    std::mt19937 random(8);
    const LayerModel layer = smallLayer(trueStagger);
    const std::vector<int> oneM = {0};
    const std::vector<Observation> data = synthetic(layer, trueStagger, oneM, random);
    const LayerModel third = smallLayer({1.0 / 3, 0});
    const LayerModel far = smallLayer({0.25, 0});  // farther than the fit may reach
    struct Case {
        const char* what;
        const LayerModel* layer;
        bool fitStagger;
        bool placesEvery;
    };
    const Case cases[] = {
        {"its own stagger", &layer, false, true},
        {"another stagger kept", &third, false, false},
        {"another stagger fitted", &third, true, true},
        {"a stagger out of reach", &far, true, false},
    };
    for (const Case& c : cases) {
        const LayerPattern pattern(1, data, *c.layer, {.fitStagger = c.fitStagger});
        const CandidateScorer::Score score = pattern.score(oneM);
        EXPECT_TRUE(score.placed) << c.what;
        EXPECT_EQ(score.placesEvery, c.placesEvery) << c.what;
        const LayerFit fit = pattern.fit(oneM);
        EXPECT_EQ(fit.unplaced == 0, c.placesEvery) << c.what;
        if (c.placesEvery) {
            EXPECT_LT(score.r1, 0.1) << c.what;
        } else {
            // At least what lies on none of its reflections.
            EXPECT_GE(fit.r1, fit.unplacedShare - 1e-12) << c.what;
            EXPECT_GT(fit.unplacedShare, 0.1) << c.what;
        }
    }
}

// Orientations that sum to zero (3T, 2Or) leave the stagger free: it is
// fitted to the intensities, along the layer's own, from the layer's own;
// with --stagger own it stays the layer's own.
TEST(LayerPattern, AStaggerThePositionsLeaveFreeIsFittedToTheIntensities) {
    std::mt19937 random(9);
    const LayerModel layer = smallLayer({0.395, 0});
    struct Case {
        std::vector<int> rtw;
        double stagger;  // the crystal's, along a
        double noise;
    };
    for (const Case& c : std::vector<Case>{{{2, 2, 2}, 0.36, 0}, {{3, 3}, 0.36, 0.05}, {{2, 2, 2}, 0.395, 0},
                                           {{3, 3}, 0.42, 0}}) {
        const int n = static_cast<int>(c.rtw.size());
        const std::vector<Observation> data = synthetic(layer, {c.stagger, 0}, c.rtw, random, {.noise = c.noise});
        const LayerFit fit = LayerPattern(n, data, layer, {}).fit(c.rtw);
        ASSERT_TRUE(fit.placed) << c.stagger;
        EXPECT_NEAR(fit.stagger.x, c.stagger, c.noise > 0 ? 0.01 : 1e-5) << c.stagger;
        EXPECT_NEAR(fit.stagger.y, 0, 1e-12);
        EXPECT_EQ(fit.staggerFromIntensities, c.stagger != 0.395) << c.stagger;
        if (c.noise == 0) {
            EXPECT_LT(fit.r1, 1e-4) << c.stagger;
        }
        const LayerFit own = LayerPattern(n, data, layer, {.fitStagger = false}).fit(c.rtw);
        EXPECT_EQ(own.stagger, layer.stagger);
        EXPECT_FALSE(own.staggerFromIntensities);
    }
}

TEST(LayerPattern, APeriodTooLongIsNoticed) {
    std::mt19937 random(4);
    const LayerModel layer = smallLayer({1.0 / 3, 0});
    const std::vector<Observation> twoM1 = synthetic(layer, trueStagger, {2, 4}, random);
    const std::vector<Observation> threeT = synthetic(layer, trueStagger, {2, 2, 2}, random);
    // The positions read as `times` as many layers; with `zeros`, the lattice
    // points that the longer period adds listed with nothing there.
    const auto readAs = [](std::vector<Observation> data, int times, bool zeros) {
        const std::size_t given = data.size();
        for (Observation& o : data) o.l *= times;
        for (std::size_t i = 0; zeros && i < given; ++i) data.push_back({data[i].row, data[i].l + 1, 0, 0});
        return data;
    };
    struct Case {
        const char* what;
        const std::vector<Observation>* data;
        int layers, times;
        bool zeros;
        int shorter;
    };
    const Case cases[] = {
        {"2M1 as it is", &twoM1, 2, 1, false, 0},
        {"3T as it is", &threeT, 3, 1, false, 0},
        {"2M1 as 4 layers", &twoM1, 4, 2, false, 2},
        {"2M1 as 6 layers", &twoM1, 6, 3, false, 2},
        {"2M1 as 4 layers, the points between listed empty", &twoM1, 4, 2, true, 2},
        {"3T as 6 layers, the points between listed empty", &threeT, 6, 2, true, 3},
    };
    for (const Case& c : cases) {
        const std::vector<Observation> data = readAs(*c.data, c.times, c.zeros);
        EXPECT_EQ(LayerPattern(c.layers, data, layer, {}).shorterPeriod(), c.shorter) << c.what;
    }
}

TEST(LayerPattern, AWrongPeriodIsScoredOnEveryObservation) {
    std::mt19937 random(6);
    const LayerModel layer = smallLayer({1.0 / 3, 0});
    const std::vector<Observation> data = synthetic(layer, trueStagger, {0, 0, 2, 4}, random, {.noise = 0.05});
    const LayerPattern truth(4, data, layer, {});
    const double truthR1 = rankWithLayer(truth, {.top = 1, .threads = 1}, false).best.front().r1;
    EXPECT_LT(truthR1, 0.1);
    // Read as 11 layers, most positions lie off any lattice: they count for
    // every candidate as unexplained, so that none beats the truth.
    std::vector<Observation> asEleven = data;
    for (Observation& o : asEleven) o.l *= 11.0 / 4;
    const LayerPattern eleven(11, asEleven, layer, {});
    EXPECT_GT(eleven.offEveryLattice(), eleven.used());
    EXPECT_DOUBLE_EQ(eleven.totalIntensity(), truth.totalIntensity());
    const Ranking some = rankCandidates(eleven, [](const std::function<bool(std::span<const int>)>& visit) {
        int left = 3000;
        forEachPolytype(11, {}, [&](std::span<const int> rtw) { return visit(rtw) && --left > 0; });
    }, {.top = 1, .threads = 2});
    ASSERT_FALSE(some.best.empty());
    EXPECT_EQ(some.placed, some.candidates);  // those whose reflections leave some unplaced as well
    EXPECT_LT(some.placingEvery, some.candidates);
    EXPECT_GE(some.best.front().r1, eleven.unexplainedShare());
    EXPECT_GT(some.best.front().r1, 5 * truthR1);
}

TEST(LayerPattern, FamilyRowsAndPositionsOffTheLatticeAreLeftOut) {
    std::mt19937 random(2);
    const LayerModel layer = smallLayer({1.0 / 3, 0});
    std::vector<Observation> data = synthetic(layer, trueStagger, {2, 4}, random, {.rows = {{0, 2}, {1, 1}, {3, 3}}});
    const std::size_t onFamily = static_cast<std::size_t>(std::count_if(
        data.begin(), data.end(), [](const Observation& o) { return o.row == ReciprocalRow{3, 3}; }));
    data.push_back({{0, 2}, data[0].l + 0.5, 100, 0});
    const LayerPattern pattern(2, data, layer, {});
    EXPECT_EQ(pattern.onFamilyRows(), onFamily);
    EXPECT_EQ(pattern.offEveryLattice(), 1u);
    EXPECT_EQ(pattern.used(), data.size() - onFamily - 1);
}

TEST(LayerPattern, MirrorImagesRankAlikeOnlyForACentrosymmetricLayer) {
    // The answer depends on the layer alone, so no observations are needed.
    EXPECT_FALSE(LayerPattern(2, {}, smallLayer({1.0 / 3, 0}), {}).mirrorImagesAlike());
    LayerModel centred;
    centred.name = "centred";
    centred.a = 5.2;
    centred.spacing = 10;
    centred.stagger = {0.38, 0};
    // Inversion through (0.19, 0, 0.5), half the stagger and half the height, maps the layer onto
    // itself: 0.1, 0.2, 0.3 goes to 0.28, −0.2, 0.7, and the third Si to the fourth up to whole
    // cell edges. The cations go to those of the next layer.
    centred.atoms = {{"K", 0, 0, 0}, {"K", 0.5, 0.5, 0}, {"Si", 0.1, 0.2, 0.3}, {"Si", 0.28, -0.2, 0.7},
                     {"Si", 0.6, 0.7, 0.3}, {"Si", 0.78, 0.3, 0.7}};
    EXPECT_TRUE(LayerPattern(2, {}, centred, {}).mirrorImagesAlike());
}

}  // namespace
}  // namespace kerv
