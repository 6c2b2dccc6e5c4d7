// Twins and intergrowths, against synthetic data made here without the
// engine: domains of a crystal of a small real layer (a vacant octahedral
// site, no centre of symmetry), each turned about c* as a whole, their
// intensities summed atom by atom, weighted by their volume fractions.
#include "kerv/twinning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "engine/form_factor.h"
#include "small_layer.h"

namespace kerv {
namespace {

using Complex = std::complex<double>;

// The small layer of the ranking's tests with its Al site vacant, as a
// dioctahedral layer leaves one octahedral site empty.
LayerModel vacantLayer() { return smallLayer({0.39, 0.0}, true); }

// One domain: the polytype `rtw` of the layer (stagger 0.395 a), turned by
// `turns` × 60° about c*, in a volume fraction.
struct Domain {
    std::vector<int> rtw;
    int turns = 0;
    double fraction = 1;
};

// The observations of a crystal of such domains, N layers per period
// (every domain's period a multiple of N), along five rows, |ζ| ≤ 4, with
// noise: the reflections of every domain, where domains meet summed.
std::vector<Observation> crystalOf(const std::vector<Domain>& domains, int n, double noise = 0) {
    const LayerModel layer = vacantLayer();
    const double a = layer.a, d = layer.spacing;
    const Complex stagger(0.395 * a, 0.0);
    std::map<std::tuple<int, int, long long>, Observation> merged;  // by row and ζN on a fine grid
    for (const Domain& domain : domains) {
        struct Atom {
            std::string element;
            Complex at;
            double z, u;
        };
        std::vector<Atom> atoms;
        Complex cation = 0;
        int orientation = 0;
        const Complex half = (stagger - Complex(layer.stagger.x * a, 0)) / 2.0;
        const int layers = static_cast<int>(domain.rtw.size());
        for (int j = 0; j < layers; ++j) {
            const Complex turn = std::polar(1.0, std::numbers::pi / 3 * orientation);
            for (const LayerAtom& atom : layer.atoms) {
                const Complex within = Complex(atom.x * a, atom.y * std::sqrt(3.0) * a) + (atom.z < 0.01 ? 0.0 : half);
                atoms.push_back({atom.element, cation + turn * within, (j + atom.z) * d, atom.uIso});
            }
            cation += turn * stagger;
            orientation += domain.rtw[static_cast<std::size_t>(j)];
        }
        const Complex spin = std::polar(1.0, std::numbers::pi / 3 * domain.turns);
        for (Atom& atom : atoms) atom.at *= spin;
        const Complex period = cation * spin;
        for (const ReciprocalRow row : {ReciprocalRow{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}}) {
            const double qx = row.h / a, qy = row.k / (std::sqrt(3.0) * a);
            const double offset = qx * period.real() + qy * period.imag();
            // Reflections of this domain: ζ × its own period = l − q·D.
            for (int l = -100; l <= 100; ++l) {
                const double zeta = (l - offset) / layers;
                if (std::abs(zeta) > 4) continue;
                const double qz = zeta / d;
                const double stol2 = (qx * qx + qy * qy + qz * qz) / 4;
                Complex f = 0;
                for (const Atom& atom : atoms) {
                    const double amplitude = formFactorOf(atom.element, Radiation::XRay)(stol2) *
                                             std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.u * stol2);
                    f += std::polar(amplitude, 2 * std::numbers::pi * (qx * atom.at.real() + qy * atom.at.imag() + qz * atom.z));
                }
                // A reflection's intensity goes as the volume over the cell's
                // squared: domains of other periods compare per layer².
                const double intensity = domain.fraction * std::norm(f) * (double(n) / layers) * (double(n) / layers);
                const auto key = std::make_tuple(row.h, row.k, std::llround(zeta * n * 1e6));
                auto [at, inserted] = merged.try_emplace(key, Observation{row, zeta * n, 0, 0});
                at->second.intensity += intensity;
            }
        }
    }
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0, 1);
    std::vector<Observation> out;
    for (auto& [key, o] : merged) {
        o.intensity = std::max(0.0, o.intensity * (1 + noise * gauss(random)));
        out.push_back(o);
    }
    return out;
}

struct Patterns {
    LayerPattern ranked, every;
    Patterns(int n, const std::vector<Observation>& data)
        : ranked(n, data, vacantLayer(), {}), every(n, data, vacantLayer(), {.keepOffLattice = true}) {}
};

double fractionOfTurn(const TwinFit& fit, int turns) {
    for (const TwinDomain& domain : fit.domains) {
        for (const int t : domain.turns) {
            if (t == turns) return domain.fraction;
        }
    }
    return -1;
}

