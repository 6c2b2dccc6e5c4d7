// Another phase of a sample (quartz, feldspar, kaolinite) read from a
// small-molecule CIF with gemmi: the sharp reflections of its cell for a
// powder pattern, each reflection on its own (multiplicity 1), |F|² / V²
// from the atoms of the whole cell (X-ray scattering factors, isotropic
// displacements).
//
//     const kerv::PhaseReflections quartz = kerv::phaseFromCif("quartz.cif", 1 / 1.4);
//
// C++17, as the other readers of CIFs: no engine header that needs C++20.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace kerv {

// A CIF that cannot be opened, or that holds no usable structure; what()
// reads "FILE: what is wrong" (the unreadable one as the system says).
struct PhaseFileUnreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct PhaseFileFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PhaseReflection {
    double inverseD = 0;       // Å⁻¹
    double intensity = 0;      // |F|² / V², electrons² Å⁻⁶
    double cosToStacking = 1;  // to the normal of a and b
};

struct PhaseReflections {
    std::string name;  // the CIF's data block
    std::vector<PhaseReflection> reflections;
};

// Every reflection of the structure in the first block of `path` with atoms
// with 1/d up to `maxInverseD`, the atoms expanded by the operations of its
// Hermann–Mauguin symbol (_symmetry_space_group_name_H-M or
// _space_group_name_H-M_alt, in the standard setting gemmi knows). Throws
// PhaseFileUnreadable, or PhaseFileFault for a CIF gemmi cannot read,
// without a cell, atoms or a space group gemmi knows, or with an element
// without scattering factors.
PhaseReflections phaseFromCif(const std::string& path, double maxInverseD);

}  // namespace kerv
