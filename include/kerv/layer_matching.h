// Which polytype is the crystal, with the structure factor of a real layer.
//
// The crystal is modelled as N copies of one real mica layer (a LayerModel),
// stacked in the standard frame of matching.h: layer j (0-based) is turned
// by 60° × o_j, o_j = r1 + … + rj (o_0 = 0), and its lower interlayer
// cations stand at P_j = ω^o_0 s + … + ω^o_(j−1) s, s the stagger (ω the
// turn by 60°), at height j layer spacings. On the row (h k) at ζ
//
//     F(h, k, ζ) = Σ_j U_(o_j)(h, k, ζ) · exp 2πi (q·P_j + ζ j),
//
// U_o the transform of the layer turned to o: the scattering factors of its
// atoms (X-ray or electron), their occupancies and displacements. Reflections
// lie at ζ N = l − q·D, D = P_N the net displacement.
//
// The stagger is taken from the data. The positions along the observed rows
// give the net displacement D (up to a vector of the lattice dual to the
// observed rows); D = z s, where the complex number z = Σ_j ω^o_j depends on
// the candidate alone, so the stagger that puts the candidate's reflections
// on the observed positions is found in closed form, the one nearest the
// layer's own. A candidate whose layers' orientations sum to zero (z = 0:
// 3T, 2Or, 6H, ...) has D = 0 whatever the stagger; its positions say
// nothing of s: it is ranked with the layer's own, and its best fit (fit)
// takes the stagger along the layer's own, within reach, that fits the
// intensities best.
//
// A real layer lacks the ideal layer's mirror, so that the turn by 60° × o
// and the reflection through the vertical plane at 30° × o, alike for the
// ideal layer, give different layers (layer.h, LayerRelation). Candidates
// are ranked with the rotation; their best fit tries the relations that the
// options choose (RelationChoice). A stagger s other than the
// layer's own s0 moves the layer's two cation planes apart: the rest of the
// layer stays midway, moved by (s − s0)/2 against its lower cations, so that
// it keeps its centre of symmetry between them, and a polytype and its mirror
// image score alike whatever the stagger (for a centrosymmetric layer).
//
// Every row is used except the true family rows (h and k both divisible by
// 3). Each observed row gets one least-squares scale (weighted by 1/σ² when
// σ is given), and R1 = Σ |I − s |F|²| / Σ I over every observation off the
// family rows: one that lies on no reflection of the candidate counts with
// |F|² = 0.
// Every relabeling of the rows (matching.h) is tried, and the sequence both
// as given and read backwards (the layers upside down), since a real layer
// lacks the ideal layer's symmetry.
//
//     const kerv::LayerPattern pattern(4, observations, kerv::dioctahedralLayer(), {});
//     const kerv::Ranking ranking = kerv::rankPolytypes(pattern, {.top = 10});
//     pattern.fit(ranking.best[0].members[0]).stagger   // the fitted stagger
//
// Nothing here reads or writes anything.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kerv/layer.h"
#include "kerv/matching.h"

namespace kerv {

struct LayerScoringOptions {
    Radiation radiation = Radiation::XRay;
    RelationChoice relation = RelationChoice::Fit;
    // Fit the stagger to the positions; false keeps the layer's own.
    bool fitStagger = true;
    // How far (in ζ N) a position may lie from a reflection after the fit.
    double tolerance = 0.1;
    // The largest change of the stagger the fit may make, in units of a.
    double maxStaggerChange = 0.1;
    // Keep the observations off the lattice of the fitted net displacement
    // (for intensitiesAt: twins and intergrowths place reflections there);
    // such a pattern cannot rank.
    bool keepOffLattice = false;
};

// One row's least-squares scale, and with an envelope its B (the calculated
// intensities are multiplied by scale × exp(−B ζ²)).
struct RowScale {
    ReciprocalRow row;  // as observed
    double scale = 0;
    double b = 0;
};

// The best fit of one candidate, for the views.
struct LayerFit {
    bool placed = false;
    // Of the used observations, those the fit puts on none of the
    // candidate's reflections (counted with |F|² = 0), and their share of
    // R1's denominator.
    std::size_t unplaced = 0;
    double unplacedShare = 0;
    double r1 = 0;
    bool reversed = false;      // the sequence read backwards fitted best
    LayerRelation relation = LayerRelation::Rotation;  // how the layers were turned
    int relabeling = 0;         // index into `relabelings`
    InPlane stagger;            // the stagger used, in the layer's own frame
    // The positions left the stagger free (orientations summing to zero),
    // and it was fitted to the intensities.
    bool staggerFromIntensities = false;
    std::vector<RowScale> rows; // by h, then k
    // For each used observation, in the order of usedObservations(): the
    // calculated intensity, scaled.
    std::vector<double> calculated;
};

// Observations made ready for scoring candidates of N layers built of one
// real layer.
class LayerPattern : public CandidateScorer {
public:
    // Throws std::invalid_argument for layers outside 1..99, a layer with no
    // atoms or a nonpositive cell, or an element without scattering factors.
    LayerPattern(int layers, std::span<const Observation> observations, const LayerModel& layer,
                 const LayerScoringOptions& options);

