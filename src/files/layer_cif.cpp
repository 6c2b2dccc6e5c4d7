#include "files/layer_cif.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#if KERV_CIF
#include "files/gemmi_cif.h"
#endif

namespace kerv {
#if KERV_CIF
namespace {

// The symmetry operations of the block: as listed, or those of its space
// group's name, or the identity alone.
std::vector<std::string> operationsOf(gemmi::cif::Block& block, const gemmi::SmallStructure& st,
                                      const std::string& path) {
    std::vector<std::string> operations;
    for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz"}) {
        for (const std::string& value : block.find_values(tag))
            operations.push_back(gemmi::cif::as_string(value));
        if (!operations.empty()) return operations;
    }
    if (!st.spacegroup_hm.empty()) {
        const gemmi::SpaceGroup* group = st.find_spacegroup();
        if (!group)
            throw LayerFileError(path + ": the space group '" + st.spacegroup_hm +
                                 "' is not known and no symmetry operations are listed");
        for (const gemmi::Op& op : group->operations()) operations.push_back(op.triplet());
        return operations;
    }
    return {"x,y,z"};
}

}  // namespace

LayerModel layerFromCif(const std::string& path, int index) {
    {
        std::ifstream probe(path);
        if (!probe) throw LayerFileError(path + ": cannot be read (" + std::strerror(errno) + ")");
    }
    gemmi::cif::Document doc;
    try {
        doc = gemmi::cif::read_file(path);
    } catch (const std::exception& e) {
        throw LayerFileError(path + ": not a readable CIF (" + e.what() + ")");
    }
    gemmi::cif::Block* block = nullptr;
    for (gemmi::cif::Block& b : doc.blocks)
        if (b.find_values("_atom_site_fract_x")) {
            block = &b;
            break;
        }
    if (!block) throw LayerFileError(path + ": no atoms (no _atom_site_fract_x in any data block)");

    gemmi::SmallStructure st;
    std::vector<std::string> operations;
    try {
        st = gemmi::make_small_structure_from_block(*block);
        operations = operationsOf(*block, st, path);
    } catch (const LayerFileError&) {
        throw;
    } catch (const std::exception& e) {
        throw LayerFileError(path + ": " + e.what());
    }
    if (st.sites.empty()) throw LayerFileError(path + ": no atoms");
    const bool hasCell = block->find_value("_cell_length_a") && block->find_value("_cell_length_b") &&
                         block->find_value("_cell_length_c");
    if (!hasCell || !(st.cell.a > 0 && st.cell.b > 0 && st.cell.c > 0))
        throw LayerFileError(path + ": no cell (_cell_length_a, _b, _c)");
    const CellParameters cell{st.cell.a, st.cell.b, st.cell.c, st.cell.alpha, st.cell.beta, st.cell.gamma};

    std::vector<CellAtom> sites;
    for (const gemmi::SmallStructure::Site& site : st.sites) {
        if (site.element == gemmi::El::X)
            throw LayerFileError(path + ": the atom '" + site.label + "' is of no known element");
        if (!std::isfinite(site.fract.x) || !std::isfinite(site.fract.y) || !std::isfinite(site.fract.z))
            throw LayerFileError(path + ": the atom '" + site.label + "' has no position");
        double u = site.u_iso;
        if (u == 0 && site.aniso.nonzero()) u = (site.aniso.u11 + site.aniso.u22 + site.aniso.u33) / 3;
        sites.push_back({site.element.name(), site.fract.x, site.fract.y, site.fract.z, site.occ, u});
    }

    LayerModel layer;
    try {
        layer = layerOf(cell, atomsOfCell(cell, sites, operations), index);
    } catch (const std::invalid_argument& e) {
        throw LayerFileError(path + ": " + e.what());
    }
    layer.name = std::filesystem::path(path).filename().string() + ":" + std::to_string(index);
    layer.source = path;
    return layer;
}

#else
// gemmi 0.5.7's CIF document does not build with clang in C++20 against
// libstdc++ 12: the fuzzing build (clang) reads no CIF files.
LayerModel layerFromCif(const std::string& path, int) {
    throw LayerFileError(path + ": this build of kerv reads no CIF files");
}
#endif

std::optional<LayerFileName> layerFileNamed(const std::string& name) {
    if (name == "auto" || name == "dioctahedral" || name == "trioctahedral" || name == "points") return std::nullopt;
    LayerFileName file{name, 1};
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() && name.size() - colon - 1 <= 3 &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        file.path = name.substr(0, colon);
        file.index = std::stoi(name.substr(colon + 1));
    }
    return file;
}

std::vector<LayerModel> layerModelsNamed(const std::string& name) {
    if (name == "auto") return {dioctahedralLayer(), trioctahedralLayer()};
    if (name == "dioctahedral") return {dioctahedralLayer()};
    if (name == "trioctahedral") return {trioctahedralLayer()};
    const LayerFileName file = layerFileNamed(name).value_or(LayerFileName{name, 1});
    return {layerFromCif(file.path, file.index)};
}

}  // namespace kerv
