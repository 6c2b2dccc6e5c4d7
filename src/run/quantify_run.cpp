/*
 * Fits a measured pattern as a sum of components and reports the fit, and supplies the helpers
 * that choose points, radiation and reflection range. The texts of the component list and the fit
 * list become plain values first, and the setup is built from those. A run reads the layer, the
 * measured pattern and the references, cuts the measured pattern to the kept points, and only then
 * builds the components, since how far reflections are listed depends on the last kept angle.
 * Wrong input is thrown as std::invalid_argument and turned into a message and an exit status in
 * one place at the end of the run.
 */
#include "run/quantify_run.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "files/phase_cif.h"
#include "kerv/polytype_powder.h"
#include "kerv/stacking_rule.h"
#include "report/powder_views.h"
#include "run/measured_pattern.h"
#include "run/named_layer.h"
#include "run/run.h"

namespace kerv {

namespace {

// Strips spaces and tabs only; a text of nothing else gives an empty string, which the caller can
// then refuse.
std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Makes one of three kinds of component: a random stacking, a faulted chain whose rule depends on
// p, or an ordered polytype with a list of sharp reflections. Only the last uses `reach`, the
// largest 1/d to list.
PowderComponent componentOf(const ComponentName& name, const LayerModel& layer, const FitChoice& fit, double reach) {
    if (name.polytype == "1Md") {
        // Rotationally disordered: each layer turned by 0 or ±120° at random.
        return chainComponent(name.text, layer, [](double) { return randomStacking({1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}); },
                              std::nullopt);
    }
    // Dereferenced unchecked: componentNames has already refused names without symbols, and a
    // ComponentName made any other way must keep to that.
    const std::vector<int> symbols = *polytypeSymbols(name.polytype);
    if (name.faulted) {
        // The period with faults of 0 and ±120°, p from 0.05; the shares
        // worked out again with p held at 0.02 and at 0.10.
        FitParameter faults{"p", 0.05, 1e-4, 0.5, fit.faults, {0.02, 0.10}};
        // The symbols are captured by copy, so the function can still make a rule for a new p
        // after this local vector is gone.
        return chainComponent(name.text, layer,
                              [symbols](double p) { return faultedStacking(symbols, p, FaultKinds::Thirds); }, faults);
    }
    const PolytypeStructure structure = stackLayers(layer, symbols);
    return orderedComponent(name.text, polytypeReflections(structure, reach));
}

}  // namespace

// Splits at commas and checks each name. "1M, 2M1(p)" gives 1M, then 2M1 with `faulted` set, while
// `text` keeps "2M1(p)" for the messages and the component's name. Throws std::invalid_argument at
// the first bad name.
std::vector<ComponentName> componentNames(std::string_view list) {
    std::vector<ComponentName> names;
    std::size_t start = 0;
    // The test is <= so that an empty list, or the nothing after a trailing comma, still makes one
    // pass and is refused as an empty name. After the last name, start is size + 1 and the loop
    // ends.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        ComponentName name;
        name.text = trimmed(list.substr(start, comma - start));
        std::string polytype = name.text;
        // The size test leaves a bare "(p)" whole, so it goes on to the name check instead of
        // becoming an empty polytype.
        if (polytype.size() > 3 && polytype.ends_with("(p)")) {
            name.faulted = true;
            polytype.resize(polytype.size() - 3);
        }
        if (polytype.empty()) throw std::invalid_argument("--components: an empty name in \"" + std::string(list) + "\"");
        const bool disordered = polytype == "1Md" || polytype == "1md" || polytype == "1MD";
        if (disordered && name.faulted) {
            throw std::invalid_argument("--components \"" + name.text + "\": 1Md has no fault probability of its own");
        }
        if (!disordered && !polytypeSymbols(polytype)) {
            throw std::invalid_argument("--components \"" + name.text + "\": " + polytypeNames() +
                                        " or 1Md, a faulted one as 2M1(p)");
        }
        name.polytype = disordered ? "1Md" : polytype;
        // Compared as written, so 2M1 and 2M1(p) may stand in one list, but 2M1 twice may not.
        for (const ComponentName& other : names) {
            if (other.text == name.text) {
                throw std::invalid_argument("--components: \"" + name.text + "\" named twice");
            }
        }
        names.push_back(std::move(name));
        start = comma + 1;
    }
    return names;
}