    int layers() const override { return layers_; }
    std::size_t used() const override { return used_.size(); }
    double totalIntensity() const override { return totalIntensity_; }
    double intensityMagnitude() const override { return intensityMagnitude_; }
    bool mirrorImagesAlike() const override { return centrosymmetric_; }
    Score score(std::span<const int> rtw, double bound = 1e300) const override;

    const LayerModel& layer() const { return layer_; }
    const LayerScoringOptions& options() const { return options_; }

    std::size_t onFamilyRows() const { return onFamilyRows_; }
    // Observations farther than the tolerance from the lattice of the
    // fitted net displacement, where no candidate that places the others
    // has a reflection: each counts in R1 with a calculated intensity of 0,
    // alike for every candidate.
    std::size_t offEveryLattice() const { return offLattice_; }
    // The share of R1's denominator that they leave unexplained: Σ |I| over
    // them / Σ I over every observation off the family rows.
    double unexplainedShare() const { return totalIntensity_ > 0 ? unexplained_ / totalIntensity_ : 0; }
    // The used observations, as given (scaled intensities aside), grouped by
    // row.
    const std::vector<Observation>& usedObservations() const { return usedObservations_; }
    // The net displacement the positions give, in the data's frame:
    // fractions of a and b, nothing when no positions are used.
    std::optional<InPlane> netDisplacement() const { return netDisplacement_; }
    // A shorter period that explains the positions better
    // (shorterPeriodOf); 0 when there is none.
    int shorterPeriod() const { return shorterPeriod_; }
    // Whether no observed row holds more than one reflection, so that the
    // scales alone fit every candidate exactly.
    bool intensitiesCannotDecide() const;

    // The best fit of a candidate, with every detail; with `envelope` a
    // smooth exp(−B ζ²) per row is fitted along with its scale.
    LayerFit fit(std::span<const int> rtw, bool envelope = false) const;

    // |F|² of a candidate, read as given or backwards, under a relabeling
    // (an index into `relabelings`), with a stagger in the layer's own
    // frame, at every used observation, in the order of usedObservations():
    // 0 where the candidate has no reflection (farther than the tolerance
    // from one). Unscaled.
    std::vector<double> intensitiesAt(std::span<const int> rtw, bool backwards, int relabeling,
                                      InPlane stagger, LayerRelation relation = LayerRelation::Rotation) const;

private:
    struct Used {
        ReciprocalRow row;  // as observed
        double l = 0;       // ζ N as observed
        double zeta = 0;
        double intensity = 0;  // scaled by a power of two
        double weight = 1;
        double reference = 0;  // (N × the largest |U| over the relabelings)²
        double inverseReference = 0;  // the grid of fingerprints over it
    };
    struct Row {
        std::size_t begin = 0, end = 0;  // into used_
        ReciprocalRow row;
        std::size_t runBegin = 0, runEnd = 0;  // into runs_
    };
    // Observations of a row (from its begin) whose reflections share a
    // residue modulo N at the fitted net displacement.
    struct ResidueRun {
        std::uint32_t begin = 0, end = 0;
        std::uint32_t residue = 0;
    };
    struct Evaluation;

