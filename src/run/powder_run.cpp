/*
 * Computes one powder pattern from a request and gathers the facts its views print beside it.
 * Layer, measured pattern and chains are read in that order, and the first that fails ends the run
 * with its exit status before anything is computed. The request's setup is copied and then filled
 * in with the radiation and the chains, so the request itself stays as given. The description is
 * written last, from the completed setup, once the computation has succeeded.
 */
#include "run/powder_run.h"

#include <cmath>
#include <exception>
#include <numeric>
#include <stdexcept>

#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "run/measured_pattern.h"
#include "run/named_layer.h"
#include "run/rows.h"
#include "run/run.h"

namespace kerv {

int runPowder(const PowderRequest& request, std::string_view version, PowderRun& run, std::ostream& err) {
    const std::optional<LayerModel> named = layerNamed(request.layer, err);
    if (!named) return EXIT_FILE_FAULT;
    const LayerModel& layer = *named;

    std::optional<PowderPattern> measured;
    if (request.observed) {
        // The optional is filled before reading, so it counts as present even if the read fails;
        // the return below keeps such a pattern from being used.
        const int status = readMeasuredPattern(*request.observed, measured.emplace(), err);
        if (status != EXIT_OK) return status;
    }

    PowderSetup setup = request.setup;
    if (!request.radiationGiven && measured && measured->radiation) {
        setup.conditions.radiation = radiationOf(*measured->radiation);
        // A tube the engine knows by name keeps its name in the views.
        for (const char* anode : {"Cu", "Co", "Mo", "Fe", "Cr", "Ag"}) {
            const PowderRadiation tube = *tubeRadiation(anode);
            // Only the name is taken from the tube; the wavelengths stay those made from the file.
            if (std::abs(tube.lines[0].wavelength - measured->radiation->alpha1) < 1e-4) {
                setup.conditions.radiation.name = anode;
            }
        }
    } else if (request.radiationGiven && measured && measured->radiation &&
               std::abs(measured->radiation->alpha1 - setup.conditions.radiation.lines.front().wavelength) > 1e-3) {
        err << "kerv: warning: " << *request.observed << " states a wavelength of " << measured->radiation->alpha1
            << " Å; the pattern is computed with --radiation's "
            << setup.conditions.radiation.lines.front().wavelength << " Å\n";
    }

    std::vector<std::string> components;
    for (std::size_t i = 0; i < request.chains.size(); ++i) {
        const std::string& chain = request.chains[i];
        StackingRule rule;
        if (const int status = readStackingRule(chain, rule, err); status != EXIT_OK) return status;
        double fraction = 1.0 / static_cast<double>(request.chains.size());
        if (!request.fractions.empty()) {
            // Fractions are taken by the chain's position, so a list that is not empty needs one
            // for each chain. They are divided by their sum: 3 and 1 become 0.75 and 0.25.
            fraction = request.fractions[i] / std::accumulate(request.fractions.begin(), request.fractions.end(), 0.0);
        }
        setup.chains.push_back({chain, std::move(rule), fraction});
        components.push_back(chain);
    }

    try {
        run.result = computePowder(setup, layer, measured ? &*measured : nullptr);
    } catch (const std::domain_error& e) {
        err << "kerv: " << e.what() << " (--thickness)\n";
        return EXIT_INPUT_FAULT;
    } catch (const std::invalid_argument& e) {
        // The file's name is put in front only when the message contains the word "measured", so
        // the wording of the messages thrown by the computation matters here.
        err << "kerv: " << (request.observed && std::string_view(e.what()).find("measured") != std::string_view::npos
                                ? *request.observed + ": "
                                : std::string())
            << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    // Cleared first because thickness and relation below are set only in some cases, and a reused
    // run would otherwise keep the old ones.
    run.description = {};
    run.description.polytype = setup.name;
    run.description.layer = layer.name;
    run.description.radiation = radiationText(setup.conditions.radiation);
    run.description.observed = request.observed.value_or("");
    run.description.version = std::string(version);
    run.description.wavelength = setup.conditions.radiation.lines.front().wavelength;
    for (const PowderChain& chain : setup.chains) run.description.components.push_back({chain.name, chain.fraction});
    if (!setup.chains.empty()) run.description.thickness = request.thicknessText.empty() ? "inf" : request.thicknessText;
    if (setup.chains.empty() && run.result.relation == LayerRelation::Reflection) {
        run.description.relation = "reflection";
    }
    return EXIT_OK;
}

}  // namespace kerv
