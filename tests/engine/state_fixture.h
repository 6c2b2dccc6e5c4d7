// Working states built from a given orientation sequence, for the tests of
// the stacking and symmetry stages.
#pragma once

#include <vector>

#include "cli/record.h"
#include "engine/orient.h"
#include "engine/record_state.h"

namespace kerv::testing {

// A closed record whose ORIENT with IORI0 = iori[0] gives exactly `iori`.
inline RecordState withOrientations(const std::vector<int>& iori) {
    RecordState s;
    s.N = static_cast<int>(iori.size());
    for (int i = 1; i <= s.N; ++i) {
        const int next = iori[static_cast<std::size_t>(i % s.N)];
        s.RTW[i] = reduce16(next - iori[static_cast<std::size_t>(i - 1)]) % 6;
    }
    analyseN(s);
    s.IORI0 = iori[0];
    ORIENT(s);
    return s;
}

inline std::vector<int> layers(const LayerArray<std::int32_t>& a, int n) {
    return {a.begin() + 1, a.begin() + n + 1};
}

}  // namespace kerv::testing
