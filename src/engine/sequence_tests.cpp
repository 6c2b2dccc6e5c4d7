#include "engine/sequence_tests.h"

#include "engine/orient.h"

namespace kerv {

bool CYCMATCH(const RecordState& s, const Sequence& A) {
    const int n = s.N;
    for (int k = 1; k <= n; ++k) {
        bool equal = true;
        for (int i = 1; i <= n && equal; ++i) {
            equal = s.IORI[i] == A[(k + i - 2) % n + 1];
        }
        if (equal) return true;
    }
    return false;
}

bool PTMATCH(const RecordState& s, const Sequence& A, int off, int M) {
    for (int i = 1; i <= M; ++i) {
        if (s.IORI[i] != A[off + i]) return false;
    }
    return true;
}

namespace {
// The sequence read from the top down, each orientation mapped by `map`.
template <class Map>
Sequence reversed(const RecordState& s, Map map) {
    Sequence r{};
    for (int j = 1; j <= s.N; ++j) r[j] = map(s.IORI[s.N + 1 - j]);
    return r;
}
}  // namespace

void REVTEST(const RecordState& s, std::int32_t& p) {
    const std::int32_t constant = p;
    if (CYCMATCH(s, reversed(s, [constant](std::int32_t o) { return reduce16(constant - o); }))) p = 0;
}

void REVCYC(const RecordState& s, bool& f) {
    f = CYCMATCH(s, reversed(s, [](std::int32_t o) { return o; }));
}

void HALFCYC(const RecordState& s, bool& f) {
    f = CYCMATCH(s, reversed(s, halfTurn));
}

}  // namespace kerv
