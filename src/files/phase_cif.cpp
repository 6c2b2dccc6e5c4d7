/*
 * Computes a kinematic powder reflection list from a crystal structure. The CIF text is parsed
 * into a gemmi structure, its space group fills the cell with atoms, duplicate images are removed,
 * and a structure factor is summed over those atoms for every index triple within the resolution
 * limit. The order matters: the symmetry images depend on the space group having been found, and
 * the sums depend on each atom being present once.
 */
#include "files/phase_cif.h"

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/gemmi_cif.h"
#include <gemmi/it92.hpp>

namespace kerv {

PhaseReflections phaseFromCif(const std::string& path, double maxInverseD) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PhaseFileUnreadable(path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    gemmi::SmallStructure st;
    std::string block;
    try {
        gemmi::cif::Document doc = gemmi::cif::read_string(text.str());
        for (gemmi::cif::Block& b : doc.blocks) {
            if (b.find_values("_atom_site_fract_x").length() > 0) {
                st = gemmi::make_small_structure_from_block(b);
                block = b.name;
                break;
            }
        }
    } catch (const std::exception& e) {
        throw PhaseFileFault(path + ": " + e.what());
    }
    if (st.sites.empty()) throw PhaseFileFault(path + ": no block with atom sites (_atom_site_fract_x)");
    // Written as a negation so that a NaN volume is refused as well as zero.
    if (!(st.cell.volume > 0)) throw PhaseFileFault(path + ": no cell (_cell_length_a ...)");
    // The operations are those of the Hermann–Mauguin symbol (gemmi's
    // reading), not those the file may list.
    if (!st.find_spacegroup()) {
        throw PhaseFileFault(path + ": space group \"" + st.spacegroup_hm +
                             "\" not known; give its Hermann-Mauguin symbol (_symmetry_space_group_name_H-M)");
    }
    // Derives the symmetry images from the space group found above; get_all_unit_cell_sites
    // expands the atoms by them.
    st.setup_cell_images();
    // The atoms of the whole cell; the images of an atom on a special
    // position (which gemmi lists as many times as the operations give it)
    // taken once: those within 0.1 Å of one kept.
    std::vector<gemmi::SmallStructure::Site> sites;
    for (const gemmi::SmallStructure::Site& site : st.get_all_unit_cell_sites()) {
        bool seen = false;
        for (const gemmi::SmallStructure::Site& kept : sites) {
            gemmi::Fractional delta = site.fract - kept.fract;
            // Takes the difference to the nearest lattice translation, so atoms on opposite faces
            // of the cell compare as neighbours: 0.98 - 0.01 = 0.97 becomes -0.03.
            delta.x -= std::round(delta.x);
            delta.y -= std::round(delta.y);
            delta.z -= std::round(delta.z);
            if (kept.element == site.element && st.cell.orthogonalize_difference(delta).length() < 0.1) seen = true;
        }
        if (!seen) sites.push_back(site);
    }
    for (const gemmi::SmallStructure::Site& site : sites) {
        if (!gemmi::IT92<double>::has(site.element.elem)) {
            throw PhaseFileFault(path + ": atom " + site.label + ": no X-ray scattering factors for its element");
        }
    }
    const gemmi::UnitCell& cell = st.cell;
    const gemmi::Vec3 normal =
        cell.orth.mat.multiply(gemmi::Vec3(1, 0, 0)).cross(cell.orth.mat.multiply(gemmi::Vec3(0, 1, 0))).normalized();
    PhaseReflections out;
    out.name = block;
    // An index h is the projection of the reciprocal vector on a, so |h| cannot exceed a / d. With
    // a = 5 and maxInverseD = 0.7 the product 3.5 gives hMax = 4; the box may be too large, and
    // the test on s2 trims it.
    const int hMax = int(maxInverseD * cell.a) + 1, kMax = int(maxInverseD * cell.b) + 1, lMax = int(maxInverseD * cell.c) + 1;
    const double pi = 3.14159265358979323846;
    for (int h = -hMax; h <= hMax; ++h) {
        for (int k = -kMax; k <= kMax; ++k) {
            for (int l = -lMax; l <= lMax; ++l) {
                if (h == 0 && k == 0 && l == 0) continue;
                const double s2 = cell.calculate_1_d2(gemmi::Miller{{h, k, l}});
                if (s2 > maxInverseD * maxInverseD) continue;
                std::complex<double> f = 0;
                for (const gemmi::SmallStructure::Site& site : sites) {
                    // calculate_sf takes (sin θ / λ)², which is 1 / (4d²), hence s2 / 4. The
                    // displacement factor below uses s2 itself: exp(-8π²U sin²θ / λ²) equals
                    // exp(-2π²U / d²).
                    const double factor = gemmi::IT92<double>::get(site.element.elem).calculate_sf(s2 / 4);
                    const double phase = 2 * pi * (h * site.fract.x + k * site.fract.y + l * site.fract.z);
                    f += site.occ * factor * std::exp(-2 * pi * pi * site.u_iso * s2) * std::polar(1.0, phase);
                }
                const double intensity = std::norm(f) / (cell.volume * cell.volume);
                if (!(intensity > 0)) continue;
                // The transposed fractionalization matrix turns h k l into the Cartesian
                // reciprocal vector, in the same axes as `normal`. The absolute value of the
                // cosine gives a reflection and its opposite the same number.
                const gemmi::Vec3 g = cell.frac.mat.transpose().multiply(gemmi::Vec3(h, k, l));
                out.reflections.push_back({std::sqrt(s2), intensity, std::abs(g.dot(normal)) / g.length()});
            }
        }
    }
    return out;
}

}  // namespace kerv