TEST(Twinning, A2M1CrystalWithAThirdTurnedBy120Degrees) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns p(2, crystalOf({{twoM1, 0, 0.7}, {twoM1, 2, 0.3}}, 2, 0.02));
    const TwinFit fit = fitTwins(p.ranked, p.every, twoM1);
    ASSERT_TRUE(fit.placed);
    EXPECT_TRUE(fit.significant) << fit.untwinnedR1 << " " << fit.r1;
    EXPECT_LT(fit.r1, 0.05);
    // Turns from the largest domain.
    EXPECT_NEAR(fractionOfTurn(fit, 0), 0.7, 0.05);
    EXPECT_NEAR(fractionOfTurn(fit, 2), 0.3, 0.05);
}

TEST(Twinning, AnUntwinnedCrystalGetsNoTwinsBeyondTheNoise) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns p(2, crystalOf({{twoM1, 0, 1.0}}, 2, 0.1));
    const TwinFit fit = fitTwins(p.ranked, p.every, twoM1);
    ASSERT_TRUE(fit.placed);
    EXPECT_FALSE(fit.significant) << fit.untwinnedR1 << " " << fit.r1;
    EXPECT_GT(fractionOfTurn(fit, 0), 0.9);
}

TEST(Twinning, TurnsAlikeForAPolytypeAreOneDomain) {
    // 3T has a threefold axis along c*: turns by 0, 120 and 240 degrees give
    // the same intensities.
    const Patterns p(3, crystalOf({{{2, 2, 2}, 0, 1.0}}, 3));
    const TwinFit fit = fitTwins(p.ranked, p.every, std::vector<int>{2, 2, 2});
    ASSERT_TRUE(fit.placed);
    ASSERT_EQ(fit.domains.size(), 2u);
    EXPECT_EQ(fit.domains[0].turns, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(fit.domains[1].turns, (std::vector<int>{1, 3, 5}));
}

TEST(Twinning, A1MAnd2M1IntergrowthComesBackWithItsFractions) {
    const std::vector<int> oneM = {0, 0}, twoM1 = {2, 4};
    const Patterns p(2, crystalOf({{{0}, 0, 0.6}, {twoM1, 0, 0.4}}, 2, 0.02));
    const MixtureFit mixture = fitMixture(p.ranked, p.every, oneM, twoM1);
    ASSERT_TRUE(mixture.placed);
    EXPECT_TRUE(mixture.significant) << mixture.singleR1 << " " << mixture.r1;
    EXPECT_LT(mixture.r1, 0.05);
    EXPECT_NEAR(mixture.fraction, 0.6, 0.05);

    // The shares drawn are those of the fit, whichever polytype is named
    // first: together they give its R1.
    MixtureFitter fitter(p.ranked, p.every);
    for (const auto& [first, second] : {std::pair(oneM, twoM1), std::pair(twoM1, oneM)}) {
        const MixtureFit fit = fitter.fit(first, second);
        const MixtureShares shares = fitter.shares(first, second);
        ASSERT_TRUE(shares.placed);
        const std::vector<Observation>& used = p.every.usedObservations();
        ASSERT_EQ(shares.first.size(), used.size());
        ASSERT_EQ(shares.second.size(), used.size());
        double misfit = 0, total = 0, firstShare = 0, secondShare = 0;
        for (std::size_t i = 0; i < used.size(); ++i) {
            misfit += std::abs(used[i].intensity - shares.first[i] - shares.second[i]);
            total += used[i].intensity;
            firstShare += shares.first[i];
            secondShare += shares.second[i];
        }
        EXPECT_NEAR(misfit / total, fit.r1, 1e-9);
        // 1M is the larger part, whichever way round.
        EXPECT_EQ(firstShare > secondShare, first == oneM);
    }
}

TEST(Twinning, TheCompositeFitKeepsFractionsNonNegativeAndSummingToOne) {
    const std::vector<int> twoM1 = {2, 4};
    const Patterns p(2, crystalOf({{twoM1, 0, 1.0}}, 2));
    const std::vector<double> truth = p.every.intensitiesAt(twoM1, false, 0, {0.395, 0});
    std::vector<double> opposite(truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) opposite[i] = truth[i] > 0 ? 0 : 1;  // fits nothing
    const std::vector<std::vector<double>> components = {opposite, truth};
    const CompositeFit fit = fitComposite(p.every, components);
    EXPECT_NEAR(fit.fractions[0] + fit.fractions[1], 1, 1e-12);
    EXPECT_GE(fit.fractions[0], 0);
    EXPECT_GT(fit.fractions[1], 0.99);
}

}  // namespace
}  // namespace kerv
