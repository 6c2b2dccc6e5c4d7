// Twinned crystals and intergrowths: the pattern of a crystal made of
// several domains is the sum of the domains' patterns, each weighted by its
// share of the volume.
//
// Twins by rotation: domains of one polytype turned about c* by multiples of
// 60° (the classic mica twin law turns by ±120°; 180° and ±60° occur as
// well). A domain turned by R contributes at the reflection Q what the
// untwinned crystal gives at R⁻¹Q; it contributes nothing where it has no
// reflection. Turns that the polytype's own symmetry makes alike give the
// same intensities at every observed reflection (to a part in 10^9): they
// are one domain, listed with all its turns.
//
// Intergrowths: two polytypes of the same layer grown together with their
// layers parallel, sharing the stagger and the frame of the rows.
//
// The fit: one least-squares scale per row, and the fractions w ≥ 0
// (Σ w = 1) by non-negative least squares, the two in turn until they
// settle; weights 1/σ² when σ is given. R1 = Σ |I − calc| / Σ I over every
// observation off the family rows, those of no domain included (their
// calculated intensity is 0).
//
// The plain criterion: a composite explains more than the noise when it
// lowers R1 below that of the best single domain by more than 0.01 and by
// more than a tenth of it. Otherwise the simpler answer stands.
//
// Nothing here reads or writes anything.
#pragma once

#include <limits>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "kerv/layer_matching.h"

namespace kerv {

// One domain: the turns about c* (0..5, in 60°) that give it, and its share.
struct TwinDomain {
    std::vector<int> turns;
    double fraction = 0;
    // Its share of the calculated intensities, scaled, at the observations
    // of the pattern fitted.
    std::vector<double> calculated;
};

struct TwinFit {
    bool placed = false;
    double r1 = 0;           // with the fitted fractions
    double untwinnedR1 = 0;  // the same observations, one domain
    // The twins lower R1 by more than the noise explains.
    bool significant = false;
    std::vector<TwinDomain> domains;  // by their first turn
    std::vector<double> untwinnedCalculated;  // the fit with one domain, scaled
    // The scale of each observed row, with the fitted fractions and with
    // one domain, in the order of the rows of the observations fitted.
    std::vector<RowScale> rows, untwinnedRows;
};

// The twins of a candidate (N RTW symbols). `ranked` is the pattern it was
// ranked with, which gives its reading, relabeling and stagger; `every` the
// same observations, layer and options with keepOffLattice, whose
// observations are fitted.
TwinFit fitTwins(const LayerPattern& ranked, const LayerPattern& every, std::span<const int> rtw);

struct MixtureFit {
    bool placed = false;
    double fraction = 0;      // of the first polytype; the second has the rest
    double r1 = 0;
    double singleR1 = 0;      // the better of the two alone, on the same observations
    bool significant = false; // the pair explains more than the noise
};

// Two polytypes grown together: the first in its best placement (from
// `ranked`), the second in whichever relabeling and reading fit best with
// the first one's stagger.
MixtureFit fitMixture(const LayerPattern& ranked, const LayerPattern& every, std::span<const int> first,
                      std::span<const int> second);

// An intergrowth as fitted, for drawing it: each polytype's share of the
// calculated intensities, scaled, at the observations of `every`, and the
// stagger the two share.
struct MixtureShares {
    bool placed = false;
    InPlane stagger;
    std::vector<double> first, second;
};

// Many pairs fitted in turn: each candidate's best placement found once.
// Not for several threads at once.
class MixtureFitter {
public:
    MixtureFitter(const LayerPattern& ranked, const LayerPattern& every);
    ~MixtureFitter();
    MixtureFit fit(std::span<const int> first, std::span<const int> second);
    // The shares of the pair as fit() places it.
    MixtureShares shares(std::span<const int> first, std::span<const int> second);
    // R1 of a candidate alone, in its best placement, on the observations of
    // `every`; +infinity when nothing places it.
    double singleR1(std::span<const int> rtw);

private:
    struct Placed;
    struct Data;
    struct PairFit {
        bool placed = false;
        double r1 = std::numeric_limits<double>::infinity();
        double anchorFraction = 1;
        double singleR1 = std::numeric_limits<double>::infinity();
        bool otherBackwards = false;  // the other's reading and relabeling that fit best
        int otherRelabeling = 0;
    };
    const Placed& placedOf(std::span<const int> rtw);
    PairFit pairFit(std::span<const int> anchor, std::span<const int> other);

    const LayerPattern& ranked_;
    const LayerPattern& every_;
    std::unique_ptr<Data> data_;
    std::map<std::vector<int>, Placed> placed_;
};

// The criterion above.
bool explainsMoreThanNoise(double singleR1, double compositeR1);

// The fractions w ≥ 0 (Σ w = 1) and the scale of each row that fit the
// observations of `every` with Σ w_c components[c]; and R1. Components
// are intensities at the used observations (intensitiesAt). Exposed for the
// tests.
struct CompositeFit {
    std::vector<double> fractions;
    double r1 = 0;
    // Each component's share of the calculated intensities, scaled, in the
    // units of the observed ones.
    std::vector<std::vector<double>> calculated;
    // The scale of each row, in the order of the rows of the observations:
    // a component's share is scale × fraction × component.
    std::vector<RowScale> rows;
};
CompositeFit fitComposite(const LayerPattern& every, std::span<const std::vector<double>> components);

}  // namespace kerv
