/*
 * Checks option values while the command line is being read, so that a bad range, term count or
 * wavelength is refused before a fit starts. The functions keep no state and do not call one
 * another. The parsers of the powder ranking and of quantify call them from their option callbacks
 * and turn a thrown Misuse into a misuse result.
 */
#include "cli/powder_fit_options.h"

#include "cli/cli.h"
#include "cli/command_line.h"
#include "files/input_reader.h"

namespace kerv {

std::pair<double, double> angleRangeOption(const std::string& option, const std::string& value) {
    const std::size_t colon = value.find(':');
    const std::string_view text(value);
    const std::optional<double> from = colon == std::string::npos ? std::nullopt : numberOf(text.substr(0, colon));
    const std::optional<double> to = colon == std::string::npos ? std::nullopt : numberOf(text.substr(colon + 1));
    // The first three comparisons are negated so that a NaN, which compares false with everything,
    // is refused too; 20:20 also fails, since TO must lie above FROM.
    if (!from || !to || !(*from >= 0) || !(*to > *from) || !(*to < 180)) {
        throw Misuse(option + " " + kerv::quoted(value) + ": FROM:TO in degrees, 0 <= FROM < TO < 180");
    }
    return {*from, *to};
}

std::pair<int, bool> backgroundOption(const std::string& value) {
    const std::string problem = "--background " + kerv::quoted(value) +
                                ": chebyshev:N (1 to 40 terms) or chebyshev:N:flat (without the low-angle rise)";
    if (!value.starts_with("chebyshev:")) throw Misuse(problem);
    // For chebyshev:12:flat, dropping the 10 characters of the prefix leaves 12:flat, dropping the
    // 5 of the suffix leaves 12, and the result is {12, false}.
    std::string_view rest = std::string_view(value).substr(10);
    bool rise = true;
    if (rest.ends_with(":flat")) {
        rise = false;
        rest.remove_suffix(5);
    }
    const std::optional<long long> terms = integerOf(rest);
    if (!terms || *terms < 1 || *terms > 40) throw Misuse(problem);
    return {static_cast<int>(*terms), rise};
}

std::optional<PowderWeighting> weightsOption(const std::string& value) {
    if (value == "sigma") return PowderWeighting::Sigma;
    if (value == "counts") return PowderWeighting::Counts;
    if (value == "uniform") return PowderWeighting::Uniform;
    if (value == "auto") return std::nullopt;
    throw Misuse("--weights " + kerv::quoted(value) + ": auto, sigma, counts or uniform");
}

PowderRadiation radiationOption(const std::string& value) {
    // Tube names are tried first; only other text is read as a number.
    if (const std::optional<PowderRadiation> tube = tubeRadiation(value)) return *tube;
    const std::optional<double> wavelength = numberOf(value);
    if (!wavelength || !(*wavelength > 0.01) || *wavelength > 10) {
        throw Misuse("--radiation " + kerv::quoted(value) + ": " + tubeNames() + " (the Kα doublet) or one wavelength in Å");
    }
    return PowderRadiation::single(*wavelength);
}

}  // namespace kerv
