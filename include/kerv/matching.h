// Which polytype is the crystal? Intensities measured along reflection rows,
// compared with the stacking factor of every candidate polytype.
//
// The standard frame of a polytype with RTW symbols r1..rN, one that an
// experimenter can use without knowing the polytype: layer j (1..N) has the
// orientation 60° × (r1 + … + r(j−1)), counter-clockwise seen with c*
// towards the viewer, and its stagger s_j is a/3 along that orientation; a
// lies along s1, b is a turned by +90° (b = √3 a, C-centred). Layer j stands
// at s1 + … + sj; counted in thirds of a and b, these are the TS components
// of the classic report (modulo whole cells), and the last one is the net
// displacement D of the period.
//
// On a reflection row (h k), orthohexagonal indices of the C-centred cell
// with h + k even, at ζ along c* in units of the reciprocal layer spacing,
// the stacking factor is G(h, k, ζ) = Σ_j exp 2πi (h x_j + k y_j + ζ j).
// Reflections lie at ζ N = l − (h k)·D, l an integer; (h k)·D is a whole
// number of thirds, so positions along a row are counted here in thirds of
// l: the position t stands for ζ = t / (3N). At every such position G is a
// sum of 3N-th roots of unity with integer phase indices N (h X_j + k Y_j)
// + j t. The measured intensity is |G|² times the single layer's slowly
// varying envelope on the rows with k not divisible by 3; the family rows
// (k divisible by 3) are alike for every polytype.
//
//     const kerv::ObservedPattern pattern(4, observations);
//     const kerv::Ranking ranking = kerv::rankPolytypes(pattern, {.top = 10});
//     ranking.best[0].members           // the polytypes that fit best
//
// Nothing here reads or writes anything.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kerv/analysis.h"     // StackingOffset
#include "kerv/enumeration.h"  // EnumerationPart
#include "kerv/layer.h"     // InPlane

namespace kerv {

// A reflection row (h k) of the orthohexagonal C-centred cell of the layer
// net; h + k is even.
struct ReciprocalRow {
    int h = 0;
    int k = 0;
    bool operator==(const ReciprocalRow&) const = default;
};

// A family row is a row on which every polytype gives the same
// intensities, so that it tells nothing about the stacking. With point
// layers staggered by exactly a/3 (the stacking factor) those are the rows
// with k divisible by 3; with the structure factor of a real layer, whose
// stagger and atoms lie off those points, only the rows with h and k both
// divisible by 3.
constexpr bool isFamilyRow(ReciprocalRow row) { return row.k % 3 == 0; }
constexpr bool isRealLayerFamilyRow(ReciprocalRow row) { return row.h % 3 == 0 && row.k % 3 == 0; }

// One of the twelve relabelings of the rows that no measurement can tell
// apart (which of the six pseudo-hexagonal directions is a, the handedness
// of the axes, the sign of c*, the first layer and the origin; point group
// 6mm acting on (h k), ζ unchanged): first the mirror (h k) → (−h k) if
// `mirrored`, then `turns` turns of +60°, (h k) → ((h − k)/2, (3h + k)/2).
struct Relabeling {
    int turns = 0;  // 0..5
    bool mirrored = false;

    ReciprocalRow operator()(ReciprocalRow row) const;
};

// All twelve, the identity first.
inline constexpr std::array<Relabeling, 12> relabelings = {{{0, false},
                                                            {1, false},
                                                            {2, false},
                                                            {3, false},
                                                            {4, false},
                                                            {5, false},
                                                            {0, true},
                                                            {1, true},
                                                            {2, true},
                                                            {3, true},
                                                            {4, true},
                                                            {5, true}}};

// A polytype in its standard frame.
class StandardStacking {
public:
    // The RTW symbols, any integers (taken modulo 6), 1 to 99 of them; throws
    // std::invalid_argument otherwise. Symbols that do not close give a
    // stacking all the same (its layers do not repeat after N).
    explicit StandardStacking(std::span<const int> rtw);

    int layers() const { return static_cast<int>(positions_.size()); }
    // Where layer j (1..N) stands: s1 + … + sj in thirds of a and b, each
    // component in −1..1.
    StackingOffset position(int layer) const { return positions_.at(static_cast<std::size_t>(layer - 1)); }
    StackingOffset netDisplacement() const { return positions_.back(); }

    // Whether the position t (ζ = t / 3N) on the row is a reflection:
    // t + h X + k Y divisible by 3, (X, Y) the net displacement.
    bool isReflection(ReciprocalRow row, int t) const;

