#include "run/powder_run.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "files/powder_file.h"
#include "run/named_layer.h"
#include "run/run.h"

namespace kerv {

int runPowder(const PowderRequest& request, std::string_view version, PowderRun& run, std::ostream& err) {
    const std::optional<LayerModel> named = layerNamed(request.layer, err);
    if (!named) return EXIT_FILE_FAULT;
    const LayerModel& layer = *named;

    std::optional<PowderPattern> measured;
    if (request.observed) {
        try {
            measured = readPowderPattern(*request.observed);
        } catch (const PowderFileUnreadable& e) {
            err << "kerv: cannot read " << e.what() << '\n';
            return EXIT_FILE_FAULT;
        } catch (const PowderFileFault& e) {
            err << "kerv: " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        }
    }

    PowderSetup setup = request.setup;
    if (!request.radiationGiven && measured && measured->radiation) {
        setup.conditions.radiation = radiationOf(*measured->radiation);
        // A tube the engine knows by name keeps its name in the views.
        for (const char* anode : {"Cu", "Co", "Mo", "Fe", "Cr", "Ag"}) {
            const PowderRadiation tube = *tubeRadiation(anode);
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

    try {
        run.result = computePowder(setup, layer, measured ? &*measured : nullptr);
    } catch (const std::invalid_argument& e) {
        err << "kerv: " << (request.observed && std::string_view(e.what()).find("measured") != std::string_view::npos
                                ? *request.observed + ": "
                                : std::string())
            << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    run.description = {setup.name, layer.name, radiationText(setup.conditions.radiation),
                       request.observed.value_or(""), std::string(version)};
    return EXIT_OK;
}

}  // namespace kerv
