/*
 * Resolves a layer name to a single model, turning any standard exception into a message and an
 * empty result.
 */
#include "run/named_layer.h"

#include <exception>
#include <utility>

#include "files/input_reader.h"
#include "files/layer_cif.h"

namespace kerv {

std::optional<LayerModel> layerNamed(const std::string& name, std::ostream& err) {
    try {
        NamedLayers named = layerModelsNamed(name);
        for (const std::string& note : named.notes) err << "kerv: " << note << '\n';
        // When the name gives several models, the first is taken.
        return std::move(named.models.front());
    } catch (const std::exception& e) {
        err << "kerv: --layer " << quoted(name) << ": " << e.what() << '\n';
        return std::nullopt;
    }
}

}  // namespace kerv
