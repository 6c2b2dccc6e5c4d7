// libFuzzer target: a mica layer read from a structure CIF of arbitrary
// bytes, as kerv match --layer FILE.cif:i and kerv structure --layer read it.
// The first byte chooses the layer i (1 to 3); the rest is the CIF, written
// to a file of this process's own, as the reader takes a path. A fault must
// be a LayerFileError that names the file; a layer that is read must have a
// net, a spacing, a stagger and atoms of finite numbers, each atom's height
// within the layer, and each note of the reading must name the file.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/layer_cif.h"

namespace {

void check(bool promise) {
    if (!promise) __builtin_trap();
}

const std::string& cifPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kerv-layer-fuzz-" + std::to_string(getpid()) + ".cif")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int index = 1 + data[0] % 3;
    {
        std::ofstream file(cifPath(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        check(static_cast<bool>(file));
    }
    try {
        const kerv::LayerFromFile read = kerv::layerFromCif(cifPath(), index);
        const kerv::LayerModel& layer = read.layer;
        for (const std::string& note : read.notes) check(note.rfind(cifPath() + ": ", 0) == 0);
        check(std::isfinite(layer.a) && layer.a > 0 && std::isfinite(layer.spacing) && layer.spacing > 0);
        check(std::isfinite(layer.stagger.x) && std::isfinite(layer.stagger.y));
        check(!layer.atoms.empty());
        for (const kerv::LayerAtom& atom : layer.atoms) {
            check(std::isfinite(atom.x) && std::isfinite(atom.y) && std::isfinite(atom.occupancy) &&
                  std::isfinite(atom.uIso));
            check(atom.z >= 0 && atom.z < 1);
        }
    } catch (const kerv::LayerFileError& e) {
        check(std::string(e.what()).rfind(cifPath() + ": ", 0) == 0);
    }
    return 0;
}
