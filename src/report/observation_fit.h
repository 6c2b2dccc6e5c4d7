// The fit of one of the best groups observation by observation, as a
// crystallographer checks it (and as other programs write a profile file):
// for each observation its row, ζ, the index on the user's cell, the
// observed and the calculated intensity after the row's scale, each twin
// domain's share and the scale of its row; and for each row its R1.
//
//     const kerv::GroupFitDetail detail = kerv::fitDetail(best, 0);  // best = fitsOfBest(...)
//     detail.observations[0].calculated   // I_calc after scale
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kerv/crystal_frame.h"
#include "kerv/layer_matching.h"
#include "kerv/twinning.h"

namespace kerv {

// The fits of the best groups of a ranking with a real layer, for the
// views: the picture, the JSON Lines and Python.
struct BestFits {
    // The observations fitted: those ranked, or with twins every one off
    // the family rows.
    std::shared_ptr<const LayerPattern> pattern;
    // One per group, the first member's: its calculated intensities in the
    // order of pattern->usedObservations(), NaN where it has no reflection,
    // and its row scales.
    std::vector<LayerFit> fits;
    // With twins, one per group.
    std::vector<TwinFit> twins;
    bool envelope = false;  // the fits have an envelope exp(−B ζ²) per row
    // The user's cell, when it placed the observations in the standard frame.
    std::optional<CrystalFrame> cell;

    const TwinFit* twinsOf(std::size_t group) const { return group < twins.size() ? &twins[group] : nullptr; }
};

struct ObservationFit {
    ReciprocalRow row;                   // as observed
    double zeta = 0;
    std::optional<CellIndex> cellIndex;  // on the user's cell, when a cell placed it
    double observed = 0;
    double sigma = 0;                    // 0 when not given
    // After the row's scale; nothing where the candidate has no reflection.
    std::optional<double> calculated;
    // With twins, each domain's share of `calculated`, in the order of
    // TwinFit::domains (0 where it has no reflection).
    std::vector<double> domains;
    double scale = 0;  // of its row
    double b = 0;      // of its row's envelope, 0 without
};

struct RowFit {
    ReciprocalRow row;
    std::size_t observations = 0;
    // Σ |I − I_calc| / Σ I over the row (no reflection counts as 0);
    // nothing when the row's intensities add up to no positive sum.
    std::optional<double> r1;
    double scale = 0;
    double b = 0;
};

struct GroupFitDetail {
    std::vector<RowFit> rows;                   // in the order of the observations' rows
    std::vector<ObservationFit> observations;   // by row as rows, then by ζ
};

// The detail of `fit` (of `pattern`'s observations), with `twins` when
// they were fitted: the domains' shares then go with it where they
// explain more than the noise. With `cell`, the cell that placed the
// observations, each is named by its index on it.
GroupFitDetail fitDetail(const LayerPattern& pattern, const LayerFit& fit, const TwinFit* twins,
                         const CrystalFrame* cell = nullptr);

// The same of group `group` of `fits`.
GroupFitDetail fitDetail(const BestFits& fits, std::size_t group);

}  // namespace kerv
