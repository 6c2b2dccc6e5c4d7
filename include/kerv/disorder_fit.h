// Stacking faults fitted to the observed rows: for a polytype placed by the
// ranking with a real layer (layer_matching.h), the one fault probability p
// of its faulted chain (stacking_rule.h, faultedStacking) that explains the
// observations best, the streaks between its reflections included.
//
// The model is the ranking's own: its layer, radiation, stagger, reading
// (as given or backwards) and relabeling of the rows, with the rotation
// (a chain turns its layers; a candidate placed with the reflection is not
// fitted). The crystal is a single crystal started in the ranking's
// orientation, of a thickness (crystal_thickness.h): one of M layers keeps
// most of its layers in that orientation while M p is small; a crystal
// without end holds every orientation its faults reach alike for any p >
// 0, as the turned domains of a twin would, and p = 0 is then the ordered
// crystal apart.
//
// Each observation stands for the intensity per layer integrated over its
// stretch of its row: halfway to its neighbours on the row (at an end of
// the row as far on both sides), but no farther than 1/(2N) in ζ (an
// isolated reflection takes the whole 1/N between reflections of the
// period; a point of a dense profile, its spacing).
// Observations at one ζ share its stretch. A sharp reflection (of a crystal
// without end) counts in the stretch that holds it; the rest is integrated
// over the stretch in closed form (the eigen route for a crystal without
// end, the correlation sum for finite ones, stacking_rows.h), the layer's
// transform taken at the observation over the middle 1/(4N) of the stretch
// and at the middle of the rest on either side.
//
// Each observed row gets one least-squares scale, as in the ranking
// (weights 1/σ² when σ is given); p = sin² θ minimises the weighted squares
// with Ceres (Levenberg–Marquardt on θ, forward differences) from the best
// of a few starts, and p = 0 is kept when nothing does better. Its standard uncertainty comes from the
// curvature of the misfit, JᵀJ with the scales fitted at each p, times the
// reduced χ² (the σ taken as estimates). R1 = Σ |I − calc| / Σ I over every
// observation fitted, with p and with p = 0.
//
// Nothing here reads or writes anything.
#pragma once

#include <span>
#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/layer_matching.h"
#include "kerv/stacking_rule.h"

namespace kerv {

struct DisorderFit {
    bool placed = false;
    FaultKinds kinds = FaultKinds::Thirds;
    double probability = 0;  // p
    double uncertainty = 0;  // its standard uncertainty; +infinity when the data cannot fix it
    double r1 = 0;           // with p
    double orderedR1 = 0;    // with p = 0, on the same observations
    // The faults lower R1 by more than the noise explains
    // (explainsMoreThanNoise, twinning.h).
    bool significant = false;
    // At each observation of the pattern fitted, the calculated intensity
    // with p, scaled; and the scale of each row, in their order.
    std::vector<double> calculated;
    std::vector<RowScale> rows;
};

// The fault probability of a candidate (N RTW symbols) placed as
// `placement` says (LayerPattern::fit of the pattern it was ranked with:
// its reading, relabeling, stagger and relation), fitted to the
// observations of `every` (the same observations, layer and options with
// keepOffLattice). Not placed when the placement is not, or is with the
// reflection, or `every` holds no observation.
DisorderFit fitDisorder(const LayerPattern& every, const LayerFit& placement, std::span<const int> rtw,
                        FaultKinds kinds, const CrystalThickness& thickness);

// The intensity per layer of the faulted chain with probability p, placed
// as `placement` says, integrated over each observation's stretch (above),
// at every observation of `every` in its order; unscaled. Empty when the
// chain's matrix on some row is too ill-conditioned for the eigen route.
// Exposed for the tests.
std::vector<double> faultedIntensitiesAt(const LayerPattern& every, const LayerFit& placement,
                                         std::span<const int> rtw, double p, FaultKinds kinds,
                                         const CrystalThickness& thickness);

}  // namespace kerv
