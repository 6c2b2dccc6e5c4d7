// gemmi's symmetry operations (header-only, no input or output), its own
// warnings kept out of ours.
#pragma once
#pragma GCC system_header

#include <gemmi/symmetry.hpp>
