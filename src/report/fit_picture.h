// The fit of the best groups of a ranking with a real layer, drawn as a
// crystallographer checks one: an SVG picture with one panel per observed
// row (h k), ζ along the horizontal axis in reciprocal layer spacings, the
// observed intensities as sticks (with their σ when given) and each group's
// calculated intensities as markers, one colour and one marker shape per
// group, never joined by lines (there is nothing between reflections). A
// strip below each panel draws each group's difference I_obs − I_calc; the
// panel's head gives each group's R1 over the row and the row's scale. With
// twins, each domain's share of a twinned group's calculated intensity is
// stacked beside its marker, every domain in a colour and a dash of its own,
// named in the legend; an intergrowth is drawn after the groups in the same
// way, its two polytypes' shares stacked. Tooltips give the values and, where a cell placed the
// observations, each reflection's (H K L) on it.
//
// A legend names each group by its rank, R1, the RTW symbols of its first
// member and its fitted stagger.
//
// Every panel has its own vertical scale, from the smallest value shown (or
// 0) to the largest: the rows have scales of their own in the fit. The
// renderer does no input or output; the same input gives the same bytes.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kerv/layer_matching.h"
#include "kerv/twinning.h"
#include "report/observation_fit.h"

namespace kerv {

// What the picture says of where its data came from.
struct FitPictureCaption {
    std::string observed;   // the name of OBSERVED, as bytes (shown as UTF-8, or else Latin-1)
};

// An intergrowth of two polytypes as fitted: drawn after the groups, its
// calculated intensities the sum of the two shares, each share stacked.
struct PicturedIntergrowth {
    std::vector<int> first, second;
    double fraction = 0;  // of the first; the second has the rest
    double r1 = 0;
    MixtureShares shares;  // in the order of the observations' usedObservations()
};

// The picture of `groups`, the best of a ranking, with `fits.fits[i]` the
// fit of the first member of `groups[i]` (fitsOfBest); `intergrowths`
// follow the groups (e.g. alone, when no single candidate fits, with
// `fits.pattern` the observations they were fitted to). Throws
// std::invalid_argument when the fits do not match the groups or their
// observations.
std::string fitPicture(const BestFits& fits, std::span<const RankedGroup> groups, const FitPictureCaption& caption,
                       std::span<const PicturedIntergrowth> intergrowths = {});

}  // namespace kerv