// The value replaces the default choice instead of adding to it, so faults and thickness are
// turned off first. Words are not trimmed: "p,zero" is accepted, "p, zero" throws. An empty value
// throws too, and "none" is accepted only alone.
FitChoice fitChoiceNamed(std::string_view value) {
    FitChoice choice;
    choice.faults = choice.thickness = false;
    choice.instrument = {};
    if (value == "none") return choice;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view word = value.substr(start, comma - start);
        if (word == "p") choice.faults = true;
        else if (word == "thickness") choice.thickness = true;
        else if (word == "zero") choice.instrument.zero = true;
        else if (word == "displacement") choice.instrument.displacement = true;
        else if (word == "width") choice.instrument.width = true;
        else if (word == "cell") choice.instrument.cell = true;
        else if (word == "march-dollase") choice.instrument.marchDollase = true;
        else {
            throw std::invalid_argument("--fit \"" + std::string(value) +
                                        "\": a list of p, thickness, zero, displacement, width, cell, march-dollase (or "
                                        "none for the fractions and the background alone)");
        }
        start = comma + 1;
    }
    return choice;
}

// Copies the points inside the range and outside every excluded interval, in their order. Both
// ends belong to an interval, with 1e-9 of slack for rounding: an upper end of 65 still keeps
// 65.0000000001. Angles, counts and sigmas stay matched by index, and sigma stays empty if the
// pattern has none.
PowderPattern keptPoints(const PowderPattern& pattern, const std::optional<std::pair<double, double>>& range,
                         const std::vector<std::pair<double, double>>& excluded) {
    PowderPattern kept;
    kept.radiation = pattern.radiation;
    for (std::size_t i = 0; i < pattern.twoTheta.size(); ++i) {
        const double angle = pattern.twoTheta[i];
        if (range && (angle < range->first - 1e-9 || angle > range->second + 1e-9)) continue;
        const bool masked = std::any_of(excluded.begin(), excluded.end(), [&](const std::pair<double, double>& r) {
            return angle >= r.first - 1e-9 && angle <= r.second + 1e-9;
        });
        if (masked) continue;
        kept.twoTheta.push_back(angle);
        kept.counts.push_back(pattern.counts[i]);
        if (!pattern.sigma.empty()) kept.sigma.push_back(pattern.sigma[i]);
    }
    return kept;
}

// Radiation given by the user wins, then the one the file states, then the default passed in. A
// given wavelength more than 1e-3 Å from the file's brings a warning, not a failure.
PowderRadiation radiationFor(bool given, const PowderRadiation& radiation, const PowderPattern& pattern,
                             const std::string& path, std::ostream& err) {
    if (!given && pattern.radiation) {
        PowderRadiation stated = radiationOf(*pattern.radiation);
        // A tube the engine knows by name keeps its name in the views.
        for (const char* anode : {"Cu", "Co", "Mo", "Fe", "Cr", "Ag"}) {
            if (std::abs(tubeRadiation(anode)->lines[0].wavelength - pattern.radiation->alpha1) < 1e-4) {
                stated.name = anode;
            }
        }
        return stated;
    }
    if (given && pattern.radiation &&
        std::abs(pattern.radiation->alpha1 - radiation.lines.front().wavelength) > 1e-3) {
        err << "kerv: warning: " << path << " states a wavelength of " << pattern.radiation->alpha1
            << " Å; the fit uses --radiation's " << radiation.lines.front().wavelength << " Å\n";
    }
    return radiation;
}

double reflectionReach(const PowderRadiation& radiation, double top) {
    double shortest = radiation.lines.front().wavelength;
    for (const SpectralLine& line : radiation.lines) shortest = std::min(shortest, line.wavelength);
    const double theta = std::min(90.0, (top + 5) / 2);
    return 1.04 * 2 * std::sin(theta * std::numbers::pi / 180) / shortest;
}

std::string weightingText(PowderWeighting weighting) {
    switch (weighting) {
        case PowderWeighting::Sigma: return "1/sigma^2 (the file's sigma)";
        case PowderWeighting::Counts: return "1/counts (whole counts)";
        case PowderWeighting::Uniform: return "uniform (scaled counts; sigma^2 taken as the mean count)";
    }
    return {};
}

PowderFitSetup quantifySetup(const std::vector<ComponentName>& components, const LayerModel& layer,
                             const FitChoice& fit, int chebyshevTerms, bool lowAngleRise,
                             const PowderRadiation& radiation, const PowderPattern& pattern) {
    PowderFitSetup setup;
    // The last angle is taken as the highest, so the points must ascend. The 65 stands in for an
    // empty pattern, which has no last point to read.
    const double reach = reflectionReach(radiation, pattern.twoTheta.empty() ? 65 : pattern.twoTheta.back());
    for (const ComponentName& name : components) setup.components.push_back(componentOf(name, layer, fit, reach));
    setup.start.conditions.radiation = radiation;
    // The start of the instrument: a Bragg–Brentano diffractometer of a
    // laboratory (FWHM 0.1°, half Lorentzian) and platelets a little flat.
    setup.start.conditions.profile = PowderProfile::caglioti(0, 0, 0.01, 0.5);
    // A March–Dollase parameter of 1 means no preferred orientation, so the correction has no
    // effect unless it is being fitted.
    setup.start.conditions.marchDollase = fit.instrument.marchDollase ? 0.9 : 1;
    setup.instrument = fit.instrument;
    setup.chebyshevTerms = chebyshevTerms;
    setup.lowAngleRise = lowAngleRise;
    return setup;
}

