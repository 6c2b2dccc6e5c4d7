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
#include "kerv/enumeration.h"

namespace kerv {
namespace {

struct SyntheticOptions {
    std::vector<ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}, {0, 4}};
    double maxZeta = 4;
    double noise = 0;
};

// Observations of the crystal of `rtw` built of `layer` with the stagger
// `stagger` (not necessarily the layer's own), in a random frame.
std::vector<Observation> synthetic(const LayerModel& layer, InPlane stagger, std::vector<int> rtw,
                                   std::mt19937& random, const SyntheticOptions& options = {}) {
    using Complex = std::complex<double>;
    const int n = static_cast<int>(rtw.size());
    const double a = layer.a;
    const double d = layer.spacing;
    std::uniform_int_distribution<int> anyLayer(0, n - 1);
    std::uniform_int_distribution<int> anyTurn(0, 5);
    std::uniform_real_distribution<double> anyShift(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    std::rotate(rtw.begin(), rtw.begin() + anyLayer(random), rtw.end());
    const int turn = anyTurn(random);
    const bool flipped = anyTurn(random) % 2 == 1;
    const Complex origin(anyShift(random) * a, anyShift(random) * a);

    // The atoms of one period, Cartesian, Å.
    struct Atom {
        std::string element;
        double x, y, z, occupancy, u;
    };
    std::vector<Atom> atoms;
    Complex cation = origin;
    int orientation = 0;
    const Complex ownStagger(stagger.x * a, stagger.y * std::sqrt(3.0) * a);
    // The layer between its cations keeps midway: it moves by half the
    // change of stagger.
    const Complex half = (ownStagger - Complex(layer.stagger.x * a, layer.stagger.y * std::sqrt(3.0) * a)) / 2.0;
    for (int j = 0; j < n; ++j) {
        const Complex turnBy = std::polar(1.0, std::numbers::pi / 3 * orientation);
        for (const LayerAtom& atom : layer.atoms) {
            const Complex within = Complex(atom.x * a, atom.y * std::sqrt(3.0) * a) + (atom.z < 0.01 ? 0.0 : half);
            const Complex at = cation + turnBy * within;
            atoms.push_back({atom.element, at.real(), at.imag(), (j + atom.z) * d, atom.occupancy, atom.uIso});
        }
        cation += turnBy * ownStagger;
        orientation += rtw[static_cast<std::size_t>(j)];
    }
    Complex period = cation - origin;  // in-plane part of the period vector, whose height is N d
    // The whole crystal turned, and perhaps flipped about a (y, z → −y, −z,
    // the period vector then taken upwards: its in-plane part negated).
    const Complex spin = std::polar(1.0, std::numbers::pi / 3 * turn);
    for (Atom& atom : atoms) {
        Complex at(atom.x, atom.y);
        if (flipped) {
            at = std::conj(at);
            atom.z = -atom.z;
        }
        at *= spin;
        atom.x = at.real();
        atom.y = at.imag();
    }
    period = flipped ? -std::conj(period) * spin : period * spin;

    std::vector<Observation> out;
    for (const ReciprocalRow row : options.rows) {
        const double qx = row.h / a;
        const double qy = row.k / (std::sqrt(3.0) * a);
        const double offset = qx * period.real() + qy * period.imag();  // q·D, in turns
        for (int l = -200; l <= 200; ++l) {
            const double zetaN = l - offset;
            const double zeta = zetaN / n;
            if (std::abs(zeta) > options.maxZeta) continue;
            const double qz = zeta / d;
            const double stol2 = (qx * qx + qy * qy + qz * qz) / 4;
            Complex f = 0;
            for (const Atom& atom : atoms) {
                const double amplitude = formFactorOf(atom.element, Radiation::XRay)(stol2) * atom.occupancy *
                                         std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.u * stol2);
                f += std::polar(amplitude, 2 * std::numbers::pi * (qx * atom.x + qy * atom.y + qz * atom.z));
            }
            double intensity = std::norm(f) * (1 + options.noise * gauss(random));
            out.push_back({row, zetaN, std::max(intensity, 0.0), 0});
        }
    }
    return out;
}

const InPlane trueStagger{0.386, 0.012};

