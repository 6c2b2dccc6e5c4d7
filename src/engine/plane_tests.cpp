#include "engine/plane_tests.h"

#include <array>

#include "engine/orient.h"
#include "engine/sequence_tests.h"

namespace kerv {

namespace {

enum class Pairing { Mirror, Glide };

bool planeTest(RecordState& s, const std::array<std::int32_t, 3>& constants, Pairing pairing) {
    // Glide: layer i of the first half against the image of layer M + i.
    const int M = static_cast<int>(static_cast<float>(s.N) * 0.5f);
    const int off = pairing == Pairing::Mirror ? 0 : M;
    const int length = pairing == Pairing::Mirror ? s.N : M;
    for (std::size_t stage = 0; stage < constants.size(); ++stage) {
        Sequence T{};
        for (int i = 1; i <= s.N; ++i) T[i] = reduce16(constants[stage] - s.IORI[i]);
        if (PTMATCH(s, T, off, length)) {
            if (stage < 2) {  // turn the polytype into the standard position
                s.IORI0 -= static_cast<std::int32_t>(stage + 1);
                ORIENT(s);
            }
            return true;
        }
    }
    return false;
}

}  // namespace

void MIRRA(RecordState& s, bool& result) { result = planeTest(s, {8, 4, 6}, Pairing::Mirror); }
void GLIDA(RecordState& s, bool& result) { result = planeTest(s, {8, 4, 6}, Pairing::Glide); }
void GLIDB(RecordState& s, bool& result) { result = planeTest(s, {5, 7, 3}, Pairing::Glide); }

}  // namespace kerv
