// The ranking of candidate polytypes against measured intensities, as a
// table or as JSON Lines: a summary of what was used, then the best groups,
// each with its rank, R1 and members (RTW symbols, classic space group,
// class).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerv/composite_fits.h"
#include "kerv/crystal_frame.h"
#include "kerv/disorder_fit.h"
#include "kerv/matching.h"
#include "kerv/twinning.h"
#include "report/observation_fit.h"

namespace kerv {

// What went into a ranking besides its groups.
struct MatchSummary {
    int layers = 0;
    std::size_t used = 0;             // observations used
    std::size_t onFamilyRows = 0;     // observations left out
    std::size_t offEveryLattice = 0;
    // The file the candidates were read from; nothing for every polytype of
    // N layers.
    std::optional<std::string> candidateFile;
    std::uint64_t otherLayers = 0;  // records of the file left out: another N,
    std::uint64_t notClosing = 0;   // or symbols that do not close

    // How the crystal was modelled, when by a real layer's structure factor;
    // nothing for the stacking factor of point layers.
    struct LayerModelUsed {
        std::string layer;   // its name: "dioctahedral", "m.cif:1", ...
        std::string source;
        std::string radiation;  // "X-ray" or "electron"
        bool staggerFitted = true;
        std::string relation = "fit";  // "rotation", "reflection" or "fit"
        InPlane ownStagger;
        bool envelope = false;
        double tolerance = 0.1;
        // With --layer auto: every kind tried and its best R1 (nothing when
        // no candidate was placed), the one reported first.
        std::vector<std::pair<std::string, std::optional<double>>> kinds;
    };
    std::optional<LayerModelUsed> model;

    // How a reflection file not in kerv's own format was read; nothing for
    // kerv's format, whose summary says nothing of it.
    struct ReflectionsRead {
        std::string format;       // the --format name: "hklf4", "xds", "cif", "csv"
        std::string formatWords;  // "SHELX HKLF 4", "XDS_ASCII", ...
        // The cell that placed the reflections in the standard frame;
        // nothing when they were in it already.
        std::optional<CrystalCell> cell;
        // Where the cell came from: "--cell", "the file", or the CIF of
        // --cell-from.
        std::string cellSource;
        std::size_t read = 0;      // reflection records, the rejected ones included
        std::size_t rejected = 0;  // a negative or null sigma or intensity
    };
    std::optional<ReflectionsRead> reflections;

    // How N came from the cell of a reflection file, when it did: the
    // cell's height, the layer spacing and their ratio, and the words for
    // the height ("c sin β", "c", "c along c*").
    struct PeriodFromCell {
        CellPeriod period;
        std::string heightWords;
    };
    std::optional<PeriodFromCell> periodFromCell;

    // What each group shown leaves unexplained, in the order of the
    // ranking's groups: the observations off the family rows that lie on
    // none of its reflections (they count in R1 with a calculated intensity
    // of 0), of how many, and their share of the observed intensity.
    struct Unexplained {
        std::size_t observations = 0;
        std::size_t of = 0;
        double share = 0;
    };
    std::vector<Unexplained> unexplained;
};

// The words for a cell's height along c*: "c" when c is normal to the
// layers, "c sin β" for the usual monoclinic setting, "c along c*" else.
std::string heightWordsOf(const CrystalCell& cell);

// "c sin β = 19.92 Å, 1.99 layers of 10.00 Å"
std::string periodWords(const MatchSummary::PeriodFromCell& p);

// Why the intensities used by `pattern` (of the observations `name`) cannot
// be R1's denominator: their sum is not positive, or is less than a millionth
// of their magnitudes; nothing when they can.
std::optional<std::string> intensitiesThatCannotNormaliseR1(const CandidateScorer& pattern, const std::string& name);

// The warnings that the summary calls for, one sentence each without
// "warning: ": the best group leaves more than a tenth of the observed
// intensity unexplained; a shorter period (`shorterPeriod`, 0 for none)
// explains the positions better.
std::vector<std::string> summaryWarnings(const MatchSummary& summary, int shorterPeriod);

// The summary lines, a blank line and the table of the groups (none when no
// candidate was placed). N is followed by how a cell gave it, e.g.
//
//     layers: 2 (from the cell: c sin β = 19.92 Å, 1.99 layers of 10.00 Å)
//
// and when the best group leaves observations unexplained a line says so:
//
//     unexplained by the best group: 85 of 183 observations, 58.9% of the observed intensity, on none of its reflections
//
// For a reflection file the summary has a line
//
//     reflections: SHELX HKLF 4, cell 5.300 9.180 20.000 90.00 95.07 90.00
//
// (with ", N rejected" when some were, and the cell's source when it is not
// --cell) before the line of the observations.
//
//     rank      R1  space group  class       RTW
//        1  0.0412  C2/c         a           0 0 2 4
//                   C2/c         a           0 0 4 2
//        2  0.0533  C2cm         orthogonal  0 1 3 5 0 3  (ideal structure Pm, No. 6)
//
// A member whose ideal structure has another space group than its classic
// symbol names is followed by that group.
//
std::string rankingText(const MatchSummary& summary, const Ranking& ranking,
                        const CompositeResults* composites = nullptr);

// One JSON object for the summary, then one per group:
//   {"rank": 1, "r1": 0.0412, "members": [{"rtw": [0, 0, 2, 4], "space_group": "C2/c",
//    "ideal_space_group": "C2/c", "ideal_space_group_number": 15, "ideal_agrees": true, "class": "a"}, ...]}
// with "more_members" when the list of members is cut. For a reflection file
// the summary has "reflections": {"format", "format_name", "cell" (six
// numbers, or null), "cell_source", "read", "rejected"}, and with N from
// the cell "layers_from_cell": {"height", "spacing", "ratio"}. Where
// observations are unexplained, "unexplained": {"observations", "of",
// "intensity_share"} in the summary (for the best group) and in each group.
//
// With twins each group has "twins": {"r1", "untwinned_r1", "significant",
// "domains": [{"turns": [0], "degrees": [0], "fraction": 0.7}, ...]}; with
// faults each group fitted has "disorder": {"faults" (120 or 60, the
// degrees the faults turn by), "p", "p_sigma" (null where the data cannot
// fix it), "r1", "ordered_r1", "significant"} (p and the R1s null where it
// was not placed), and the summary "disorder": {"groups_fitted",
// "thickness" (as given)}; with
// mixtures one line per pair follows the groups:
//   {"mixture": {"first": [...], "second": [...], "fractions": [0.6, 0.4], "r1", "single_r1"}}
//
// With `fits` (fitsOfBest), each group fitted has "fit": {"rows": [{"h",
// "k", "observations", "r1", "scale"}, ...], "observations": [{"h", "k",
// "zeta", "cell_index" (H K L, where a cell placed it), "i_obs", "sigma"
// (null when not given), "i_calc" (after the row's scale; null where the
// candidate has no reflection), "domains" (each twin domain's share, with
// twins that explain more than the noise), "scale"}, ...]}, and "b" beside
// each scale with an envelope.
std::string rankingJsonLines(const MatchSummary& summary, const Ranking& ranking,
                             const CompositeResults* composites = nullptr, const BestFits* fits = nullptr);

}  // namespace kerv
