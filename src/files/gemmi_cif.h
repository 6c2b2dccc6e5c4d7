// gemmi's CIF reader and small-molecule structures (header-only), its own
// warnings kept out of ours.
#pragma once
#pragma GCC system_header

#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>
#include <gemmi/symmetry.hpp>
