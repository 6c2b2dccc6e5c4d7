// The working state of one polytype record.
//
// Every stage of the record processing is a free function that takes this
// struct by reference. Layer arrays are indexed from 1 to N, as layers are
// numbered; entry 0 is never used.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kerv {

inline constexpr int MAXLAY = 99;  // most layers a record may have
inline constexpr int NROWS = 12;   // reflection rows of the PID

template <class T>
using LayerArray = std::array<T, MAXLAY + 1>;

// A fixed-length text: padded with blanks on the right to its length.
template <std::size_t Length>
struct FixedText {
    std::array<char, Length> chars;

    FixedText() { chars.fill(' '); }
    FixedText(std::string_view value) { *this = value; }
    FixedText& operator=(std::string_view value) {
        chars.fill(' ');
        value.copy(chars.data(), std::min(value.size(), Length));
        return *this;
    }
    std::string_view view() const { return {chars.data(), Length}; }
    bool operator==(const FixedText&) const = default;
};

struct RecordState {
    // Read from the input
    std::int32_t N = 0;
    FixedText<72> TITLE;
    LayerArray<std::int32_t> RTW{};

    // Closure check
    bool ANYEVEN = false;
    bool ANYODD = false;
    FixedText<23> SUBFAM;

    // N-mod-3 analysis
    std::int32_t KMOD3 = 0;  // exponent of the largest power of 3 dividing N
    std::int32_t NMOD3 = 0;  // (N / NP3) mod 3, 1 or 2
    std::int32_t NP3 = 1;    // 3 to the power KMOD3
    std::int32_t M3 = 3;     // 3 * NP3
    std::int32_t MH3 = 1;    // M3 / 2
    float RNP3 = 1.0f;       // 1 / NP3
    float RN = 1.0f;         // 1 / N
    std::int32_t K = 0;      // (N / NP3 - NMOD3) / 3
    FixedText<3> SLAB;       // "S" and N, as used by the equivalence lines

    // Stacking model
    std::int32_t IORI0 = 3;          // start orientation of layer 1 (any integer)
    LayerArray<std::int32_t> IORI{}; // orientation of each layer, 1..6 (Z symbols)
    LayerArray<std::int32_t> IOD{};  // OD value of each layer, 0..5
    LayerArray<std::int32_t> IX{};   // X stacking component after layer i
    LayerArray<std::int32_t> IY{};   // Y stacking component after layer i
    LayerArray<std::int32_t> IORS{}; // orientation sequence saved by the setting search
    LayerArray<FixedText<3>> TSLAB{};// prefixes of the TS symbols

    // Setting and symmetry
    std::int32_t ICLASS = 0;  // 0 orthogonal (C1 setting), 1 class a (aF), 2 class b (bF)
    FixedText<9> SGSYM;
    FixedText<27> SETTXT;
    std::array<FixedText<6>, NROWS + 1> ROWLAB{};  // PID row labels, rows 1..12

    // Passes of the output stages
    std::int32_t IPASS = 1;
    bool LPASS = false;

    // PID
    LayerArray<float> XS{};
    LayerArray<float> YS{};
    std::array<LayerArray<float>, NROWS + 1> PIDTAB{};  // PIDTAB[row][L + 1]
};

}  // namespace kerv