    // G(h, k, t / 3N), at any position t.
    std::complex<double> stackingFactor(ReciprocalRow row, int t) const;

private:
    std::vector<StackingOffset> positions_;
};

// One measured reflection.
struct Observation {
    ReciprocalRow row;     // on any orthohexagonal C-cell of the layer net, h + k even
    double l = 0;          // ζ N, the position in reflections of the N-layer cell (any sign)
    double intensity = 0;  // as measured, with no envelope correction
    double sigma = 0;      // its standard uncertainty; 0 when not given
};

// What the ranking needs of a model of the crystal: the observations made
// ready, and the score of a candidate of N RTW symbols against them.
// The least share of the sum of the intensities' magnitudes that their sum
// must reach to normalise R1: well above what rounding leaves of a sum of
// millions of terms (a few 1e-10 of it), so that R1 stays below a million.
inline constexpr double smallestIntensityShare = 1e-6;

class CandidateScorer {
public:
    virtual ~CandidateScorer() = default;

    struct Score {
        // The candidate was scored (there are observations to score it on);
        // nothing below means anything otherwise.
        bool placed = false;
        // Some relabeling puts every used observation on the candidate's
        // reflections; otherwise those on none count with a calculated
        // intensity of 0.
        bool placesEvery = false;
        // The smallest R1; +infinity when it is above the bound given.
        double r1 = 0;
        // Equal for candidates that no intensities at the observed positions
        // can tell apart.
        std::uint64_t fingerprint = 0;
    };

    virtual int layers() const = 0;
    // Observations used, and the sum of their intensities (R1's denominator).
    virtual std::size_t used() const = 0;
    virtual double totalIntensity() const = 0;
    // The sum of the magnitudes |I| of the intensities that totalIntensity()
    // adds up.
    virtual double intensityMagnitude() const = 0;
    // Whether the sum of the intensities can be R1's denominator: positive,
    // and not what is left when intensities of both signs cancel
    // (at least smallestIntensityShare of the sum of their magnitudes), so
    // that R1 is finite and means something.
    bool intensitiesNormaliseR1() const;
    // The score of the candidate of N RTW symbols `rtw` (0..5); R1 is worked
    // out only as far as needed to tell that it is above `bound`.
    virtual Score score(std::span<const int> rtw, double bound = 1e300) const = 0;
    // Whether a polytype and its mirror image (every symbol negated) always
    // score alike, so that the ranking may score one of each pair.
    virtual bool mirrorImagesAlike() const { return true; }

    // Scores candidates one after another on one thread, and keeps what the
    // candidate before had in its first layers: a candidate that begins with
    // the same symbols (as the next one in a listing mostly does) reuses it.
    // The scores are those of score(), bit for bit.
    class Cursor {
    public:
        virtual ~Cursor() = default;
        virtual Score score(std::span<const int> rtw, double bound) = 0;
    };
    // A cursor for one thread; the scorer must outlive it. By default one
    // that calls score() and keeps nothing.
    virtual std::unique_ptr<Cursor> cursor() const;
};

// Observations made ready for scoring candidates of N layers.
//
// Each observation on a family row is left out. One that lies on no
// polytype's lattice (ζ N farther than 0.15 from every whole number and
// every third) counts for every candidate with |G|² = 0: it adds |I| to
// every R1's residual, and I to its denominator. The others are used; the weight of an observation is
// 1 / sigma² when sigma is given (give it for all or for none), 1 otherwise.
//
// The score of a candidate is the smallest R1 over the relabelings; an
// observation that a relabeling puts on none of the candidate's reflections
// (ζ N + (h' k')·D not within 0.15 of an integer, (h' k') the relabeled row)
// counts with |G|² = 0, so that every candidate is scored on the same
// observations. For each relabeling, one
// least-squares scale is fitted to |G|² per observed row and per window of
// one unit of ζ centred on a whole number: the window w holds ζ from
// w − 1/2 to w + 1/2 (ζ rounded, halves away from zero, so that Friedel
// mates fall in mirrored windows whatever the sign convention). Over a
// window of N consecutive reflections Σ|G|² = N² for every polytype, so the
// scales take up the overall scale and the envelope.
// R1 = Σ |I − s |G|²| / Σ I over the observations off the family rows.
class ObservedPattern : public CandidateScorer {
public:
    // Throws std::invalid_argument for layers outside 1..99.
    ObservedPattern(int layers, std::span<const Observation> observations);

    int layers() const override { return layers_; }
    std::size_t used() const override { return used_.size(); }
    std::size_t onFamilyRows() const { return onFamilyRows_; }
    std::size_t offEveryLattice() const { return offEveryLattice_; }
    // R1's denominator: the sum of the intensities off the family rows, those
    // on no lattice among them.
    double totalIntensity() const override { return totalIntensity_; }
    double intensityMagnitude() const override { return intensityMagnitude_; }
    // The share of it that the observations on no lattice leave unexplained
    // for every candidate: Σ |I| over them / totalIntensity().
    double unexplainedShare() const { return scaledTotal_ > 0 ? unexplained_ / scaledTotal_ : 0; }

