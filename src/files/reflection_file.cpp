/*
 * Reads measured reflections in four foreign formats into one ReflectionData. detectFormat tells
 * the format from the first bytes or the path, readReflections hands the lines to that format's
 * reader, and each reader parses its records and passes them to a shared Collector. The Collector
 * holds the cell and its frame, places each (H K L) in the standard frame, and applies the checks
 * that all formats share. A reader must settle the cell before its first indexed reflection.
 * Faults are thrown as ReflectionFileError, whose kind tells unreadable input, malformed contents
 * and something the user has to give apart.
 */
#include "files/reflection_file.h"

#include "files/line_reader.h"
#include "files/reflection_cif.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include <gemmi/numb.hpp>

namespace kerv {

namespace {

using Kind = ReflectionFileError::Kind;

// The largest index taken, in magnitude. The same limit is passed to the CIF scanner, so that the
// formats agree.
constexpr int maxIndex = 1000;
// Multiplied by the number of layers to bound l: a period of 6 layers allows positions up to 6000.
constexpr double maxZetaPerLayer = 1000;

// Throws without returning, which is why callers need no return or break after it.
[[noreturn]] void malformed(const std::string& message) { throw ReflectionFileError(Kind::Malformed, message); }

// Ends in ": ", ready for a message to be appended.
std::string place(const std::string& name, std::size_t line) { return name + ":" + std::to_string(line) + ": "; }

// Text from the file as a message shows it: in double quotes, cut to 40
// bytes, bytes other than printable ASCII, '"' and '\' as \xNN.
std::string quote(std::string_view text) {
    std::string out = "\"";
    // Counts bytes of the input and not of the result: an escaped byte becomes four characters, so
    // the quoted text can be longer than 40.
    const std::size_t shown = std::min<std::size_t>(text.size(), 40);
    for (std::size_t i = 0; i < shown; ++i) {
        // Through unsigned char, since bytes from 0x80 up would be negative in a signed char and
        // print as more than two hex digits.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > shown) out += "...";
    return out + "\"";
}

// Returns a view into the same text, so it is valid only as long as that text is.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The whole text must be an integer: "12" and "+12" are taken; "12.0", "12 " and a value that
// overflows long long give nothing.
std::optional<long long> integerOf(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Checked for empty as well, because a lone "+" leaves nothing once its sign is dropped.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal number, finite; nothing for anything else.
std::optional<double> realOf(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars also reads "inf" and "nan", hence the test for a finite value.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A number or a fraction p/q.
std::optional<double> fractionOf(std::string_view text) {
    // "1/3" gives 0.333..., and blanks around the slash are allowed. A zero denominator gives
    // nothing, and neither does a second slash, which is left in q.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return realOf(text);
    const auto p = realOf(trim(text.substr(0, slash)));
    const auto q = realOf(trim(text.substr(slash + 1)));
    if (!p || !q || *q == 0) return std::nullopt;
    return *p / *q;
}

// The lines are views into `text`. A last line without a newline counts, while a newline at the
// very end adds no empty line; a '\r' before the newline is dropped.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Turns reflections into observations, with the checks every format shares.
class Collector {
public:
    Collector(const std::string& name, ReflectionFormat format, const std::optional<CrystalCell>& given,
              const std::optional<int>& layers)
        : name_(name), given_(given), layers_(layers) {
        data_.format = format;
        // The number of layers is checked before anything is read, so that a wrong one is reported
        // ahead of faults in the file.
        if (layers) checkLayerCount(*layers);
    }

    ReflectionData& data() { return data_; }

    // The cell read from the file, at `where` ("NAME:LINE: " or "NAME: ").
    void fileCell(const CrystalCell& cell, const std::string& where) {
        // The file's cell is recorded even when another was given, but only used when none was:
        // the given cell has precedence.
        data_.fileCell = cell;
        if (!given_) useCell(cell, Kind::Malformed, where);
    }

    // Reflections come next on the cell given or the file's; refuses when
    // there is none, saying what `needs` it.
    void requireCell(const std::string& needs) {
        // Must be called after fileCell, where the format has a cell, and before the first
        // cellReflection, which needs the frame built here.
        if (!takeCell()) malformed(name_ + ": " + needs + "; give the cell (a b c alpha beta gamma)");
    }

    void countSkipped() { ++data_.skippedLines; }
    void reserve(std::size_t reflections) { data_.observations.reserve(reflections); }

    void checkIndex(long long value, const char* what, const std::string& where, std::string_view text) {
        if (std::abs(value) > maxIndex) {
            malformed(where + "the index " + what + " " + quote(text) + " is beyond " + std::to_string(maxIndex) +
                      " in magnitude");
        }
    }

    // A reflection record: rejected (counted) when `rejected`; otherwise
    // kept, sigma checked.
    void reflection(const std::string& where, ReciprocalRow row, double l, double intensity,
                    std::optional<double> sigma, bool rejected, std::string_view sigmaText) {
        // Counts the rejected reflections too, so it equals the observations kept plus the
        // rejected ones.
        ++data_.reflections;
        // Rejection comes before the other checks: a reflection that is not used cannot make the
        // file malformed by its sigma or its row.
        if (rejected || (sigma && *sigma < 0)) {
            ++data_.rejected;
            return;
        }
        if (sigma && *sigma == 0) {
            malformed(where + "sigma " + quote(sigmaText) +
                      " is zero; a measured intensity has a positive sigma (a negative one rejects the reflection)");
        }
        // Compared with 0 rather than 1 because the remainder of a negative odd sum is -1.
        if ((row.h + row.k) % 2 != 0) {
            malformed(where + "the row (" + std::to_string(row.h) + " " + std::to_string(row.k) +
                      ") has h + k odd: no row of the C-centred layer net; " +
                      (frame_ ? "is the cell the one the data were indexed on?"
                              : "the rows (h k) of the C-centred cell have h + k even"));
        }
        // If the period is not known the bound is that of the largest number of layers allowed.
        const double bound = maxZetaPerLayer * layers_.value_or(maxLayers);
        // Written as a negation so that NaN, for which every comparison is false, is refused too.
        if (!(std::abs(l) <= bound)) {
            char text[64];
            std::snprintf(text, sizeof text, "%.4g", l);
            malformed(where + "the position zeta N = " + text + " is beyond " + std::to_string(static_cast<long>(bound)) +
                      " (1000 N) in magnitude");
        }
        Observation o;
        o.row = row;
        o.l = l;
        o.intensity = intensity;
        // 0 means that no sigma was given. It cannot be mistaken for a measured one, since a sigma
        // of zero was refused above.
        o.sigma = sigma.value_or(0);
        data_.observations.push_back(o);
    }

    // (H K L) on the cell, in the standard frame.
    void cellReflection(const std::string& where, long long h, long long k, long long l, double intensity,
                        std::optional<double> sigma, bool rejected, std::string_view sigmaText) {
        // frame_ must hold a value here: requireCell has returned, or takeCell has returned true.
        // The indices were checked before, so they fit an int.
        const StandardPlace p = frame_->place(static_cast<int>(h), static_cast<int>(k), static_cast<int>(l));
        reflection(where, p.row, p.l, intensity, sigma, rejected, sigmaText);
    }

    // Whether reflections can be placed from the cell: the given one if
    // any, else the file's.
    bool takeCell() {
        // Builds the frame of the given cell at the first call and reuses it after. A fault of
        // that cell is of Kind::Cell, as it was not the file that gave it.
        if (given_ && !frame_) useCell(*given_, Kind::Cell, "");
        return frame_.has_value();
    }
    std::optional<int> layers() const { return layers_; }

private:
    // Builds the frame, turning the exception of an impossible cell into an error of `kind`.
    // cellUsed is set only once the frame stands.
    void useCell(const CrystalCell& cell, Kind kind, const std::string& where) {
        try {
            frame_.emplace(cell);
        } catch (const std::invalid_argument& e) {
            throw ReflectionFileError(kind, where + e.what());
        }
        data_.cellUsed = cell;
    }

    const std::string& name_;
    // The cell from the caller, if any; it takes precedence over the file's.
    std::optional<CrystalCell> given_;
    std::optional<int> layers_;
    // Empty until a cell has been accepted; its presence is what takeCell and requireCell test.
    std::optional<CrystalFrame> frame_;
    ReflectionData data_;
};

// ---- SHELX HKLF 4

// A Fortran field Iw: blank is 0.
long long fortranInteger(std::string_view field, const std::string& where, const char* what) {
    const std::string_view text = trim(field);
    // A blank field counts as 0, so a line that is blank in its first 12 columns reads as (0 0 0).
    if (text.empty()) return 0;
    const auto value = integerOf(text);
    if (!value) malformed(where + "malformed integer " + quote(field) + " where the index " + what + " was expected");
    return *value;
}

// A Fortran field Fw.2: blank is 0; without a decimal point or exponent the
// last two digits are decimals.
double fortranReal(std::string_view field, const std::string& where, const char* what) {
    const std::string_view text = trim(field);
    if (text.empty()) return 0;
    // Decided on the text, because the value no longer shows whether a point was written: "1234"
    // is 12.34, while "1234." is 1234.
    const bool whole = text.find_first_of(".eEdD") == std::string_view::npos;
    const auto value = realOf(text);
    if (!value) malformed(where + "malformed number " + quote(field) + " where " + what + " was expected");
    return whole ? *value / 100 : *value;
}

// Reads by column and not by blanks, since neighbouring fields may touch: "  -1 -10-100" is h =
// -1, k = -10, l = -100. The record (0 0 0) ends the data, and a file that simply stops is
// accepted as well.
void readHklf4(LineReader& lines, const std::string& name, Collector& out) {
    // Asked for before any line is read, so a missing cell is reported even for an empty file.
    out.requireCell("an HKLF 4 file is indexed on the crystal's cell, which it does not give");
    bool ended = false;
    std::size_t number = 0;
    while (lines.next()) {  // a line cut after column 28 loses nothing that is read
        const std::string_view line = lines.line();
        ++number;
        // Lines after the terminating record are counted as skipped and not parsed, so text there
        // does no harm.
        if (ended) {
            out.countSkipped();
            continue;
        }
        const std::string where = place(name, number);
        const auto field = [&](std::size_t from, std::size_t width) {
            // A short line gives empty fields for the columns it lacks; substr would throw for a
            // start beyond the end.
            return from >= line.size() ? std::string_view() : line.substr(from, width);
        };
        const long long h = fortranInteger(field(0, 4), where, "h");
        const long long k = fortranInteger(field(4, 4), where, "k");
        const long long l = fortranInteger(field(8, 4), where, "l");
        // Tested before the index checks and before intensity and sigma are parsed, so that the
        // terminator may hold anything in those columns.
        if (h == 0 && k == 0 && l == 0) {
            ended = true;
            out.countSkipped();
            continue;
        }
        out.checkIndex(h, "h", where, field(0, 4));
        out.checkIndex(k, "k", where, field(4, 4));
        out.checkIndex(l, "l", where, field(8, 4));
        const double intensity = fortranReal(field(12, 8), where, "the intensity (columns 13-20)");
        const double sigma = fortranReal(field(20, 8), where, "sigma (columns 21-28)");
        // A negative sigma makes the collector reject the reflection, and a blank one reads as 0,
        // which it refuses.
        out.cellReflection(where, h, k, l, intensity, sigma, false, trim(field(20, 8)));
    }
}

// ---- XDS_ASCII

// The words of a line, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    // Runs of blanks separate words, so there are no empty ones. The words are views into `line`.
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The columns of the data records that are read, from 0: H K L IOBS
// SIGMA(IOBS), as !ITEM_...= numbers them (from 1), 1 to 5 by default.
struct XdsColumns {
    std::array<std::size_t, 5> at = {0, 1, 2, 3, 4};
    // The fewest words a record must have: with the default columns the largest index is 4, so 5
    // are needed.
    std::size_t needed() const { return *std::max_element(at.begin(), at.end()) + 1; }
};

// In the order of XdsColumns::at, which readXdsHeaderLine and the messages of readXdsAscii index
// alike.
constexpr std::array<const char*, 5> xdsItemNames = {"H", "K", "L", "IOBS", "SIGMA(IOBS)"};

// A header line "!NAME=value ...": the value after `name`, or nothing when
// the line is another one.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    // Compares from the second character: the caller has seen that the first is '!'. `name`
    // includes the '=', so that a longer name with the same beginning does not match.
    if (line.size() < name.size() + 1 || line.substr(1, name.size()) != name) return std::nullopt;
    return trim(line.substr(name.size() + 1));
}

// The header lines that matter here: the cell, and where the columns read
// stand. Other header lines (the many XDS writes, and ISET lines) are
// passed over.
void readXdsHeaderLine(std::string_view line, const std::string& where, XdsColumns& columns,
                       std::optional<CrystalCell>& cell) {
    if (const auto value = headerValue(line, "UNIT_CELL_CONSTANTS=")) {
        const std::vector<std::string_view> words = wordsOf(*value);
        std::array<double, 6> p{};
        for (std::size_t i = 0; i < p.size(); ++i) {
            // Too few words are treated like a malformed one, and words after the sixth are
            // ignored.
            const auto number = i < words.size() ? realOf(words[i]) : std::nullopt;
            if (!number) {
                malformed(where + "malformed cell " + quote(*value) +
                          " in !UNIT_CELL_CONSTANTS=; six numbers (a b c alpha beta gamma) were expected");
            }
            p[i] = *number;
        }
        // A later line of the same kind replaces the cell.
        cell = CrystalCell{p[0], p[1], p[2], p[3], p[4], p[5]};
        return;
    }
    for (std::size_t i = 0; i < xdsItemNames.size(); ++i) {
        const auto value = headerValue(line, std::string("ITEM_") + xdsItemNames[i] + "=");
        if (!value) continue;
        const auto number = integerOf(*value);
        if (!number || *number < 1 || *number > 100) {
            malformed(where + "malformed column number " + quote(*value) + " in !ITEM_" + xdsItemNames[i] +
                      "=; a number from 1 to 100 was expected");
        }
        // XDS numbers columns from 1 and `at` from 0: "!ITEM_IOBS=4" stores 3.
        columns.at[i] = static_cast<std::size_t>(*number - 1);
        return;
    }
}

// Reads the header, then the records, up to !END_OF_DATA, which must be there. The header decides
// the cell and the columns, so neither is used before it ends.
void readXdsAscii(LineReader& lines, const std::string& name, Collector& out) {
    if (!lines.next()) malformed(place(name, 1) + "not an unmerged XDS_ASCII file: " + name);
    const std::vector<std::string_view> first = wordsOf(lines.line());
    // The first line must both name the format and say MERGE=FALSE, as a word anywhere on it.
    if (first.empty() || first[0] != "!FORMAT=XDS_ASCII" ||
        std::find(first.begin(), first.end(), "MERGE=FALSE") == first.end()) {
        malformed(place(name, 1) + "not an unmerged XDS_ASCII file: " + name);
    }
    out.countSkipped();
    XdsColumns columns;
    std::optional<CrystalCell> cell;
    bool inHeader = true;
    // The header ends at the first data record (or at !END_OF_DATA): the
    // cell then places the records.
    const auto endHeader = [&] {
        // Called for each record but acting once, as the cell is to be set up a single time.
        if (!inHeader) return;
        inHeader = false;
        // Passed on before requireCell, which would otherwise find no cell and refuse a file that
        // has one.
        if (cell) out.fileCell(*cell, name + ": !UNIT_CELL_CONSTANTS=: ");
        out.requireCell("the XDS_ASCII header has no !UNIT_CELL_CONSTANTS=");
    };
    while (lines.next()) {  // a line cut after 64 KiB loses nothing that is read
        const std::string_view line = lines.line();
        const std::string where = place(name, static_cast<std::size_t>(lines.number()));
        if (!line.empty() && line.front() == '!') {
            out.countSkipped();
            if (line.substr(1, 11) == "END_OF_DATA") {
                // Called here too, so that a file without records still has its cell checked.
                endHeader();
                while (lines.next()) out.countSkipped();
                return;
            }
            // After the first record, lines starting with '!' are counted but no longer change the
            // columns or the cell.
            if (inHeader) readXdsHeaderLine(line, where, columns, cell);
            continue;
        }
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty()) {
            out.countSkipped();
            continue;
        }
        endHeader();
        // Compared with the largest column in use, so that the lookups below stay within `words`;
        // further fields are allowed.
        if (words.size() < columns.needed()) {
            malformed(where + std::to_string(words.size()) + (words.size() == 1 ? " field" : " fields") +
                      " where a data record has " + std::to_string(columns.needed()) + " (H K L IOBS SIGMA(IOBS) ...)");
        }
        std::array<long long, 3> hkl{};
        for (std::size_t j = 0; j < 3; ++j) {
            // The columns may stand in any order, so each value is looked up through columns.at.
            const std::string_view text = words[columns.at[j]];
            const auto value = integerOf(text);
            if (!value) malformed(where + "malformed integer " + quote(text) + " where the index " + xdsItemNames[j] + " was expected");
            out.checkIndex(*value, xdsItemNames[j], where, text);
            hkl[j] = *value;
        }
        std::array<double, 2> measured{};
        for (std::size_t j = 0; j < 2; ++j) {
            const std::string_view text = words[columns.at[3 + j]];
            const auto value = realOf(text);
            if (!value) malformed(where + "malformed number " + quote(text) + " where " + xdsItemNames[3 + j] + " was expected");
            measured[j] = *value;
        }
        // XDS marks a misfit by a negative sigma, which the collector counts as rejected; hence no
        // flag of its own here.
        out.cellReflection(where, hkl[0], hkl[1], hkl[2], measured[0], measured[1], false, words[columns.at[4]]);
    }
    // Reached only when the lines run out, which tells a truncated file from a whole one. The line
    // number is at least 1.
    malformed(place(name, static_cast<std::size_t>(std::max<std::int64_t>(lines.number(), 1))) +
              "the file ends before !END_OF_DATA");
}

// ---- CIF

bool isNull(const std::string& value) { return value == "?" || value == "."; }

// gemmi's message on one line.
std::string tidy(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return std::string(trim(text));
}

// The cell of a data block, whose values were taken as the CIF gives them.
CrystalCell cellOf(const CifCellValues& cell, const std::string& name) {
    // The values follow the order of cifCellTags, which is that of CrystalCell's members.
    std::array<double, 6> values{};
    for (std::size_t i = 0; i < cifCellTags.size(); ++i) {
        const std::optional<CifValue>& value = cell.values[i];
        if (!value || isNull(value->text)) {
            // A cell kept by the scanner has its first value, even if that is '?', so its line can
            // be given for any tag that is missing.
            malformed(place(name, cell.values[0]->line) + "the cell lacks " + cifCellTags[i]);
        }
        // Takes a value with its standard uncertainty: "3.145(2)" gives 3.145.
        const double number = gemmi::cif::as_number(value->text);
        if (!std::isfinite(number)) {
            malformed(place(name, value->line) + "malformed number " + quote(value->text) + " in " + cifCellTags[i]);
        }
        values[i] = number;
    }
    return CrystalCell{values[0], values[1], values[2], values[3], values[4], values[5]};
}

ReflectionCifContent scanCif(std::string_view text, const std::string& name, bool reflections) {
    try {
        return scanReflectionCif(text, name, maxIndex, reflections);
    } catch (const CifSyntaxError& e) {
        // The message already starts with the name and the line, so no place is put in front.
        malformed(tidy(e.what()));
    }
}

// Scans the whole text first and then passes the numbers to the collector, in the order of the
// file. `text` is taken by value so that its memory can be released in between.
void readReflectionCif(std::string text, const std::string& name, Collector& out) {
    ReflectionCifContent content = scanCif(text, name, true);
    // Swapped with an empty string because clear() would keep the memory. The content holds its
    // own copies, so nothing refers to the text any more.
    std::string().swap(text);  // the numbers are taken: the text is no longer needed
    if (!content.loop) malformed(name + ": no loop of reflections (_refln_index_h, _k, _l) in any data block");
    const CifReflectionLoop& loop = *content.loop;
    // Only the cell of the loop's own data block is used; a cell in another block may belong to
    // another crystal.
    if (loop.cell) out.fileCell(cellOf(*loop.cell, name), place(name, loop.cell->values[0]->line));
    out.requireCell("the reflections are indexed on the crystal's cell, which the CIF does not give");

    const std::string where = place(name, loop.line);
    if (!loop.k || !loop.l) malformed(where + "the loop of reflections lacks _refln_index_k or _l");
    if (!loop.intensity) {
        malformed(where + "the loop of reflections has neither _refln_F_squared_meas nor _refln_intensity_meas");
    }
    const auto at = [&](std::size_t number) {
        return where + "reflection " + std::to_string(number) + " of the loop: ";
    };
    // Room for every reflection read, as none gives more than one observation.
    out.reserve(loop.reflections.size());
    for (std::size_t i = 0; i < loop.reflections.size(); ++i) {
        const CifReflection& r = loop.reflections[i];
        // A null intensity, or a null sigma where there is a column of sigmas, rejects the
        // reflection. Without that column the NaN says nothing and is not looked at.
        const bool rejected = std::isnan(r.intensity) || (loop.sigma && std::isnan(r.sigma));
        std::optional<double> sigma;
        if (loop.sigma) sigma = r.sigma;
        // The NaN of a rejected reflection is replaced by 0 here. No text of sigma is needed,
        // because the scanner has already set a zero sigma aside as a fault.
        out.cellReflection(at(i + 1), r.h, r.k, r.l, rejected ? 0.0 : r.intensity, sigma, rejected, {});
    }
    // Looked at after the reflections before it have been passed on, so that the first problem in
    // the file is the one reported: an odd row in reflection 3 comes before a malformed number in
    // reflection 7.
    if (const auto& fault = loop.fault) {
        const std::string place = at(fault->reflection);
        switch (fault->kind) {
        case CifValueFault::Kind::NotInteger:
            malformed(place + "malformed integer " + quote(fault->text) + " in " + fault->tag);
        case CifValueFault::Kind::IndexBeyond:
            // Goes through the shared check, which has the same limit as the scanner, so that the
            // message is worded as for the other formats.
            out.checkIndex(integerOf(fault->text).value_or(maxIndex + 1), fault->tag, place, fault->text);
            break;
        case CifValueFault::Kind::NotNumber:
            malformed(place + "malformed number " + quote(fault->text) + " in " + fault->tag);
        case CifValueFault::Kind::ZeroSigma: {
            const CifReflection& r = fault->values;
            // The same by way of the reflection: the collector refuses the zero sigma, quoting it
            // as written.
            out.cellReflection(place, r.h, r.k, r.l, r.intensity, 0.0, false, fault->text);
            break;
        }
        }
        // Reached when the calls above have returned; a fault thus ends in an error in any case.
        malformed(place + "unreadable value " + quote(fault->text) + " in " + fault->tag);
    }
}

// ---- CSV and TSV

enum class Column { H, K, L, Zeta, Intensity, Sigma, Other };

// Expects the name in lower case. Several names lead to one column, and a name not in the list
// gives Other, which the table reader ignores.
Column columnNamed(const std::string& name) {
    static const std::pair<const char*, Column> names[] = {
        {"h", Column::H},          {"k", Column::K},
        {"l", Column::L},          {"zeta", Column::Zeta},
        {"i", Column::Intensity},  {"intensity", Column::Intensity},
        {"iobs", Column::Intensity}, {"f2", Column::Intensity},
        {"sigma", Column::Sigma},  {"sigi", Column::Sigma},
        {"sigma(i)", Column::Sigma}, {"su", Column::Sigma},
        {"esd", Column::Sigma},
    };
    for (const auto& [word, column] : names) {
        if (name == word) return column;
    }
    return Column::Other;
}

std::string_view unquote(std::string_view field) {
    field = trim(field);
    // Only a matching pair is taken off, and at least two characters are needed, so that a lone
    // quote is not taken for both ends.
    if (field.size() >= 2 && (field.front() == '"' || field.front() == '\'') && field.back() == field.front()) {
        field = trim(field.substr(1, field.size() - 2));
    }
    return field;
}

// The fields of a line: split at `separator`, or at runs of blanks for ' '.
std::vector<std::string_view> fieldsOf(std::string_view line, char separator) {
    // Between separators empty fields are kept: "1,,2" has three fields. Runs of blanks give none.
    std::vector<std::string_view> fields;
    if (separator == ' ') {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i == line.size()) break;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            // The split comes before the quotes are taken off, so a separator inside quotes still
            // divides the field.
            fields.push_back(unquote(line.substr(start, i - start)));
        }
        return fields;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(unquote(line.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

char separatorOf(std::string_view header) {
    // The first of these found anywhere in the header is the separator, in this order: a header
    // with both tabs and commas is split at tabs.
    for (const char c : {'\t', ',', ';'}) {
        if (header.find(c) != std::string_view::npos) return c;
    }
    return ' ';
}

// Without a '#' find returns npos, and the whole line is kept.
std::string_view uncommented(std::string_view line) { return trim(line.substr(0, line.find('#'))); }

// Finds the header line, maps its names to columns, settles how reflections are placed, and then
// reads one reflection from each line. A table has either l, which needs a cell, or zeta, which
// needs the number of layers.
void readTable(LineReader& lines, const std::string& name, Collector& out) {
    // A line cut short is refused unless what was cut is a comment.
    const auto whole = [&] {
        // A '#' in the part that was kept shows that the cut fell within the comment.
        if (lines.cut() && lines.line().find('#') == std::string_view::npos) {
            malformed(place(name, static_cast<std::size_t>(lines.number())) + lineTooLong());
        }
    };
    bool any = false;
    while ((any = lines.next())) {
        whole();
        if (!uncommented(lines.line()).empty()) break;
        out.countSkipped();
    }
    if (!any) malformed(name + ": no header line naming the columns (h k l I sigma, or h k zeta I sigma)");
    // A copy, since `header` and the names are views that are still used after further lines are
    // read.
    const std::string headerText(uncommented(lines.line()));
    const std::string_view header = headerText;
    const std::string headerPlace = place(name, static_cast<std::size_t>(lines.number()));
    const char separator = separatorOf(header);
    const std::vector<std::string_view> names = fieldsOf(header, separator);
    // For each Column but Other its field's number, or -1 when the header does not name it; six
    // slots, indexed by the enum.
    std::array<int, 6> at;
    at.fill(-1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Column c = columnNamed(lower(names[i]));
        if (c == Column::Other) continue;
        int& slot = at[static_cast<std::size_t>(c)];
        // Two names of the same column count as twice: a header with both "I" and "Iobs" is
        // refused.
        if (slot >= 0) malformed(headerPlace + "the column " + quote(names[i]) + " is named twice");
        slot = static_cast<int>(i);
    }
    const auto has = [&](Column c) { return at[static_cast<std::size_t>(c)] >= 0; };
    const std::string expected = "; the header names h, k, l or zeta, I and optionally sigma";
    for (const auto& [c, word] : {std::pair{Column::H, "h"}, std::pair{Column::K, "k"}, std::pair{Column::Intensity, "I"}}) {
        if (!has(c)) malformed(headerPlace + "no column " + word + " in " + quote(header) + expected);
    }
    // Equal means both or neither, and exactly one of the two is wanted.
    if (has(Column::L) == has(Column::Zeta)) {
        malformed(headerPlace + (has(Column::L) ? "both columns l and zeta in " : "neither a column l nor zeta in ") +
                  quote(header) + expected);
    }
    const bool byZeta = has(Column::Zeta);
    // Of Kind::NotGiven and not Malformed: the table itself is in order, but something has to be
    // given along with it.
    if (byZeta && !out.layers()) {
        throw ReflectionFileError(Kind::NotGiven, headerPlace +
                                                      "the positions are given as zeta; the period N in layers is "
                                                      "needed to place them");
    }
    // l counts along the crystal's own c: without the cell it says nothing
    // of where a reflection lies.
    if (!byZeta && !out.takeCell()) {
        throw ReflectionFileError(Kind::NotGiven, headerPlace +
                                                      "the column l is indexed on the crystal's cell, which the table "
                                                      "does not give; give the cell (a b c alpha beta gamma), or the "
                                                      "positions as a column zeta");
    }
    out.countSkipped();  // the header

    while (lines.next()) {
        whole();
        const std::string_view line = uncommented(lines.line());
        if (line.empty()) {
            out.countSkipped();
            continue;
        }
        const std::string where = place(name, static_cast<std::size_t>(lines.number()));
        const std::vector<std::string_view> fields = fieldsOf(line, separator);
        // The number must match exactly, so that a value missing in the middle cannot shift the
        // ones after it into wrong columns. It also keeps field() below within range.
        if (fields.size() != names.size()) {
            malformed(where + std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                      " where the header names " + std::to_string(names.size()));
        }
        // To be called only for a column the header names, as -1 would be no valid index.
        const auto field = [&](Column c) { return fields[static_cast<std::size_t>(at[static_cast<std::size_t>(c)])]; };
        const auto index = [&](Column c, const char* what) {
            const auto value = integerOf(field(c));
            if (!value) malformed(where + "malformed integer " + quote(field(c)) + " in the column " + what);
            out.checkIndex(*value, what, where, field(c));
            return *value;
        };
        const auto real = [&](Column c, const char* what, bool fraction) {
            const auto value = fraction ? fractionOf(field(c)) : realOf(field(c));
            if (!value) malformed(where + "malformed number " + quote(field(c)) + " in the column " + what);
            return *value;
        };
        const long long h = index(Column::H, "h");
        const long long k = index(Column::K, "k");
        const double intensity = real(Column::Intensity, "I", false);
        // Left empty without a column of sigmas, which the collector tells apart from a sigma of
        // 0.
        std::optional<double> sigma;
        if (has(Column::Sigma)) sigma = real(Column::Sigma, "sigma", false);
        const std::string_view sigmaText = has(Column::Sigma) ? field(Column::Sigma) : std::string_view();
        if (!byZeta) {
            const long long l = index(Column::L, "l");
            out.cellReflection(where, h, k, l, intensity, sigma, false, sigmaText);
        } else {
            // zeta counts in units of one layer and l along the whole period: zeta 1/3 with N = 6
            // gives l = 2.
            const double l = real(Column::Zeta, "zeta", true) * *out.layers();
            // Here (h k) are already rows of the standard frame, so the reflection goes in
            // directly and no cell is needed.
            out.reflection(where, {static_cast<int>(h), static_cast<int>(k)}, l, intensity, sigma, false, sigmaText);
        }
    }
}

// The rest of `lines` whole, for gemmi's CIF reader, up to largestCif bytes.
std::string cifText(LineReader& lines, const std::string& name) {
    std::string text;
    // readRest gives false both for a failed read and for a file that is too large; failed() tells
    // which.
    if (!lines.readRest(text, largestCif)) {
        if (lines.failed()) throw ReflectionFileError(Kind::Unreadable, "cannot read " + name);
        // The shift by 20 turns bytes into MiB.
        throw ReflectionFileError(Kind::Unreadable, "cannot read " + name + ": a CIF is read whole, and this one is "
                                                    "larger than " + std::to_string(largestCif >> 20) + " MiB");
    }
    return text;
}

void openFile(const std::string& path, std::ifstream& in) {
    // Binary, so that line ends and other bytes reach the readers unchanged.
    in.open(path, std::ios::binary);
    if (!in) throw ReflectionFileError(Kind::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string_view formatName(ReflectionFormat format) {
    switch (format) {
    case ReflectionFormat::Hklf4: return "hklf4";
    case ReflectionFormat::XdsAscii: return "xds";
    case ReflectionFormat::Cif: return "cif";
    case ReflectionFormat::Table: return "csv";
    case ReflectionFormat::Kerv: return "kerv";
    }
    // Reached only by a value outside the enum; the switch has no default, so that a compiler can
    // warn about a format left out.
    return "kerv";
}

// The inverse of formatName, found by trying each format, so the names are written in one place
// only. The match is exact, in lower case.
std::optional<ReflectionFormat> formatNamed(std::string_view name) {
    for (const ReflectionFormat f : {ReflectionFormat::Hklf4, ReflectionFormat::XdsAscii, ReflectionFormat::Cif,
                                     ReflectionFormat::Table, ReflectionFormat::Kerv}) {
        if (formatName(f) == name) return f;
    }
    return std::nullopt;
}

// The contents come first and the extension second, so that a CIF named .hkl is still read as a
// CIF.
ReflectionFormat detectFormat(const std::string& path, std::string_view firstBytes) {
    // A UTF-8 byte order mark would hide the marks looked for at the start.
    if (firstBytes.substr(0, 3) == "\xEF\xBB\xBF") firstBytes.remove_prefix(3);
    if (firstBytes.substr(0, 17) == "!FORMAT=XDS_ASCII") return ReflectionFormat::XdsAscii;
    for (const std::string_view line : linesOf(firstBytes)) {
        const std::string_view text = trim(line);
        // Blank lines and comments may come before the line that tells.
        if (text.empty() || text.front() == '#') continue;
        if (lower(text.substr(0, 5)) == "data_") return ReflectionFormat::Cif;
        std::vector<std::string> words;
        // Split as readTable does it, so that a header recognised here is divided into the same
        // names there.
        for (const std::string_view w : fieldsOf(uncommented(text), separatorOf(text))) words.push_back(lower(w));
        const auto named = [&](const char* w) { return std::find(words.begin(), words.end(), w) != words.end(); };
        if (named("h") && named("k")) return ReflectionFormat::Table;
        // Only the first line with contents is judged; a later one that looks like a header or a
        // data block does not count.
        break;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "run.1/data" has no extension.
    const std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                      ? std::string()
                                      : lower(std::string_view(path).substr(dot));
    // HKLF 4 has no mark of its own in the contents, so only the extension tells it.
    if (extension == ".hkl") return ReflectionFormat::Hklf4;
    if (extension == ".cif" || extension == ".fcf") return ReflectionFormat::Cif;
    if (extension == ".csv" || extension == ".tsv") return ReflectionFormat::Table;
    return ReflectionFormat::Kerv;
}

ReflectionData readReflections(std::istream& in, std::string head, const std::string& name, ReflectionFormat format,
                               const std::optional<CrystalCell>& cell, const std::optional<int>& layers) {
    // Kerv's own format has another reader, so asking for it here is an error of the caller and
    // not of the file.
    if (format == ReflectionFormat::Kerv) throw std::invalid_argument("kerv's own format is read by readObserved");
    Collector out(name, format, cell, layers);
    LineReader lines(in, std::move(head));
    try {
        switch (format) {
        case ReflectionFormat::Hklf4: readHklf4(lines, name, out); break;
        case ReflectionFormat::XdsAscii: readXdsAscii(lines, name, out); break;
        case ReflectionFormat::Cif: readReflectionCif(cifText(lines, name), name, out); break;
        case ReflectionFormat::Table: readTable(lines, name, out); break;
        case ReflectionFormat::Kerv: break;
        }
    } catch (const ReflectionFileError&) {
        // A fault found in what a failed read left is the read's.
        if (lines.failed()) throw ReflectionFileError(Kind::Unreadable, "cannot read " + name);
        throw;
    }
    // Also needed when no reader complained: an HKLF 4 file that breaks off between two lines
    // looks complete.
    if (lines.failed()) throw ReflectionFileError(Kind::Unreadable, "cannot read " + name);
    // The collector ends with this function, so its data are moved out rather than copied.
    return std::move(out.data());
}

ReflectionData parseReflections(std::string_view text, const std::string& name, ReflectionFormat format,
                                const std::optional<CrystalCell>& cell, const std::optional<int>& layers) {
    std::istringstream in{std::string(text)};
    // An empty head: the stream already has the whole text.
    return readReflections(in, {}, name, format, cell, layers);
}

ReflectionData readReflections(const std::string& path, ReflectionFormat format, const std::optional<CrystalCell>& cell,
                               const std::optional<int>& layers) {
    // Checked before the file is opened, so that a wrong call is reported as such even if the path
    // does not exist.
    if (format == ReflectionFormat::Kerv) throw std::invalid_argument("kerv's own format is read by readObserved");
    std::ifstream in;
    openFile(path, in);
    return readReflections(in, {}, path, format, cell, layers);
}

CrystalCell cellFromCifText(std::string_view text, const std::string& name) {
    // With `false` the reflections are passed over, so that only the cell is kept from a large
    // file; the CIF must still parse as a whole.
    const ReflectionCifContent content = scanCif(text, name, false);
    if (!content.firstCell) {
        malformed(name + ": no cell (_cell_length_a, _b, _c, _cell_angle_alpha, _beta, _gamma) in any data block");
    }
    // The first block that names _cell_length_a is taken, and the other five values must be there
    // too: cellOf does not look for them in later blocks.
    return cellOf(*content.firstCell, name);
}

CrystalCell cellFromCif(const std::string& path) {
    std::ifstream in;
    openFile(path, in);
    LineReader lines(in);
    // The path serves as the name in messages, for reading and for parsing alike.
    return cellFromCifText(cifText(lines, path), path);
}

}  // namespace kerv
