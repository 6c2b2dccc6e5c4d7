// gemmi's CIF reader and small-molecule structures (header-only), its own
// warnings kept out of ours.
#pragma once
#pragma GCC system_header

// smcif.hpp brings gemmi's number formatting (for writing CIFs, which we do
// not), whose stb_sprintf Debian's gemmi-dev leaves out: std::snprintf instead.
#ifndef USE_STD_SNPRINTF
#define USE_STD_SNPRINTF 1
#endif
#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>
#include <gemmi/symmetry.hpp>