    // What a candidate leaves unexplained at its least R1: the observations
    // on no polytype's lattice and those its best relabeling puts on none
    // of its reflections, of all off the family rows, and their share of
    // R1's denominator (Σ |I| over them / totalIntensity()).
    struct Unexplained {
        std::size_t observations = 0;
        std::size_t of = 0;
        double share = 0;
    };
    Unexplained unexplainedBy(std::span<const int> rtw) const;

    // Equal fingerprints: the same |G|² at every observed position under
    // some relabeling (a hash of the set of |G|² at the observed positions
    // over the relabelings, 0 at the positions each places on no reflection).
    using Score = CandidateScorer::Score;

    // The score of the candidate of N RTW symbols `rtw` (0..5); R1 is worked
    // out only as far as needed to tell that it is above `bound`.
    Score score(std::span<const int> rtw, double bound = 1e300) const override;
    std::unique_ptr<Cursor> cursor() const override;

private:
    class PrefixCursor;
    struct Used {
        ReciprocalRow row;
        int t = 0;       // position in thirds of l
        int window = 0;  // unit of ζ
        double intensity = 0;
        double weight = 1;
        int site = 0;    // index into the sites
    };
    // A row class and a position modulo one period: all observations there
    // see the same |G|².
    struct Site {
        ReciprocalRow row;  // an observed row of the class
        int t = 0;          // 0..3N−1
    };
    // Every relabeling for a net displacement (X, Y), and for each the entry
    // of the |G|² table each site reads. The table holds the rows (h, 1),
    // h = 0..2, N reflections each, and after them one entry of 0 that the
    // sites on none of the candidate's reflections read; a site on a row
    // (h, 2) reads its Friedel mate (−h, 1) backwards.
    struct Placement {
        int relabeling = 0;
        std::vector<std::uint16_t> entries;  // per site: h × N + reflection index, or 3 N
        // Σ |I| (as scaled) of the observations at the sites it places on
        // no reflection: what they add to the residual whatever the scales.
        double unplacedMisfit = 0;
    };
    // The same entries site by site, the placements side by side, so that
    // the placements' hashes are worked out together; those that place
    // every site first, then the others by what they leave unplaced.
    struct Placements {
        std::vector<Placement> each;
        std::vector<std::uint16_t> bySite;  // site × placements + placement
        std::size_t placingEvery = 0;       // the first of `each`, which place every site
        // The first of `each`, whose values make a candidate's fingerprint:
        // those that place every site, or when none does those that leave
        // least unplaced. The rest count in R1 only.
        std::size_t telling = 0;
    };

    // R1 of the |G|² at each site, `values`, as a placement reads them, or
    // +infinity when it is above `bound`; `scales` has room for a scale per
    // scale group.
    double r1Of(const double* values, double bound, double* scales) const;
    // The same for two placements at once.
    std::pair<double, double> r1OfPair(const double* valuesA, const double* valuesB, double bound, double* scalesA,
                                       double* scalesB) const;
    // The residual that R1 must not exceed for `bound`.
    double limitOf(double bound) const;
    // Whether R1 passes the check against `limit`, from the group at
    // `position` of the check order on, with `misfit` so far; sets the
    // scales of the groups checked.
    bool passesCheck(const double* values, double limit, double misfit, std::size_t position, double* scales) const;
    // R1 with the scales set, or +infinity when its residual is above `limit`.
    double r1Given(const double* values, double limit, const double* scales) const;

