/*
 * Turns a diffractometer file into a PowderPattern by way of xylib. readPowderPattern opens the
 * file, has xylib guess the format and load the data set, then copies the first block out point by
 * point, checking each one as it goes. The helpers before it clean xylib's messages, read its
 * metadata and judge its third column. Failures to open or read become PowderFileUnreadable and
 * bad contents become PowderFileFault. The first bad point throws, so that no partial pattern is
 * returned.
 */
#include "files/powder_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include <xylib/xylib.h>

namespace kerv {

namespace {

// Up to ten significant digits without trailing zeros: 20.01 is shown as "20.01", where
// std::to_string would give "20.010000".
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The lambda takes unsigned char because std::tolower is undefined for negative char values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// xylib's messages end in "[filetype: NAME]" or name the path again; the
// path is ours to give once, in front.
std::string xylibProblem(const std::string& message, const std::string& path) {
    std::string text = message;
    for (const std::string_view tail : {std::string_view(" [filetype: "), std::string_view("[filetype: ")}) {
        if (const auto at = text.find(tail); at != std::string::npos) text.erase(at);
    }
    // Cuts from the repeated path to the end of the message, so that what follows the path goes
    // with it.
    if (const auto at = text.find(": " + path); at != std::string::npos) text.erase(at);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text.empty() ? "not a powder pattern xylib can read" : text;
}

// A metadata value of xylib as a number, or 0.
double number(const xylib::MetaData& meta, const std::string& key) {
    // 0 stands for "not stated" to the caller, which is why zero, negative and non-finite values
    // are folded into it below.
    if (!meta.has_key(key)) return 0;
    const std::string& text = meta.get(key);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod takes a leading number and leaves the rest, so "1.5406 A" gives 1.5406; text that
    // starts with no number leaves `end` at its beginning.
    return end != text.c_str() && std::isfinite(value) && value > 0 ? value : 0;
}

// The Kα lines as the formats state them: Bruker RAW as ALPHA1, ALPHA2 and
// ALPHA_RATIO (K_ALPHA1 and K_ALPHA2 in its first version), USED_LAMBDA for
// one line; XRDML as usedWavelength's kAlpha1, kAlpha2 and
// ratioKAlpha2KAlpha1; a powder CIF as pd_proc_wavelength.
std::optional<StatedWavelengths> statedWavelengths(const xylib::MetaData& set, const xylib::MetaData& block) {
    StatedWavelengths lines;
    // The block's metadata comes before the data set's, and a value is looked up only while it is
    // still 0, so that what the block states wins.
    for (const xylib::MetaData* meta : {&block, &set}) {
        if (lines.alpha1 == 0) lines.alpha1 = number(*meta, "ALPHA1");
        if (lines.alpha1 == 0) lines.alpha1 = number(*meta, "K_ALPHA1");
        if (lines.alpha1 == 0) lines.alpha1 = number(*meta, "kAlpha1");
        if (lines.alpha2 == 0) lines.alpha2 = number(*meta, "ALPHA2");
        if (lines.alpha2 == 0) lines.alpha2 = number(*meta, "K_ALPHA2");
        if (lines.alpha2 == 0) lines.alpha2 = number(*meta, "kAlpha2");
        if (lines.ratio == 0) lines.ratio = number(*meta, "ALPHA_RATIO");
        if (lines.ratio == 0) lines.ratio = number(*meta, "ratioKAlpha2KAlpha1");
        // Tried after the keys that name the first line, so that within one set of metadata ALPHA1
        // is preferred to USED_LAMBDA.
        if (lines.alpha1 == 0) lines.alpha1 = number(*meta, "USED_LAMBDA");
        if (lines.alpha1 == 0) lines.alpha1 = number(*meta, "pd_proc_wavelength");
    }
    if (lines.alpha1 == 0) return std::nullopt;
    // A second line is of use only with its ratio to the first. If either is unknown both are set
    // to 0, and the pattern is described by alpha1 alone.
    if (lines.alpha2 == 0 || lines.ratio == 0) lines.alpha2 = lines.ratio = 0;
    return lines;
}

// Whether the third column holds standard uncertainties: it does in plain
// text and CSV (x, y, σ), and where the format names it so.
bool thirdColumnIsSigma(const xylib::DataSet& set, const xylib::Column& column) {
    // `fi` may be null, and the column's name then decides alone.
    const std::string format = set.fi ? set.fi->name : "";
    if (format == "text" || format == "csv") return true;
    const std::string name = lowered(column.get_name());
    return name.find("dev") != std::string::npos || name.find("sigma") != std::string::npos ||
           name.find("err") != std::string::npos || name.find("esd") != std::string::npos;
}

}  // namespace

PowderPattern readPowderPattern(const std::string& path) {
    std::error_code ec;
    // The overload with an error code does not throw. A path that does not exist gives false here
    // and is reported by the open below, with the system's reason.
    if (std::filesystem::is_directory(path, ec)) throw PowderFileUnreadable(path + ": it is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw PowderFileUnreadable(path + ": " + std::strerror(errno));
    // Peeking reads no byte away, so the guess below still starts at the first one.
    if (file.peek() == std::char_traits<char>::eof()) throw PowderFileFault(path + ": the file is empty");
    // The format is guessed, and the data set made, here rather than by
    // xylib::load_file, which loses the data set of a file it cannot read.
    std::unique_ptr<xylib::DataSet> set;
    try {
        const xylib::FormatInfo* format = xylib::guess_filetype(path, file, nullptr);
        if (!format) throw PowderFileFault(path + ": not a powder pattern xylib can read");
        // Guessing reads from the stream and may leave it at its end with its flags set; they are
        // cleared first because seekg does nothing on a failed stream.
        file.clear();
        file.seekg(0);
        set.reset(format->ctor());
        set->load_data(file, path.c_str());
    } catch (const PowderFileFault&) {
        // PowderFileFault is itself a std::exception: without this handler the last one would
        // catch it and put the path in front a second time.
        throw;
    } catch (const xylib::RunTimeError& e) {
        // Must stand before the std::exception handler, which would otherwise take xylib's read
        // errors for faults of the contents.
        throw PowderFileUnreadable(path + ": " + xylibProblem(e.what(), path));
    } catch (const std::exception& e) {
        throw PowderFileFault(path + ": " + xylibProblem(e.what(), path));
    }
    if (!set || set->get_block_count() < 1) throw PowderFileFault(path + ": no pattern in the file");
    // xylib counts blocks from 0 but columns from 1, its column 0 being the index of the point;
    // hence the columns 1, 2 and 3 below.
    const xylib::Block& block = *set->get_block(0);
    if (block.get_column_count() < 2) {
        throw PowderFileFault(path + ": one column; a pattern needs 2θ and counts");
    }
    const int points = block.get_point_count();
    if (points <= 0) throw PowderFileFault(path + ": no points in the pattern");

    PowderPattern pattern;
    const xylib::Column& angles = block.get_column(1);
    const xylib::Column& counts = block.get_column(2);
    const xylib::Column* sigma = nullptr;
    // Stays null for a third column of another meaning, which is then ignored and not checked.
    if (block.get_column_count() >= 3 && thirdColumnIsSigma(*set, block.get_column(3))) sigma = &block.get_column(3);
    pattern.twoTheta.reserve(static_cast<std::size_t>(points));
    pattern.counts.reserve(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        const std::string where = path + ": point " + std::to_string(i + 1) + ": ";
        const double angle = angles.get_value(i);
        const double count = counts.get_value(i);
        if (!std::isfinite(angle)) throw PowderFileFault(where + "2θ is not a finite number");
        if (!std::isfinite(count)) throw PowderFileFault(where + "the count is not a finite number");
        // Strictly increasing: a repeated angle is refused as well as a smaller one. The first
        // point has nothing to be compared with.
        if (!pattern.twoTheta.empty() && !(angle > pattern.twoTheta.back())) {
            throw PowderFileFault(where + "2θ " + shown(angle) + " does not increase from " +
                                  shown(pattern.twoTheta.back()));
        }
        pattern.twoTheta.push_back(angle);
        pattern.counts.push_back(count);
        if (sigma) {
            const double s = sigma->get_value(i);
            if (!std::isfinite(s) || !(s > 0)) {
                throw PowderFileFault(where + "the standard uncertainty is not a finite number above 0");
            }
            // Either every point gets a sigma or none does, so that pattern.sigma is empty or as
            // long as pattern.counts.
            pattern.sigma.push_back(s);
        }
    }
    pattern.radiation = statedWavelengths(set->meta, block.meta);
    return pattern;
}

}  // namespace kerv
