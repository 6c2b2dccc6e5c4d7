// Reflection files from a diffractometer, indexed on the crystal's own cell,
// read into observations in the standard frame of the matching
// (kerv/matching.h, kerv/crystal_frame.h).
//
//     const kerv::ReflectionFormat format = kerv::detectFormat(path, firstBytes);
//     const kerv::ReflectionData data =
//         kerv::readReflections(path, format, kerv::cellFromCif("mica.cif"), layers);
//     kerv::ObservedPattern pattern(layers, data.observations);
//
// The formats:
//   hklf4  SHELX HKLF 4: fixed columns 3I4, 2F8.2 (h k l I sigma), anything
//          after column 28 (batch number, direction cosines) ignored; ends at
//          the line with h = k = l = 0 (or at the end of the file). Numbers
//          without a decimal point have two implied decimals, as in Fortran.
//          The cell is not in the file: it must be given.
//   xds    XDS_ASCII, unmerged (!FORMAT=XDS_ASCII MERGE=FALSE): H K L IOBS
//          SIGMA(IOBS), in the columns that !ITEM_H= .. !ITEM_SIGMA(IOBS)=
//          name (1 to 5 without them); the cell from !UNIT_CELL_CONSTANTS=;
//          other header lines passed over; ends at !END_OF_DATA.
//   cif    a reflection CIF: a loop of _refln_index_h, _refln_index_k,
//          _refln_index_l with _refln_F_squared_meas or _refln_intensity_meas
//          and, if there, _refln_F_squared_sigma or _refln_intensity_sigma;
//          the cell from _cell_length_a .. _cell_angle_gamma of the same
//          block when present. A null intensity or sigma ('?', '.') is a
//          rejected reflection.
//   csv    a table whose first line (after '#' comments) names the columns,
//          in any order, case-insensitive, quoted or not; separated by
//          commas, tabs, semicolons or else blanks. Either
//            h k zeta I [sigma]: in the standard frame; ζ needs N, and may be
//                                a fraction p/q;
//            h k l I [sigma]:    (h k l) on the crystal's cell, which must
//                                be given.
//          I may be named I, intensity, Iobs or F2; sigma also sigI,
//          sigma(I), su or esd. Other columns are ignored.
//   kerv   kerv's own "h k zeta I [sigma]" with "N n", read by the command
//          line's readObserved, not here.
//
// In every format a negative sigma marks a rejected reflection, which is
// left out and counted; a sigma of zero is an error. Nothing is merged:
// symmetry-equivalent reflections are kept as they come, in file order.
// Values beyond reason are errors: a number not finite, an index beyond
// 1000 in magnitude, |ζ N| beyond 1000 N (N = 99 when not given).
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/crystal_frame.h"
#include "kerv/matching.h"

namespace kerv {

enum class ReflectionFormat { Hklf4, XdsAscii, Cif, Table, Kerv };

// The name of --format: "hklf4", "xds", "cif", "csv", "kerv".
std::string_view formatName(ReflectionFormat format);
// The format of a --format name (as formatName gives it); nothing for
// another name.
std::optional<ReflectionFormat> formatNamed(std::string_view name);
inline constexpr const char* formatNames = "hklf4, xds, cif, csv or kerv";

// How many of a file's first bytes detectFormat wants to see.
inline constexpr std::size_t formatSniffBytes = 4096;

// The format of the file `path` whose first bytes (up to formatSniffBytes,
// fewer for a shorter file) are `firstBytes`, by what they hold first:
// "!FORMAT=XDS_ASCII" → xds; a first line (blank lines and '#' comments
// aside) starting "data_" → cif; one naming the columns h and k among its
// words → csv; then by the extension (case-insensitive): .hkl → hklf4,
// .cif or .fcf → cif, .csv or .tsv → csv; otherwise kerv.
ReflectionFormat detectFormat(const std::string& path, std::string_view firstBytes);

// What a reflection file held.
struct ReflectionData {
    ReflectionFormat format = ReflectionFormat::Table;
    // l = ζ N, in file order.
    std::vector<Observation> observations;
    // The cell the file gives, if any.
    std::optional<CrystalCell> fileCell;
    // The cell that placed the reflections in the standard frame: the one
    // given, else the file's; nothing when the file is in the standard frame
    // already (csv with zeta).
    std::optional<CrystalCell> cellUsed;
    std::size_t reflections = 0;   // reflection records read, the rejected ones included
    std::size_t rejected = 0;      // left out: a negative (or null) sigma or intensity
    std::size_t skippedLines = 0;  // blank, comment, header and end lines, and lines after the end
};

class ReflectionFileError : public std::runtime_error {
public:
    enum class Kind {
        Malformed,   // "FILE:LINE: ...": the file's content is wrong
        Unreadable,  // "cannot read FILE: reason"
        Cell,        // the cell given (not the file's) is refused: the message of CrystalFrame
        NotGiven,    // "FILE:LINE: ...": the file needs N or a cell, which neither it nor the caller gives
    };
    ReflectionFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Reads the reflection file `path` in `format` (not Kerv: throws
// std::invalid_argument). `cell`, when given (--cell, --cell-from), places
// the reflections instead of the file's own cell; hklf4 needs it, and so
// does a cif without _cell_*. `layers` is N: needed for positions given as
// ζ, and bounds |ζ N|. Throws ReflectionFileError; std::invalid_argument
// for `layers` outside 1..99.
ReflectionData readReflections(const std::string& path, ReflectionFormat format,
                               const std::optional<CrystalCell>& cell = std::nullopt,
                               const std::optional<int>& layers = std::nullopt);

// The same for the stream `in`, named `name` in messages, of which `head`
// (the bytes that detectFormat saw) has been read already. The line-based
// formats are read line by line, in bounded memory: a line keeps its first
// 64 KiB (files/line_reader.h); of a longer line, HKLF 4 and XDS_ASCII read
// no further anyway, and a CSV line is refused unless the rest is a comment.
// A reflection CIF is read whole, up to largestCif bytes (Unreadable beyond),
// and its values taken as numbers as they are parsed (files/reflection_cif.h).
// A UTF-8 byte-order mark at the start is passed over in every format.
ReflectionData readReflections(std::istream& in, std::string head, const std::string& name, ReflectionFormat format,
                               const std::optional<CrystalCell>& cell = std::nullopt,
                               const std::optional<int>& layers = std::nullopt);

// The largest CIF read (its text is parsed whole).
inline constexpr std::size_t largestCif = std::size_t{256} << 20;

// The same for the contents `text` of a file named `name` in messages (for
// standard input, or text at hand).
ReflectionData parseReflections(std::string_view text, const std::string& name, ReflectionFormat format,
                                const std::optional<CrystalCell>& cell = std::nullopt,
                                const std::optional<int>& layers = std::nullopt);

// The cell (_cell_length_a, _b, _c, _cell_angle_alpha, _beta, _gamma) of the
// first data block of a CIF that has one; standard uncertainties such as
// "5.3090(4)" are allowed. Throws ReflectionFileError (Malformed when the
// CIF has no complete cell). The cell is not checked for being a mica
// cell; CrystalFrame does that.
CrystalCell cellFromCif(const std::string& path);
CrystalCell cellFromCifText(std::string_view text, const std::string& name);

}  // namespace kerv