int runQuantify(const QuantifyRequest& request, std::string_view version, QuantifyRun& run, std::ostream& err) {
    const std::optional<LayerModel> layer = layerNamed(request.layer, err);
    if (!layer) return EXIT_FILE_FAULT;
    PowderPattern measured;
    if (const int status = readMeasuredPattern(request.observed, measured, err); status != EXIT_OK) return status;
    std::vector<std::pair<std::string, PowderPattern>> references;
    for (const std::string& path : request.references) {
        PowderPattern reference;
        if (const int status = readMeasuredPattern(path, reference, err); status != EXIT_OK) return status;
        references.emplace_back(path, std::move(reference));
    }
    const PowderRadiation radiation =
        radiationFor(request.radiationGiven, request.radiation, measured, request.observed, err);
    // The radiation is settled from the pattern as read; from here on the fit sees only the kept
    // points.
    const PowderPattern kept = keptPoints(measured, request.range, request.excluded);
    if (request.fit.thickness) {
        err << "kerv: warning: --fit thickness: the components are crystals without end; their thickness is not "
               "fitted yet\n";
    }
    try {
        // Must come before the setup and the phases: the call for each phase reads the last kept
        // angle, which an empty pattern does not have.
        if (kept.twoTheta.size() < 2) {
            throw std::invalid_argument("the pattern has fewer than two points in the range of 2θ kept for the fit");
        }
        PowderFitSetup setup = quantifySetup(request.components, *layer, request.fit, request.chebyshevTerms,
                                             request.lowAngleRise, radiation, kept);
        setup.weighting = request.weighting;
        // References go in whole, not cut to the range or the exclusions. Components are added as
        // polytypes, then references, then phases.
        for (const auto& [path, pattern] : references) {
            setup.components.push_back(referenceComponent(path, pattern.twoTheta, pattern.counts));
        }
        for (const std::string& path : request.phases) {
            PhaseReflections phase;
            // A phase file that cannot be read and one whose content is wrong give different exit
            // statuses, so they are caught apart here. Either return leaves `run` unset.
            try {
                phase = phaseFromCif(path, reflectionReach(radiation, kept.twoTheta.back()));
            } catch (const PhaseFileUnreadable& e) {
                err << "kerv: cannot read " << e.what() << '\n';
                return EXIT_FILE_FAULT;
            } catch (const PhaseFileFault& e) {
                err << "kerv: " << e.what() << '\n';
                return EXIT_INPUT_FAULT;
            }
            PowderSource source;
            for (const PhaseReflection& r : phase.reflections) {
                source.sticks.push_back({r.inverseD, 1, r.intensity, r.cosToStacking});
            }
            setup.components.push_back(phaseComponent(path, std::move(source)));
        }
        run.fit = fitPowder(setup, kept.twoTheta, kept.counts, kept.sigma);
    } catch (const std::invalid_argument& e) {
        // A message that begins with "--" is about an option, so it goes out without the measured
        // file's name; any other gets that name in front, as the one about too few points does.
        const std::string_view what = e.what();
        err << "kerv: " << (what.starts_with("--") ? std::string() : request.observed + ": ") << what << '\n';
        return what.starts_with("--") ? EXIT_FILE_FAULT : EXIT_INPUT_FAULT;  // 2: a misuse of the command line
    }
    // From here on there are only warnings: correlated shares or a fit that has not converged
    // still return EXIT_OK with the values reached. The correlation is rounded to two decimals, so
    // 0.9876 prints as 0.99.
    for (const Correlated& pair : run.fit.correlated) {
        err << "kerv: warning: " << pair.first << " and " << pair.second
            << " cannot be told apart in this pattern (correlation " << std::round(pair.correlation * 100) / 100
            << "); their shares are uncertain together\n";
    }
    if (!run.fit.converged) err << "kerv: warning: the fit stopped before it converged; its values are those reached\n";
    // Filled by position, so the values must keep the order in which the description declares its
    // fields.
    run.description = {request.observed,           layer->name,      radiationText(radiation),
                       radiation.lines.front().wavelength, weightingText(run.fit.weighting), request.excluded,
                       std::string(version)};
    return EXIT_OK;
}

}  // namespace kerv
