// gemmi's tables of scattering factors (header-only, no input or output),
// its own warnings kept out of ours.
#pragma once
#pragma GCC system_header

#include <gemmi/c4322.hpp>
#include <gemmi/elem.hpp>
#include <gemmi/it92.hpp>
