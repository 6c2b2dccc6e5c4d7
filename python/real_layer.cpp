// The one real layer of kerv.structure, kerv.powder and kerv.rows.
#include <string>
#include <utility>

#include "bindings.h"
#include "files/layer_cif.h"

namespace kerv::python {

LayerModel realLayerNamed(const std::string& name) {
    if (name == "auto" || name == "points" || name.empty()) {
        throw py::value_error("layer '" + name + "': dioctahedral, trioctahedral or FILE.cif[:i]");
    }
    NamedLayers named;
    // A faulty layer file reaches Python as a ValueError with the same text.
    try {
        named = layerModelsNamed(name);
    } catch (const LayerFileError& e) {
        throw py::value_error(e.what());
    }
    warnOfReading(named.notes);
    // Just the first model is used, so the list must not be empty; it is moved because `named`
    // ends here.
    return std::move(named.models.front());
}

}  // namespace kerv::python