    struct Reading;
    struct RowPhases;
    // R1 of a reading of a candidate (its layers' orientations) under a
    // relabeling with a stagger, over the first `maxRows` rows (strongest
    // first); +infinity once above `bound`. With `hash`, the fingerprint
    // of the first row's values. With the reflection, the layers at
    // orientations other than 0 are reflected; `given` are the phases of
    // every row (else they come from the table of staggers, or are made).
    // Without `placesEvery`, the observations that the candidate's net
    // displacement puts on none of its reflections count with |F|² = 0.
    double evaluate(const Reading& reading, std::complex<double> stagger, int relabeling, bool fitted, double bound,
                    std::uint64_t* hash, Evaluation* details,
                    std::size_t maxRows = static_cast<std::size_t>(-1),
                    LayerRelation relation = LayerRelation::Rotation, const RowPhases* given = nullptr,
                    bool placesEvery = true, std::int32_t unplacedAt = -1) const;
    // The stagger of a candidate whose orientations sum to z (Σ ω^o_j),
    // under a relabeling, and whether it was fitted; the layer's own when
    // no stagger within reach places every observation, those it puts on
    // none of the candidate's reflections then counting with |F|² = 0.
    struct StaggerChoice {
        std::complex<double> stagger;
        bool fitted = false;
        bool placesEvery = true;
        double unplacedMisfit = 0;  // Σ |I| (as scaled) of the observations on none of its reflections
        // Where its observations on no reflection are listed in unplaced_
        // (for the table of staggers), or −1.
        std::int32_t unplacedAt = -1;
    };
    std::optional<StaggerChoice> staggerFor(std::complex<double> z, int relabeling) const;
    // The net displacement alike for the observed rows nearest `target`.
    std::complex<double> alikeDisplacementNearest(std::complex<double> target) const;
    // z = one + omega × ω, whole numbers.
    struct OrientationSum {
        int one = 0;
        int omega = 0;
    };
    static OrientationSum orientationSumOf(std::span<const int> orientations);
    // A candidate read as given or backwards: its layers' orientations (o_0
    // = 0), their sum, the orientations present (slots, in order of first
    // appearance), each layer's slot, and the layers listed slot by slot.
    // (Only the first N entries of the arrays by layer are set.)
    struct Reading {
        std::array<int, maxLayers> orientations;
        OrientationSum z;
        int presentCount = 0;
        std::array<int, 6> present{};
        std::array<std::uint8_t, maxLayers> slot;
        std::array<std::uint8_t, maxLayers> layersBySlot;
        std::array<std::uint8_t, 7> slotStarts{};
    };
    Reading readingOf(std::span<const int> rtw, bool backwards) const;
    static std::complex<double> complexOf(OrientationSum z);
    // What a row needs of a stagger under a relabeling: the phases of the
    // steps from layer to layer by orientation (with the shift that puts
    // the reflections on whole residues), those of half the change of
    // stagger by orientation, the net displacement's phase q·D and the
    // whole number by which it moves the residues of a fitted stagger.
    struct RowPhases {
        std::array<double, 6> stepRe, stepIm, halfRe, halfIm;
        double netPhase = 0;
        int rowShift = 0;
    };
    // With the reflection the net displacement is z0 s + z1 s̄: z0 the
    // layers at orientation 0, z1 = Σ ω^o over the others.
    struct ReflectedSum {
        double atZero = 0;
        std::complex<double> others;
        std::complex<double> displacement(std::complex<double> s) const { return atZero * s + others * std::conj(s); }
    };
    ReflectedSum reflectedSumOf(const Reading& reading) const;
    // The reflection, of a reading under a relabeling: the layers at
    // orientations o other than 0 are reflected, staggers too (ω^o s̄
    // instead of ω^o s, s̄ the mirror image of s through a). The stagger
    // that puts the reflections on the observed positions, the one nearest
    // the layer's own; nothing when none within reach does.
    std::optional<std::complex<double>> reflectedStaggerOf(const Reading& reading, int relabeling) const;
    // The phases of every row with that stagger, as rowPhasesOf gives them
    // (the reflections placed by the positions, not by a whole shift).
    std::vector<RowPhases> reflectedRowPhasesOf(const Reading& reading, std::complex<double> stagger,
                                                int relabeling) const;
    // rowPhasesOf of every row, the reflections placed by the positions.
    std::vector<RowPhases> rowPhasesOfEveryRow(const Reading& reading, std::complex<double> stagger,
                                               int relabeling) const;
    // A reading whose orientations sum to zero, under a relabeling, with
    // the rotation: the stagger along the layer's own, within the reach of
    // the fit, that fits the intensities best, and its R1; nothing when the
    // layer's own fits as well.
    struct FreeStagger {
        std::complex<double> stagger;
        double r1 = 0;
    };
    std::optional<FreeStagger> staggerFromIntensities(const Reading& reading, int relabeling) const;
    RowPhases rowPhasesOf(std::size_t row, std::complex<double> stagger, OrientationSum z, int relabeling,
                          bool fitted) const;
    // From the table, when there is one.
    const RowPhases* cachedRowPhases(OrientationSum z, int relabeling) const;
    // staggerFor, from the table when there is one.
    std::optional<StaggerChoice> staggerOf(OrientationSum z, int relabeling) const;
    // Throws std::invalid_argument for a candidate of another N.
    void checkLayers(std::span<const int> rtw) const;
    // Throws std::invalid_argument for the reflection with a pattern made
    // for the rotation alone.
    void checkRelation(LayerRelation relation) const;

