// What kerv takes from a reflection CIF, read with gemmi's CIF grammar
// straight into numbers: the cell of a data block, and the loop of
// reflections. No CIF document is built, so that a loop of two million
// reflections costs their numbers (32 bytes each), not a string for every
// value.
//
//     const kerv::ReflectionCifContent content = kerv::scanReflectionCif(text, "obs.cif", 1000);
//     if (content.loop) for (const kerv::CifReflection& r : content.loop->reflections) use(r);
//
// This header and its unit are C++17: gemmi's CIF document does not build
// with clang in C++20 against libstdc++ 12, and the fuzzing build is clang's.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kerv {

// The cell's tags, in the order of CrystalCell: a b c alpha beta gamma.
inline constexpr std::array<const char*, 6> cifCellTags = {"_cell_length_a",   "_cell_length_b",
                                                           "_cell_length_c",   "_cell_angle_alpha",
                                                           "_cell_angle_beta", "_cell_angle_gamma"};

// A value as the CIF gives it (quotes, if any, kept), and the line of its tag.
struct CifValue {
    std::string text;
    std::size_t line = 0;
};

// The cell's values in a data block that names _cell_length_a; any of the
// others may be missing.
struct CifCellValues {
    std::array<std::optional<CifValue>, 6> values;
};

// A reflection of the loop. A null intensity or sigma ('?' or '.') is NaN;
// so is sigma when the loop has no column of sigmas.
struct CifReflection {
    int h = 0;
    int k = 0;
    int l = 0;
    double intensity = 0;
    double sigma = 0;
};

// The first value of the loop that is not as it must be: an index not an
// integer, or beyond the largest index in magnitude; an intensity or sigma
// neither a number (standard uncertainties such as "10.5(3)" allowed) nor
// null; a sigma of zero for an intensity measured.
struct CifValueFault {
    enum class Kind { NotInteger, IndexBeyond, NotNumber, ZeroSigma };
    Kind kind = Kind::NotInteger;
    std::size_t reflection = 0;  // from 1
    const char* tag = nullptr;   // the column's tag, as CifReflectionLoop names it
    std::string text;
    CifReflection values;  // for ZeroSigma: the reflection as read
};

// The loop of reflections: the first loop of the file, outside save
// frames, that has _refln_index_h.
struct CifReflectionLoop {
    std::size_t line = 0;  // of its loop_
    std::optional<CifCellValues> cell;  // of its data block
    // The columns found, by their tags as below (nothing when missing).
    const char* k = nullptr;
    const char* l = nullptr;
    const char* intensity = nullptr;  // _refln_F_squared_meas, else _refln_intensity_meas
    const char* sigma = nullptr;      // _refln_F_squared_sigma, else _refln_intensity_sigma
    // In file order, up to the first fault; none when k, l or the intensity
    // is missing.
    std::vector<CifReflection> reflections;
    std::optional<CifValueFault> fault;
};

struct ReflectionCifContent {
    std::optional<CifCellValues> firstCell;  // of the first data block that names _cell_length_a
    std::optional<CifReflectionLoop> loop;
};

// A CIF that does not parse, or whose structure is wrong (a tag without a
// value, a tag or block named twice, a loop whose values do not fill its
// rows); what() reads "NAME:LINE[:COLUMN]: what is wrong".
struct CifSyntaxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the CIF `text`, named `name` in messages; the reflections too when
// `reflections`, their indices up to `largestIndex` in magnitude. Throws
// CifSyntaxError.
ReflectionCifContent scanReflectionCif(std::string_view text, const std::string& name, int largestIndex,
                                       bool reflections = true);

}  // namespace kerv
