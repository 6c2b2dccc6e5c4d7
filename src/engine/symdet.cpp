#include "engine/symdet.h"

#include "engine/orient.h"
#include "engine/sequence_tests.h"
#include "engine/plane_tests.h"
#include "engine/space_group.h"

namespace kerv {

namespace {

// Every layer, the last one included (followed by layer 1), is turned by d
// steps against the layer below it.
bool constantRotation(const RecordState& s, std::int32_t d) {
    for (int i = 1; i <= s.N; ++i) {
        const int next = i < s.N ? i + 1 : 1;
        if (s.IORI[next] != reduce16(s.IORI[i] + d)) return false;
    }
    return true;
}

}  // namespace

bool twoFoldAxis(RecordState& s, std::int32_t first, std::int32_t second, std::int32_t third) {
    const std::int32_t constants[] = {first, second};
    for (std::int32_t turn = 1; turn <= 2; ++turn) {
        std::int32_t p = constants[turn - 1];
        REVTEST(s, p);
        if (p == 0) {
            s.IORI0 -= turn;
            ORIENT(s);
            return true;
        }
    }
    std::int32_t p = third;
    REVTEST(s, p);
    return p == 0;
}

void SYMDET(RecordState& s) {
    auto& SGSYM = s.SGSYM;
    // Hexagonal: a six-fold screw axis.
    if (s.N % 6 == 0) {
        if (constantRotation(s, 1)) return void(SGSYM = "P6(1)22");
        if (constantRotation(s, 5)) return void(SGSYM = "P6(5)22");
    }
    // Trigonal: a three-fold screw axis.
    if (s.N % 3 == 0) {
        if (constantRotation(s, 2)) return void(SGSYM = "P3(1)12");
        if (constantRotation(s, 4)) return void(SGSYM = "P3(2)12");
    }
    // Mirror plane parallel to the layers.
    bool mirrorParallel = false;
    HALFCYC(s, mirrorParallel);
    if (mirrorParallel && s.N % 2 == 0) {
        bool glide = false;
        GLIDB(s, glide);
        if (glide) {
            bool mirror = false;
            MIRRA(s, mirror);
            SGSYM = mirror ? "Ccmm" : "Cc2m";
        } else {
            bool unused = false;
            GLIDA(s, unused);  // brings the polytype into the standard position
            SGSYM = "C2cm";
        }
        return;
    }
    // Two-fold axes parallel to the layers, odd and even families.
    const bool FODD = twoFoldAxis(s, 5, 7, 3);
    const bool FEVEN = twoFoldAxis(s, 8, 4, 6);
    if (FODD && FEVEN) return void(SGSYM = "C222(1)");

    // Monoclinic and triclinic.
    bool GB = false;
    bool GA = false;
    bool MA = false;
    if (s.N % 2 == 0) {
        GLIDB(s, GB);
        GLIDA(s, GA);
    }
    MIRRA(s, MA);
    SPGRP(s, FODD || FEVEN, GB || GA, MA);
}

}  // namespace kerv
