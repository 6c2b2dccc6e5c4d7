// The powder pattern of a stacking chain (stacking_chain.h) built of a real
// layer: the Debye rings of the intensity along its reciprocal rows.
//
// A row (h k) at ζ is a point of reciprocal space at s(ζ) = √(g_hk² +
// (ζ/d)²); a powder spreads it over the sphere of radius s. With I_hk(ζ) the
// intensity per layer on the row (stacking_rows.h, averaged over the six
// turns of a powder), on the C-centred cell of the net of area A, the ring
// intensity at 2θ is
//
//     I(2θ) = K P(θ) Σ_orbits m ∫ dζ I_hk(ζ) δ(s(ζ) − s) / (4π s² (ds/d2θ) (d A)²),
//
// one row for each orbit of rows under the turns by 60° (m = 6, and the 00l
// row alone, m = 1): the Lorentz factor of a discrete reflection for the
// sharp reflections, and the sawtooth of Warren for the diffuse streaks,
// whose ring starts at s = g_hk and falls away as 1/s beyond. The sharp
// reflections of a crystal without end are sticks of powder.h; the diffuse
// part, and every reflection of a finite crystal, is summed over points of
// ζ close enough that each step of 2θ gets its points, into the same
// profile (its shares of each interval of the pattern).
//
//     const kerv::ChainPowderRows rows(kerv::dioctahedralLayer(), {}, angles);
//     const kerv::StackingChain chain(kerv::faultedStacking(std::vector{2, 4}, 0.05, kerv::FaultKinds::Thirds));
//     const std::vector<double> counts =
//         kerv::chainPowderPattern(rows, chain, kerv::CrystalThickness::infinite(), {}, angles);
//
// The rows (the layer's transforms along them) are made once for a layer and
// a range of angles, and serve every chain, thickness and fraction of a
// mixture. Nothing here reads or writes anything.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/layer.h"
#include "kerv/layer_row.h"
#include "kerv/polytype_reflections.h"  // CellScaling
#include "kerv/powder.h"
#include "kerv/stacking_chain.h"
#include "kerv/stacking_rows.h"  // Averaging

namespace kerv {

// How finely ζ is sampled along a row.
struct ZetaSampling {
    // The largest step of ζ along any row, for the diffuse streaks of a chain.
    double largest = 0.01;
    // The most points of 2θ that one step of ζ may span where the row crosses
    // the spheres fastest (at its end, or at 150° of 2θ where the pattern
    // goes beyond); 1 puts a point of ζ in every step.
    double perAngleStep = 1;
};

// The rows of an orbit that lie at one g_hk: on a hexagonal net all six (or
// the 00l row alone); a net scaled to b ≠ √3 a parts them.
struct RowRing {
    double inPlane = 0;    // g_hk, Å⁻¹, on the scaled cell
    int multiplicity = 0;  // the rows at it
};

// One row of each orbit, with its transform on a grid of ζ from 0 (the
// intensity of a powder is the same at −ζ, and a reflection at −ζ is its
// Friedel mate's in the orbit). On a net scaled to b ≠ √3 a the rows of an
// orbit lie at different g_hk and have their own intensities: each is a row
// of its own, of the single crystal (the intensity of the powder is then the
// sum over the six).
struct PowderRow {
    ReciprocalRow row;
    std::vector<RowRing> rings;
    LayerRow transform;
    Averaging averaging = Averaging::Powder;
    // Of the 00l row of crystals without end: its reflections, the layer's
    // own at whole ζ (every layer scatters alike along 00l, whatever the
    // stacking); then `transform` is on those ζ.
    std::vector<SharpReflection> basal;
};

class ChainPowderRows {
public:
    // The rows of `layer` whose rings can reach the top of `twoTheta` (the
    // shortest wavelength of `conditions`, its shifts and a margin for the
    // profile), each sampled from ζ = 0 to the largest ζ that reaches it.
    // `cell` scales the net and the spacing: the rings move with it, and the
    // layer's transform is taken on the net of a = (a + b/√3)/2 and on the
    // spacing given; a net of b ≠ √3 a has every row of an orbit as a row of
    // its own (six times the rows and their making). `finestThickness` (layers) makes ζ fine enough for the
    // sharpest reflections of crystals that thick (a fixed or lognormal
    // thickness); none for crystals without end. Throws
    // std::invalid_argument, in words, for angles, conditions or a sampling
    // that make no pattern, or what LayerRow refuses.
    ChainPowderRows(const LayerModel& layer, const PowderConditions& conditions, std::span<const double> twoTheta,
                    std::optional<InPlane> stagger = std::nullopt, CellScaling cell = {},
                    std::optional<double> finestThickness = std::nullopt, ZetaSampling sampling = {});

