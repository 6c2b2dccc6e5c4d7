// The readers of the installed library: a reflection file indexed on the
// crystal's cell, placed in the standard frame of the ranking, and the real
// layer a name gives.
//     read_files examples/muscovite-2M1.hkl
#include <cstdio>

#include "files/layer_cif.h"
#include "files/reflection_file.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const kerv::CrystalCell cell{5.1988, 9.0266, 20.1058, 90, 95.782, 90};  // 2M1 muscovite
    try {
        const kerv::ReflectionData data = kerv::readReflections(argv[1], kerv::ReflectionFormat::Hklf4, cell, 2);
        const kerv::Observation& first = data.observations.front();
        std::printf("reflections: %zu read, %zu in the standard frame; the first on row (%d %d)\n", data.reflections,
                    data.observations.size(), first.row.h, first.row.k);
        const kerv::NamedLayers named = kerv::layerModelsNamed("dioctahedral");
        std::printf("layer: %s\n", named.models.front().name.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "read_files: %s\n", e.what());
        return 1;
    }
}
