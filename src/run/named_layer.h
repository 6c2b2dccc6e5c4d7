// The one real layer a command stacks, as --layer names it.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "kerv/layer.h"

namespace kerv {

// The layer `name` names ("dioctahedral", "trioctahedral" or FILE.cif[:i]),
// with the notes of reading a CIF said on `err`; nothing, the fault said on
// `err` ("kerv: --layer "NAME": ..."), when it cannot be read.
std::optional<LayerModel> layerNamed(const std::string& name, std::ostream& err);

}  // namespace kerv