    const std::vector<PowderRow>& rows() const { return rows_; }
    double spacing() const { return spacing_; }    // d, Å (scaled)
    double netArea() const { return netArea_; }    // A = a b, Å² (scaled)
    double largestInverseD() const { return largestInverseD_; }
    // The thickness the ζ steps were made for (none: crystals without end).
    std::optional<double> finestThickness() const { return finestThickness_; }

private:
    std::vector<PowderRow> rows_;
    double spacing_ = 0;
    double netArea_ = 0;
    double largestInverseD_ = 0;
    std::optional<double> finestThickness_;
};

// The pattern of one chain, at every angle of `twoTheta` (degrees, strictly
// increasing, at least two), per layer of the powder, on the scale of
// powderPattern's sticks (an ordered chain of a crystal without end gives
// its polytype's pattern). Throws std::invalid_argument as powderPattern
// does, and for a finite thickness thicker than the one the rows were made
// for (more than 1.5 times, the layers of the mean weighed by the layers);
// std::domain_error as rowIntensity does.
std::vector<double> chainPowderPattern(const ChainPowderRows& rows, const StackingChain& chain,
                                       const CrystalThickness& thickness, const PowderConditions& conditions,
                                       std::span<const double> twoTheta);

// The same in two parts, for a fit that moves the instrument and not the
// chain: the intensities of the chain along each row (what depends on the
// chain and the thickness, in the order of rows.rows(); throws as
// chainPowderPattern does for too thick crystals), then the pattern they
// make under `conditions` (throws std::invalid_argument also for
// intensities of other rows).
std::vector<RowIntensity> chainRowIntensities(const ChainPowderRows& rows, const StackingChain& chain,
                                              const CrystalThickness& thickness);
std::vector<double> chainPowderPattern(const ChainPowderRows& rows, std::span<const RowIntensity> intensities,
                                       const PowderConditions& conditions, std::span<const double> twoTheta);

// The sharp reflections of the chain (a crystal without end) as sticks, and
// nothing for a finite crystal: what chainPowderPattern spreads by the
// profile, apart from the diffuse part.
PowderSource chainPowderSticks(const ChainPowderRows& rows, const StackingChain& chain,
                               const CrystalThickness& thickness);

// A mixture: each chain's share of the layers, and each chain's pattern
// scaled by it, and their sum.
struct MixtureComponent {
    const StackingChain* chain = nullptr;
    double fraction = 1;
};
struct MixturePattern {
    std::vector<std::vector<double>> components;  // fraction × pattern, in the order given
    std::vector<double> total;
};

// Throws std::invalid_argument for no components, a fraction that is not a
// number of 0 or more, or what chainPowderPattern refuses.
MixturePattern mixturePowderPattern(const ChainPowderRows& rows, std::span<const MixtureComponent> mixture,
                                    const CrystalThickness& thickness, const PowderConditions& conditions,
                                    std::span<const double> twoTheta);

// The layers of a thickness's mean weighed by the layers (Σ w_M M² / Σ w_M
// M), what sets how sharp its reflections are; none when without end.
std::optional<double> sharpnessThickness(const CrystalThickness& thickness);

}  // namespace kerv
