// The powder pattern of an ordered polytype as kerv powder computes it: the
// polytype built from a real layer, its reflections indexed on the cell that
// kerv structure writes, the pattern on a scale of 2θ, and with a
// measured pattern its scale fitted by least squares and the difference.
//
//     kerv::PowderSetup setup{.name = "2M1", .rtw = *kerv::polytypeSymbols("2M1")};
//     const kerv::PowderResult result = kerv::computePowder(setup, kerv::dioctahedralLayer(), nullptr);
//     result.lines[0].reflection.hkl   // {0, 0, 2}
//
// Nothing here reads or writes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/layer.h"
#include "kerv/polytype_reflections.h"
#include "kerv/powder.h"
#include "kerv/powder_pattern.h"
#include "kerv/standard_polytypes.h"  // polytypeSymbols, polytypeNames
#include "kerv/stacking_rule.h"

namespace kerv {


// The angles of a pattern: from, to and the step, degrees of 2θ.
struct AngleRange {
    double from = 5;
    double to = 65;
    double step = 0.02;
};

// A stacking chain of a mixture, with its share of the layers.
struct PowderChain {
    std::string name;  // as given: "2M1 p=0.05"
    StackingRule rule;
    double fraction = 1;
};

struct PowderSetup {
    std::string name;        // as given: "2M1", or "RTW 0 0 2 4"
    std::vector<int> rtw;
    // Instead of `rtw`: the chains of a mixture, their pattern the Debye rings
    // of their rows (chain_powder.h), of crystals `thickness` thick. Their
    // layers reach their orientations by the turn about c*.
    std::vector<PowderChain> chains;
    CrystalThickness thickness = CrystalThickness::infinite();
    // How the layers of `rtw` reach their orientations: with a measured
    // pattern, Fit keeps the relation of the lower Rp; without one, the
    // rotation.
    RelationChoice relation = RelationChoice::Rotation;
    std::optional<InPlane> stagger;
    CellScaling cell;
    PowderConditions conditions;
    std::optional<AngleRange> range;  // none: the measured pattern's own angles, else 5–65° at 0.02°
    bool flatBackground = false;      // fit a flat background to a measured pattern with the scale
};

// One line of the sticks: a reflection at the first wavelength of the radiation.
struct PowderLine {
    PolytypeReflection reflection;
    double twoTheta = 0;   // as measured (zero shift and displacement added), degrees
    double intensity = 0;  // the integrated intensity of its rings, all lines of the radiation, on the pattern's scale
};

struct PowderResult {
    // Indexed on the standard cell of the space group (as kerv structure
    // writes it, tolerance 0.1 Å), or on the stacked cell (as --p1 writes
    // it) where no group is found: then `spaceGroup` is empty.
    PolytypeReflections reflections;
    std::string spaceGroup;          // spglib's symbol: "C2/c"
    std::vector<PowderLine> lines;   // those whose angle lies in the pattern's range
    std::vector<double> twoTheta;    // degrees
    std::vector<double> calculated;  // on the scale of the measured pattern where there is one
    // Of chains: each chain's share of `calculated` (its fraction of the
    // layers, on the same scale, the background apart), in the order given.
    std::vector<std::vector<double>> components;
    LayerRelation relation = LayerRelation::Rotation;  // the relation of the pattern
    // With a measured pattern: its counts at the same angles, the scale of the
    // calculated pattern fitted to them (weighted by 1/σ² where σ is given),
    // with a flat background when asked (then in `calculated` too),
    // observed − calculated, and Rp = Σ |difference| / Σ |observed|.
    std::vector<double> observed;
    std::vector<double> difference;
    double scale = 1;
    double background = 0;
    double rp = 0;
};

// The pattern of `setup` built of `layer`, against `measured` when given (its
// points within the range): of its ordered polytype by the sticks (then
// `lines` lists them), or of its chains by the rings of their rows. Throws
// std::invalid_argument, in words, for symbols that do not close,
// conditions that make no pattern, the reflection asked of chains, or a
// measured pattern with fewer than two points in the range; std::domain_error
// as rowIntensity does.
PowderResult computePowder(const PowderSetup& setup, const LayerModel& layer, const PowderPattern* measured);

// The radiation a measured pattern states, as the engine takes it.
PowderRadiation radiationOf(const StatedWavelengths& stated);

}  // namespace kerv
