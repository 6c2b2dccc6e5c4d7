// The readers of the installed library: a reflection file indexed on the
// crystal's cell, placed in the standard frame of the ranking, and the real
// layer of a structure's CIF.
//     read_files examples/muscovite-2M1.hkl examples/muscovite-2M1-layer.cif
#include <cstdio>

#include "files/layer_cif.h"
#include "files/reflection_file.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const kerv::CrystalCell cell{5.1988, 9.0266, 20.1058, 90, 95.782, 90};  // 2M1 muscovite
    try {
        const kerv::ReflectionData data = kerv::readReflections(argv[1], kerv::ReflectionFormat::Hklf4, cell, 2);
        const kerv::Observation& first = data.observations.front();
        std::printf("reflections: %zu read, %zu in the standard frame; the first on row (%d %d)\n", data.reflections,
                    data.observations.size(), first.row.h, first.row.k);
        const kerv::LayerModel layer = kerv::layerModelsNamed(argv[2]).models.front();
        std::printf("layer: %zu atoms, a = %.4f A, spacing %.4f A\n", layer.atoms.size(), layer.a, layer.spacing);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_files: %s\n", e.what());
        return 1;
    }
}
