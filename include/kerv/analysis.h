// The analysis of one mica polytype: from its RTW symbols to its setting,
// space group, classification, stacking symbols and periodic intensity
// distribution (PID).
//
//     const kerv::Analysis a = kerv::analyse(std::vector{2, 4});
//     a.spaceGroup                       // "C2/c"
//     a.passes[0].pid.row(0)             // PID of the row 0 2 L, l = 0, 1
//
// The PID holds the rows the report shows (Analysis::shownRows()); all
// twelve with analyse(rtw, {.pidRows = kerv::PidRows::All}).
//
// The analysis does no input or output; the classic report, the JSON Lines
// and other views render its result.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/polytype_words.h"  // maxLayers, Subfamily, PolytypeClass

namespace kerv {

inline constexpr int pidRowCount = 12; // reflection rows of the PID

// How the number of layers N factors by 3: N = 3^series × m, m not divisible
// by 3, m = 3K + subclass.
struct PeriodFactors {
    int layers = 0;
    int series = 0;        // exponent of the largest power of 3 dividing N
    int powerOfThree = 1;  // 3^series
    int subclass = 0;      // m mod 3: 1 or 2
    int k = 0;             // (m - subclass) / 3

    // The stacking components of classes a and b are counted in units of
    // 1 / (3 × 3^series) of the cell edge.
    int offsetDenominator() const { return 3 * powerOfThree; }

    bool operator==(const PeriodFactors&) const = default;
};

// The factors of N (1..99).
PeriodFactors periodFactors(int layers);

// One reflection row h k L of the PID, as the report labels it: the label
// " 0-2 L" names h = 0, k = -2.
struct PidRow {
    std::string_view label;
    int h = 0;
    int k = 0;
};

// The setting in which a polytype is reported.
struct Setting {
    PolytypeClass polytypeClass = PolytypeClass::Orthogonal;
    std::string_view text;                   // e.g. "aF SETTING [4]"
    std::array<PidRow, pidRowCount> rows{};  // the twelve rows in report order
};

// The TS component (X, Y) of the stacking vector accumulated up to a layer.
struct StackingOffset {
    int x = 0;
    int y = 0;
    bool operator==(const StackingOffset&) const = default;
};

// The TS symbol of a layer, e.g. "T*(  1, -1)": the kind of rotation from the
// layer below (D for an even RTW symbol, T for an odd one), the star of a
// layer whose orientation before the setting's adjustment was even, and the
// stacking offset.
struct TsSymbol {
    char kind = 'D';
    bool starred = false;
    StackingOffset offset;
    bool operator==(const TsSymbol&) const = default;
};

// PID values of the first rows() rows (3 or all 12, see PidRows) for
// l = 0..N-1.
class PidTable {
public:
    PidTable() = default;
    explicit PidTable(int layers, int rows = pidRowCount)
        : layers_(layers), rows_(rows), values_(static_cast<std::size_t>(rows * layers), 0.0f) {}

    int layers() const { return layers_; }
    int rows() const { return rows_; }
    // Row r (0..rows()-1, in the order of the setting's rows), indexed by l;
    // std::out_of_range for a row that was not computed. Every row of a
    // table without layers (the PID left out) is empty.
    std::span<const float> row(int r) const { return {values_.data() + offset(r), size()}; }
    std::span<float> row(int r) { return {values_.data() + offset(r), size()}; }
    float at(int r, int l) const { return row(r)[static_cast<std::size_t>(l)]; }

    bool operator==(const PidTable&) const = default;

private:
    std::size_t size() const { return static_cast<std::size_t>(layers_); }
    std::size_t offset(int r) const {
        if (layers_ == 0) return 0;
        if (r < 0 || r >= rows_) throw std::out_of_range("PidTable: row " + std::to_string(r) + " not computed");
        return static_cast<std::size_t>(r) * size();
    }

    int layers_ = 0;
    int rows_ = 0;
    std::vector<float> values_;
};

// One orientation in which the polytype is reported. Most polytypes have one;
// a class b polytype whose N is divisible by 3 and whose symbol is C1 or C-1
// is reported in three, each turned by two orientation steps from the one
// before.
struct Pass {
    int number = 1;                    // 1..3
    std::vector<int> orientations;     // Z symbol of each layer, 1..6
    std::vector<int> odValues;         // OD symbol of each layer, 0..5
    std::vector<TsSymbol> tsSymbols;   // TS symbol of each layer
    PidTable pid;
};

struct Analysis {
    std::vector<int> rtw;  // the symbols as given
    bool closes = false;   // the rotations add up to whole turns

    // Everything below is set only for a polytype whose symbols close.
    Subfamily subfamily = Subfamily::A;
    PeriodFactors period;
    Setting setting;
    std::string spaceGroup;  // classic symbol, e.g. "C2/c", "P3(1)12"
    std::vector<Pass> passes;

    int layers() const { return static_cast<int>(rtw.size()); }
    PolytypeClass polytypeClass() const { return setting.polytypeClass; }
    // The rows the PID table shows: all twelve for a class a or b polytype
    // whose N is divisible by 3, otherwise the first three.
    int shownRows() const;
};

// Which rows of the PID analyse computes.
enum class PidRows {
    Shown,  // the rows the report shows (Analysis::shownRows(): 3, or 12)
    All,    // all twelve
};

// What analyse computes beyond the symmetry and the symbols.
struct AnalysisOptions {
    // The PID of every pass. Without it each pass's `pid` stays empty (no
    // rows, layers() 0) and everything else is the same; the PID is by far
    // the costliest part (rows × N² sine-cosine pairs per pass), so leave it
    // out when only the classification or the space group is wanted.
    bool pid = true;
    // Its rows: those the report shows (a quarter of the work for most
    // polytypes), or all twelve. A row's values are the same either way.
    PidRows pidRows = PidRows::Shown;
};

// Analyses the polytype of the RTW symbols `rtw` (1 to 99 symbols, any
// integers; symbol i is the rotation, in 60° steps, from layer i to layer
// i + 1). Throws std::invalid_argument for a count outside 1..99.
Analysis analyse(std::span<const int> rtw, const AnalysisOptions& options = {});

// A polytype's classification and classic space group, as analyse gives
// them, without its passes: what a listing of many polytypes needs, at a
// fraction of the cost.
struct Classification {
    bool closes = false;  // the rest is set only for symbols that close
    Subfamily subfamily = Subfamily::A;
    PolytypeClass polytypeClass = PolytypeClass::Orthogonal;
    std::string_view spaceGroup;  // the classic symbol, as Analysis::spaceGroup
};

// The classification of the polytype of the RTW symbols `rtw`, as analyse
// finds it. Throws std::invalid_argument for a count outside 1..99.
Classification classify(std::span<const int> rtw);

// Every space-group symbol that analyse gives, as it gives them: monoclinic
// and triclinic first, then orthorhombic, trigonal and hexagonal.
std::span<const std::string_view> spaceGroupSymbols();

// Whether the symbols add up to a multiple of 6.
bool closes(std::span<const int> rtw);

}  // namespace kerv