    int layers_ = 0;
    std::vector<Used> used_;               // by row, then window
    std::vector<std::size_t> scaleGroups_; // starts of the runs of one row and window, and the end
    // The scale groups in the order R1 is checked against a bound: the
    // strongest first, whose misfit mostly tells soonest.
    std::vector<std::size_t> checkOrder_;
    // Of each used observation, in the order of used_: its site, intensity,
    // weight and weighted intensity.
    std::vector<std::uint16_t> siteOf_;
    std::vector<double> intensities_;
    std::vector<double> weights_;
    std::vector<double> weightedIntensities_;
    std::vector<Site> sites_;
    std::array<Placements, 9> placements_;  // by 3 X + Y, X and Y in 0..2
    std::vector<double> cosines_;          // of 2π i / 3N, i = 0..3N−1
    std::vector<double> sines_;
    // What layer j adds to G at every position t of a period, for each
    // residue r of its phase: cos and sin of 2π (N r + (j + 1) t) / 3N, in
    // rows of `stride_` values: (j × 3 + r) × 2 + (0 for cos, 1 for sin).
    std::vector<double> layerTerms_;
    std::size_t stride_ = 0;
    std::size_t onFamilyRows_ = 0;
    std::size_t offEveryLattice_ = 0;
    double totalIntensity_ = 0;
    double intensityMagnitude_ = 0;
    double scaledTotal_ = 0;  // of the intensities as scaled for R1
    double unexplained_ = 0;  // Σ |I| on no lattice, as scaled
};

// Candidates with the same fingerprint, ranked together.
struct RankedGroup {
    int rank = 0;  // 1 for the best; groups of equal R1 share a rank
    double r1 = 0;
    // Canonical forms of the members, each once, in increasing order; at
    // most the member limit of the ranking, the smallest.
    std::vector<std::vector<int>> members;
    // When the list is cut at the limit: the candidates of the group not
    // listed (a candidate given twice counted twice); 0 otherwise.
    std::uint64_t moreMembers = 0;
    // With a real layer: the stagger of the first member's best fit, in
    // fractions of a and b of the layer's own frame.
    std::optional<InPlane> stagger;
    // With a real layer: how the first member's best fit turned its layers.
    std::optional<LayerRelation> relation;
    // What combining the rankings of parts of the candidates needs
    // (mergeRankings): the fingerprint the group is kept by, its candidates
    // all counted (a polytype scored for itself and its mirror image counted
    // twice), and the members as kept before their mirror images were added
    // (the same as `members` when mirror images are scored apart).
    std::uint64_t fingerprint = 0;
    std::uint64_t candidates = 0;
    std::vector<std::vector<int>> scoredMembers = {};
};

// Sorts groups by R1 (then members) and numbers them: groups whose R1
// differ by no more than rounding (a part in 10^9) share a rank, and the
// next rank counts every group before it (1, 1, 1, 4).
void assignRanks(std::vector<RankedGroup>& groups);

struct Ranking {
    std::uint64_t candidates = 0;  // all candidates looked at
    std::uint64_t placed = 0;      // those scored (every one, when there are observations)
    std::uint64_t placingEvery = 0;  // those some relabeling places every observation on
    std::uint64_t groups = 0;      // groups among the placed
    std::vector<RankedGroup> best; // the best groups, best first
    // `groups` is only an upper bound: the sum over rankings of parts of the
    // candidates whose fingerprints were not kept (mergeRankings).
    bool groupsAtMost = false;
    // Whether each polytype was scored for itself and its mirror image.
    bool mirrorImagesMerged = false;
    // With RankingOptions::keepFingerprints: the fingerprints of every group
    // among the placed, in increasing order.
    std::optional<std::vector<std::uint64_t>> fingerprints = std::nullopt;
};

struct RankingOptions {
    int top = 10;           // groups kept
    int memberLimit = 1000; // members kept per group
    // Threads that score candidates, at most: fewer when there are fewer
    // batches of candidates than threads, or when threads cannot be started
    // (down to the calling thread alone). 0 or 1 for one. The outcome is the
    // same whatever the number.
    int threads = 1;
    // Memory for counting the groups exactly: beyond it, the fingerprints
    // seen go to scratch files in sorted runs (std::tmpfile, deleted when
    // the ranking ends), merged when the ranking ends.
    std::size_t groupMemory = std::size_t{512} << 20;
    // rankPolytypes: only the polytypes of this part of their listing (see
    // EnumerationPart), for a ranking shared out over separate runs.
    EnumerationPart part{};
    // Told now and then, on the calling thread, how many candidates have
    // been ranked.
    std::function<void(std::uint64_t ranked)> progress = {};
    // Told, on the calling thread and at most once, when fewer scoring
    // threads could be started than the ranking wanted: how many were (0:
    // the calling thread scored alone) and how many it wanted.
    std::function<void(int started, int wanted)> fewerThreads = {};
    // Keep the fingerprints of every group (Ranking::fingerprints), so that
    // rankings of parts count their groups together exactly.
    bool keepFingerprints = false;
};

// Hands every candidate (N RTW symbols) to `visit` until it returns false.
using CandidateSource = std::function<void(const std::function<bool(std::span<const int>)>& visit)>;

// Ranks the candidates of `source`: streamed in batches to the scoring
// threads, keeping only the best `top` groups (ties at the cut are kept or
// dropped whole, by fingerprint). The outcome does not depend on the number
// of threads. An exception from the source ends the ranking and is passed
// on.
Ranking rankCandidates(const CandidateScorer& pattern, const CandidateSource& source, const RankingOptions& options);

// Ranks every polytype of N layers (or of the part of their listing given in
// the options). When the scorer's mirror images score alike, the
// enumeration merges them: each pair is scored once and the mirror image
// added to its group; otherwise every polytype is scored. Each scoring
// thread lists pieces of the candidates itself; the progress is told on the
// calling thread about ten times a second.
// With options.part, only the polytypes of that part: the rankings of all
// parts combine with mergeRankings (ranking_merge.h).
Ranking rankPolytypes(const CandidateScorer& pattern, const RankingOptions& options);

}  // namespace kerv