    int layers_ = 0;
    LayerModel layer_;
    LayerScoringOptions options_;
    bool centrosymmetric_ = false;
    bool backwardsAlike_ = false;  // the sequence read backwards scores alike
    std::array<std::complex<double>, 12> displacements_{};  // D in the model's frame, per relabeling
    std::vector<Used> used_;       // by row, then residue
    std::vector<ResidueRun> runs_;
    // Of each used observation, apart for the loops of scoring: the value
    // of |F|² below which it is taken as zero, the weight, the intensity,
    // both multiplied, and the grid of fingerprints.
    std::vector<double> zeroBelow_, weights_, intensities_, weightedIntensities_, gridOf_;
    std::vector<std::uint64_t> placeWeights_;  // by place in a row
    // exp 2πi q·s0 and exp 2πi q·ω s0 of the own stagger s0, by relabeling
    // then row (q the relabeled row).
    struct OwnSteps {
        std::complex<double> along, turned;
    };
    std::vector<OwnSteps> ownSteps_;
    // staggerFor of every orientation sum a + b ω, |a|, |b| ≤ N, by a, b,
    // then relabeling; empty for long periods.
    std::vector<std::optional<StaggerChoice>> staggers_;
    // The phases of every row (rowPhasesOf) of the staggers of that table
    // that place the observations: where they start in rowPhases_, or −1.
    std::vector<std::int32_t> rowPhasesAt_;
    std::vector<RowPhases> rowPhases_;
    // Of the staggers in the table that leave observations on no
    // reflection, as far as 32 MB go: per used observation 1 for those, then
    // per row Σ |I| over them (used_.size() + rows_.size() values each).
    std::vector<double> unplaced_;
    std::vector<Observation> usedObservations_;
    std::vector<Row> rows_;                  // strongest first
    int exponent_ = 0;                       // the intensities are scaled by 2^−exponent
    // U of the layer in its own frame, its lower interlayer cations left out,
    // by relabeling g then used observation i: [g × used + i], real and
    // imaginary parts apart.
    std::vector<double> transformRe_, transformIm_;
    // The same of the lower interlayer cations alone (the rest above is the
    // layer between them).
    std::vector<double> cationRe_, cationIm_;
    // Both again for the layer reflected through the plane of a and c*
    // (y → −y), which the reflection turns to its orientation; empty with
    // the rotation alone.
    std::vector<double> reflectedRe_, reflectedIm_, reflectedCationRe_, reflectedCationIm_;
    bool cationsOnLattice_ = false;  // then alike in every orientation
    // exp 2πi j l / N: [N × N], layer j then residue l.
    std::vector<double> powersRe_, powersIm_;
    std::complex<double> displacement_;      // fitted D, Cartesian, units of a
    std::optional<InPlane> netDisplacement_;
    // The lattice of net displacements alike for the observed rows
    // (Cartesian, units of a): a reduced basis, or one row vector when
    // every observed row is parallel.
    int dualRank_ = 0;
    std::complex<double> dual1_, dual2_;
    std::complex<double> rowGenerator_;
    bool zeroDisplacementPlaces_ = false;
    std::vector<std::complex<double>> roots_;  // exp 2πi k / N
    std::size_t onFamilyRows_ = 0;
    std::size_t offLattice_ = 0;
    int shorterPeriod_ = 0;
    double totalIntensity_ = 0;  // over every observation off the family rows, scaled
    double intensityMagnitude_ = 0;  // Σ |I| over the same, scaled
    double unexplained_ = 0;     // Σ |I| off the lattice, scaled
    double usedMagnitude_ = 0;   // Σ |I| of the used observations, scaled, in their order
};

// The shortest period N / m (m > 1 dividing N) that explains the positions
// of the observations off the family rows better than N: a net displacement
// puts every observation that carries intensity (above 3 σ and a hundredth
// of the strongest) within `tolerance` (in ζ N) of the lattice of N / m
// layers, and
// the observations off that lattice hold at most a fiftieth of the
// intensity. This finds a period assumed too long, whether its extra lattice
// points are left out or listed with nothing there. 0 when there is none.
int shorterPeriodOf(std::span<const Observation> observations, int layers, double tolerance);

// Ranks the candidates against a pattern: every polytype of N layers, or the
// candidates given (N symbols each, one after another), then withLayerFits.
Ranking rankWithLayer(const LayerPattern& pattern, const RankingOptions& options, bool envelope,
                      std::optional<std::span<const int>> candidates = std::nullopt);

// What rankWithLayer does after ranking: each group gets the stagger and the
// relation of its first member's best fit, and its R1 where that fit goes
// beyond the ranking's scoring (the other relation, a stagger fitted to the
// intensities, or with `envelope` an envelope per row); the groups are then
// ranked anew. For a ranking made
// otherwise (mergeRankings of rankPolytypes with this pattern).
Ranking withLayerFits(const LayerPattern& pattern, Ranking ranking, bool envelope);

// Of rankings of the same data with several layers, the one whose best
// group fits best (the first of equals); 0 when none placed anything.
std::size_t bestFittingLayer(std::span<const Ranking> rankings);

}  // namespace kerv
