// Another phase read from its CIF: the reflections of α-quartz (Levien et
// al. 1980, on the standard origin of P3₂21) where its powder lines are, of
// their heights, and the faults of a file.
#include "files/phase_cif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

namespace kerv {
namespace {

namespace fs = std::filesystem;

const char* const quartz = R"(data_quartz
_cell_length_a 4.9134
_cell_length_b 4.9134
_cell_length_c 5.4052
_cell_angle_alpha 90
_cell_angle_beta 90
_cell_angle_gamma 120
_symmetry_space_group_name_H-M 'P 32 2 1'
loop_
_atom_site_label
_atom_site_type_symbol
_atom_site_fract_x
_atom_site_fract_y
_atom_site_fract_z
_atom_site_U_iso_or_equiv
Si1 Si 0.4697 0 0.16667 0.007
O1 O 0.4135 0.2669 0.28577 0.013
)";

fs::path written(const std::string& name, const std::string& text) {
    const fs::path dir = fs::temp_directory_path() / ("kerv_phase_cif_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
}

TEST(PhaseCif, QuartzHasItsStrongestLineAt3Point34) {
    const PhaseReflections phase = phaseFromCif(written("quartz.cif", quartz).string(), 1 / 1.5);
    EXPECT_EQ(phase.name, "quartz");
    // The lines by d (to 0.001 Å), their intensities summed and weighed by
    // 1/s², as the Lorentz factor of a ring weighs them (cos θ apart).
    std::map<double, double> lines;
    for (const PhaseReflection& r : phase.reflections) {
        lines[std::round(1000 / r.inverseD) / 1000] += r.intensity / (r.inverseD * r.inverseD);
    }
    double strongest = 0, at = 0;
    for (const auto& [d, intensity] : lines) {
        if (intensity > strongest) {
            strongest = intensity;
            at = d;
        }
    }
    EXPECT_NEAR(at, 3.343, 0.002);       // 1 0 1
    EXPECT_TRUE(lines.count(4.255));     // 1 0 0
    // 1 0 0 about a fifth of 1 0 1, as the patterns of quartz have it.
    EXPECT_GT(lines.at(4.255), 0.12 * strongest);
    EXPECT_LT(lines.at(4.255), 0.35 * strongest);
}

TEST(PhaseCif, AFileWithoutAStructureIsRefused) {
    EXPECT_THROW(phaseFromCif("/nonexistent/quartz.cif", 1), PhaseFileUnreadable);
    EXPECT_THROW(phaseFromCif(written("cell.cif", "data_x\n_cell_length_a 5\n").string(), 1), PhaseFileFault);
    EXPECT_THROW(phaseFromCif(written("bad.cif", "data_x\nloop_\n_a\n").string(), 1), PhaseFileFault);
    std::string unknownGroup = quartz;
    unknownGroup.replace(unknownGroup.find("P 32 2 1"), 8, "Q 9");
    EXPECT_THROW(phaseFromCif(written("group.cif", unknownGroup).string(), 1), PhaseFileFault);
}

}  // namespace
}  // namespace kerv