TEST(LayerPattern, TheCrystalItselfScoresZeroAndItsStaggerComesBack) {
    std::mt19937 random(11);
    const LayerModel layer = smallLayer({1.0 / 3, 0});
    for (const std::vector<int>& rtw : std::vector<std::vector<int>>{{0, 2, 4}, {2, 4}, {1, 1, 4}, {0, 0, 3, 3}}) {
        const int n = static_cast<int>(rtw.size());
        const LayerPattern pattern(n, synthetic(layer, trueStagger, rtw, random), layer, {});
        const LayerPattern::Score score = pattern.score(rtw);
        ASSERT_TRUE(score.placed) << rtw[0];
        EXPECT_LT(score.r1, 1e-6);
        const LayerFit fit = pattern.fit(rtw);
        EXPECT_LT(fit.r1, 1e-6);
        EXPECT_NEAR(fit.stagger.x, trueStagger.x, 1e-6);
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
    for (const bool dataVacant : {false, true}) {
        const std::vector<Observation> data = synthetic(dataVacant ? vacant : full, trueStagger, rtw, random);
        const double withFull = rankPolytypes(LayerPattern(3, data, full, {}), {.top = 1}).best.at(0).r1;
        const double withVacant = rankPolytypes(LayerPattern(3, data, vacant, {}), {.top = 1}).best.at(0).r1;
        EXPECT_LT(dataVacant ? withVacant : withFull, (dataVacant ? withFull : withVacant) - 0.05);
    }
}

TEST(LayerPattern, OwnStaggerPlacesOnlyWhenThePositionsAgree) {
    std::mt19937 random(8);
    const LayerModel layer = smallLayer(trueStagger);
    const std::vector<int> oneM = {0};
    const std::vector<Observation> data = synthetic(layer, trueStagger, oneM, random);
    EXPECT_TRUE(LayerPattern(1, data, layer, {.fitStagger = false}).score(oneM).placed);
    const LayerModel third = smallLayer({1.0 / 3, 0});
    EXPECT_FALSE(LayerPattern(1, data, third, {.fitStagger = false}).score(oneM).placed);
    EXPECT_TRUE(LayerPattern(1, data, third, {}).score(oneM).placed);
    // A stagger farther than the fit may reach.
    const LayerModel far = smallLayer({0.25, 0});
    EXPECT_FALSE(LayerPattern(1, data, far, {}).score(oneM).placed);
}

TEST(LayerPattern, OrientationsSummingToZeroKeepTheOwnStagger) {
    std::mt19937 random(9);
    const LayerModel layer = smallLayer({0.37, 0});
    const std::vector<int> threeT = {2, 2, 2};
    const LayerPattern pattern(3, synthetic(layer, {0.37, 0}, threeT, random), layer, {});
    const LayerFit fit = pattern.fit(threeT);
    ASSERT_TRUE(fit.placed);
    EXPECT_EQ(fit.stagger, (InPlane{0.37, 0}));
    EXPECT_LT(fit.r1, 1e-6);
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
    EXPECT_GT(eleven.offLattice(), eleven.used());
    EXPECT_DOUBLE_EQ(eleven.totalIntensity(), truth.totalIntensity());
    const Ranking some = rankCandidates(eleven, [](const std::function<bool(std::span<const int>)>& visit) {
        int left = 3000;
        forEachPolytype(11, {}, [&](std::span<const int> rtw) { return visit(rtw) && --left > 0; });
    }, {.top = 1, .threads = 2});
    ASSERT_FALSE(some.best.empty());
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
    EXPECT_EQ(pattern.offLattice(), 1u);
    EXPECT_EQ(pattern.used(), data.size() - onFamily - 1);
}

TEST(LayerPattern, MirrorImagesRankAlikeOnlyForACentrosymmetricLayer) {
    EXPECT_FALSE(LayerPattern(2, {}, smallLayer({1.0 / 3, 0}), {}).mirrorImagesAlike());
    LayerModel centred;
    centred.name = "centred";
    centred.a = 5.2;
    centred.spacing = 10;
    centred.stagger = {0.38, 0};
    centred.atoms = {{"K", 0, 0, 0}, {"K", 0.5, 0.5, 0}, {"Si", 0.1, 0.2, 0.3}, {"Si", 0.28, -0.2, 0.7},
                     {"Si", 0.6, 0.7, 0.3}, {"Si", 0.78, 0.3, 0.7}};
    EXPECT_TRUE(LayerPattern(2, {}, centred, {}).mirrorImagesAlike());
}

}  // namespace
}  // namespace kerv
