// The run of kerv quantify, set up from its request: the measured pattern
// (read with xylib), the layer, the radiation (given, or the one the file
// states, or Cu Kα), the components named, the angles kept (the range less
// the excluded ranges), then the whole-pattern fit and what the views say
// of it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerv/layer.h"
#include "kerv/powder_fit.h"
#include "kerv/powder_pattern.h"
#include "report/quantify_views.h"

namespace kerv {

// One component as the command line names it: "2M1", "2M1(p)" (faulted, with
// a fault probability), "1Md" (rotationally disordered).
struct ComponentName {
    std::string text;         // as given
    std::string polytype;     // "2M1", "1Md"
    bool faulted = false;     // "(p)"
};

// What --fit names.
struct FitChoice {
    bool faults = true;     // p of the faulted components
    bool thickness = false;  // the mean thickness (none has one yet: crystals without end)
    InstrumentFit instrument{true, false, true, false, true};  // zero, width and March–Dollase
};

struct QuantifyRequest {
    std::string observed;                 // the measured pattern's file
    std::string layer = "dioctahedral";   // trioctahedral|dioctahedral|FILE.cif[:i]
    std::vector<ComponentName> components;
    // --reference FILE: measured patterns of pure phases (quartz, feldspar,
    // kaolinite ...), each with a scale of its own outside the fractions.
    std::vector<std::string> references;
    // --phase FILE.cif: other phases computed from their structures, each
    // with a scale of its own outside the fractions.
    std::vector<std::string> phases;
    FitChoice fit;
    int chebyshevTerms = 12;
    bool lowAngleRise = true;
    std::optional<PowderWeighting> weighting;  // --weights; none: told from the pattern
    std::optional<std::pair<double, double>> range;  // --2theta FROM:TO
    std::vector<std::pair<double, double>> excluded; // --exclude FROM:TO, any number
    PowderRadiation radiation = *tubeRadiation("Cu");
    bool radiationGiven = false;
};

struct QuantifyRun {
    PowderFit fit;
    QuantifyDescription description;
};

// Parses "2M1(p),1Md,1M,3T"; throws std::invalid_argument, in words, for an
// empty list, a name of no polytype, or one named twice.
std::vector<ComponentName> componentNames(std::string_view list);

// Parses --fit's list ("zero,width,p", or "none"); throws std::invalid_argument, in
// words, for a name of nothing the fit moves.
FitChoice fitChoiceNamed(std::string_view list);

// The points of `pattern` kept for the fit: within `range` and outside every
// excluded range.
PowderPattern keptPoints(const PowderPattern& pattern, const std::optional<std::pair<double, double>>& range,
                         const std::vector<std::pair<double, double>>& excluded);

// The radiation of a run: --radiation when given, else the one the file
// states, else Cu Kα; a warning on `err` where the two disagree.
PowderRadiation radiationFor(bool given, const PowderRadiation& radiation, const PowderPattern& pattern,
                             const std::string& path, std::ostream& err);

// The largest 1/d whose ring can reach `top` (degrees of 2θ) with the
// shortest wavelength of `radiation`, with room for the shifts, the
// profile's tails and a cell 3 % smaller: the reflections a component needs.
double reflectionReach(const PowderRadiation& radiation, double top);

// The weighting in words, for the views.
std::string weightingText(PowderWeighting weighting);

// The fit's setup of `components` built of `layer`, on the angles of
// `pattern`; the start of the instrument that every fit of a run shares.
PowderFitSetup quantifySetup(const std::vector<ComponentName>& components, const LayerModel& layer,
                             const FitChoice& fit, int chebyshevTerms, bool lowAngleRise,
                             const PowderRadiation& radiation, const PowderPattern& pattern);

// Fits the request into `run`; messages go to `err` ("kerv: ..."). Returns
// the exit status: 1 for a measured pattern that holds no usable pattern or
// too few points; 2 for a file that cannot be read and for a layer that
// cannot be had.
int runQuantify(const QuantifyRequest& request, std::string_view version, QuantifyRun& run, std::ostream& err);

}  // namespace kerv
