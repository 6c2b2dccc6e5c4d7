// Generated KERV.IN texts for the benchmarks and the memory check.
#pragma once

#include <cstdint>
#include <string>

namespace kerv::bench {

// A small deterministic generator (64-bit LCG, top bits), the same on every
// machine so that every run times the same records.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed) : state_(seed) {}
    // A value in 0..n-1.
    int below(int n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(n));
    }

private:
    std::uint64_t state_;
};

// Appends one record: its title, N and the symbols, ten to a line.
inline void appendRecord(std::string& out, const std::string& title, const int* rtw, int n) {
    out += title;
    out += '\n';
    out += std::to_string(n);
    out += '\n';
    for (int i = 0; i < n; ++i) {
        out += static_cast<char>('0' + rtw[i]);
        out += (i % 10 == 9 || i == n - 1) ? '\n' : ' ';
    }
}

// Appends one closing record of N layers, N from 1 to 99. Its symbols come
// from one alphabet: even rotations only (subfamily A), odd only (B, for even
// N), or all six; a quarter of the records repeat a short motif, which gives
// the higher symmetries and the orthogonal and class-a polytypes. The last
// symbol closes the rotations (sum a multiple of 6), so that every record is
// reported. With N divisible by 3 the triclinic class-b records among them
// are reported in three passes.
inline void appendMixedRecord(std::string& out, Lcg& rng, const std::string& title, int n) {
    int rtw[128];
    const int alphabet = rng.below(3);  // 0 even, 1 odd, 2 any
    auto draw = [&] {
        switch (alphabet) {
        case 0: return 2 * rng.below(3);
        case 1: return 2 * rng.below(3) + 1;
        default: return rng.below(6);
        }
    };
    const bool motif = rng.below(4) == 0;
    const int period = 1 + rng.below(3);
    int sum = 0;
    for (int i = 0; i < n - 1; ++i) {
        rtw[i] = motif && i >= period ? rtw[i % period] : draw();
        sum += rtw[i];
    }
    // The closing symbol: even after even symbols, so an even record stays in
    // subfamily A; after odd ones it is odd only when N is even.
    const int last = (6 - sum % 6) % 6;
    rtw[n - 1] = last;
    appendRecord(out, title, rtw, n);
}

// `records` closing records of N layers, a mix of the subfamilies and of the
// classes (see appendMixedRecord).
inline std::string mixedInput(int records, int n, std::uint64_t seed = 1998) {
    Lcg rng(seed);
    std::string out;
    for (int r = 0; r < records; ++r) appendMixedRecord(out, rng, "MIX " + std::to_string(r + 1), n);
    return out;
}

// The same with N and `otherN` layers in turn.
inline std::string mixedInput(int records, int n, int otherN, std::uint64_t seed = 1998) {
    Lcg rng(seed);
    std::string out;
    for (int r = 0; r < records; ++r) {
        appendMixedRecord(out, rng, "MIX " + std::to_string(r + 1), r % 2 == 0 ? n : otherN);
    }
    return out;
}

// `rounds` times one mixed record of each N from 1 to 99.
inline std::string mixedLengthsInput(int rounds, std::uint64_t seed = 1999) {
    Lcg rng(seed);
    std::string out;
    for (int r = 0; r < rounds; ++r) {
        for (int n = 1; n <= 99; ++n) appendMixedRecord(out, rng, "LEN " + std::to_string(n), n);
    }
    return out;
}

// Every RTW sequence over 0..5 of N = 1..maxN layers, closing or not, in
// counting order (the first symbol runs fastest). Of the 6^N sequences of N
// layers, 6^(N-1) close and are reported; the others get the closure warning.
// For maxN = 6 that is 6 + 36 + 216 + 1296 + 7776 + 46656 = 55986 records, of
// which 1 + 6 + 36 + 216 + 1296 + 7776 = 9331 are polytypes.
inline std::string allSequences(int maxN) {
    std::string out;
    int rtw[16] = {};
    for (int n = 1; n <= maxN; ++n) {
        int count = 1;
        for (int i = 0; i < n; ++i) count *= 6;
        for (int c = 0; c < count; ++c) {
            int rest = c;
            for (int i = 0; i < n; ++i) {
                rtw[i] = rest % 6;
                rest /= 6;
            }
            appendRecord(out, "SEQ", rtw, n);
        }
    }
    return out;
}

}  // namespace kerv::bench
