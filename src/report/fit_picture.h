// The fit of the best groups of a ranking with a real layer, drawn as a
// crystallographer checks one: an SVG picture with one panel per observed
// row (h k), ζ along the horizontal axis, the observed intensities as
// sticks (with their σ when given) and each group's calculated intensities
// as markers joined by a line, one colour and one marker shape per group.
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

namespace kerv {

// What the picture says of where its data came from.
struct FitPictureCaption {
    std::string observed;   // the name of OBSERVED, as bytes (shown as UTF-8, or else Latin-1)
    bool envelope = false;  // the fits have an envelope exp(−B ζ²) per row
};

// An intergrowth of two polytypes as fitted: drawn after the groups, its
// calculated intensities the sum of the two shares, each share dashed.
struct PicturedIntergrowth {
    std::vector<int> first, second;
    double fraction = 0;  // of the first; the second has the rest
    double r1 = 0;
    MixtureShares shares;  // in the order of pattern.usedObservations()
};

// The picture of `groups`, the best of a ranking against `pattern`, with
// `fits[i]` the fit of the first member of `groups[i]` (LayerPattern::fit):
// its `calculated` in the order of pattern.usedObservations(). With
// `twins` (one per group), each domain's share of a twinned group's
// calculated intensities is drawn as well, dashed, and named in the legend.
// `intergrowths` follow the groups (e.g. alone, when no single candidate
// fits). Throws std::invalid_argument when the fits do not match the groups
// or the pattern.
std::string fitPicture(const LayerPattern& pattern, std::span<const RankedGroup> groups, std::span<const LayerFit> fits,
                       const FitPictureCaption& caption, std::span<const TwinFit> twins = {},
                       std::span<const PicturedIntergrowth> intergrowths = {});

}  // namespace kerv
