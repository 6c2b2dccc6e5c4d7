/*
 * Turns a written thickness, three grid numbers and a chain into checked values, and works out the
 * intensity along each requested row. The readers of single values throw with words meant for the
 * user; readStackingRule and workOutRows turn such faults into a message and an exit status.
 * workOutRows settles the layer first, then the chain, so no row is computed until both are had.
 */
#include "run/rows.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "files/stacking_text.h"
#include "kerv/stacking_chain.h"
#include "run/named_layer.h"
#include "run/run.h"

namespace kerv {

namespace {

std::string rowText(ReciprocalRow row) { return std::to_string(row.h) + " " + std::to_string(row.k); }

}  // namespace

CrystalThickness thicknessNamed(const std::string& text) {
    if (text == "inf") return CrystalThickness::infinite();
    // from_chars stops at the first character it cannot use and accepts "inf" and "nan", so the
    // end and the finiteness are both checked: "40x" and "nan" give nothing.
    const auto number = [](std::string_view t) -> std::optional<double> {
        double value = 0;
        const auto [end, problem] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (problem != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    };
    if (text.rfind("lognormal:", 0) == 0) {
        const std::size_t colon = text.find(':', 10);
        // The prefix is 10 characters long, so in "lognormal:40:0.5" the mean starts at 10 and the
        // next colon is at 12. A third colon ends up in the sigma text and makes it unreadable.
        const auto mean = colon == std::string::npos ? std::nullopt : number(std::string_view(text).substr(10, colon - 10));
        const auto sigma = colon == std::string::npos ? std::nullopt : number(std::string_view(text).substr(colon + 1));
        if (!mean || !sigma) throw std::invalid_argument("lognormal:MEAN:SIGMA, e.g. lognormal:40:0.5");
        return CrystalThickness::lognormal(*mean, *sigma);
    }
    const auto layers = number(text);
    // The digits-only test refuses spellings that are whole numbers by value, such as "40.0" or
    // "4e1".
    if (!layers || *layers != std::floor(*layers) || text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("a number of layers, inf, or lognormal:MEAN:SIGMA");
    }
    if (*layers < 1 || *layers > CrystalThickness::mostLayers) {
        throw std::invalid_argument("1 to " + std::to_string(CrystalThickness::mostLayers) + " layers");
    }
    return CrystalThickness::layers(static_cast<int>(*layers));
}

ZetaGrid gridFrom(double first, double last, double step) {
    // The comparisons are negated so that a NaN fails them too; an infinite step would pass them
    // and needs its own test.
    if (!(step > 0) || !(last >= first) || std::abs(first) > 1000 || std::abs(last) > 1000 || !std::isfinite(step)) {
        throw std::invalid_argument("FIRST up to LAST, within ±1000, and a STEP above 0");
    }
    // Rounded, since the division may land just below a whole number and a bare cast would then
    // lose a point: -5 to 5 by 0.005 is 2000 intervals, hence 2001 points. The limit is tested
    // while the value is still a double, before a huge quotient could overflow the cast.
    const double intervals = std::nearbyint((last - first) / step);
    if (intervals + 1 > 1e6) throw std::invalid_argument("more than 1000000 points");
    return {first, step, static_cast<std::size_t>(intervals) + 1};
}

StackingRule ruleNamed(const std::string& chain, std::vector<std::string>& warnings) {
    // The written forms are tried first, so a file whose name reads as a chain is not opened.
    if (std::optional<StackingRule> rule = chainOfText(chain)) return *rule;
    std::error_code ec;
    std::ifstream in;
    const bool directory = std::filesystem::is_directory(chain, ec);
    if (!directory) in.open(chain, std::ios::binary);
    if (!in) {
        throw std::invalid_argument("neither a chain (" + chainForms() + ") nor a file that can be read: " +
                                    (directory ? "a directory" : std::strerror(errno)));
    }
    return readChainFile(in, chain, warnings);
}

int readStackingRule(const std::string& chain, StackingRule& rule, std::ostream& err) {
    try {
        std::vector<std::string> warnings;
        // Assigned only when ruleNamed returns, so after a fault the caller's rule is unchanged.
        rule = ruleNamed(chain, warnings);
        for (const std::string& warning : warnings) err << "kerv: " << warning << '\n';
    } catch (const std::invalid_argument& e) {
        err << "kerv: --chain " << quotedArgument(chain) << ": " << e.what() << '\n';
        return EXIT_FILE_FAULT;  // a misuse of the command line, or a file that cannot be read
    } catch (const InputError& e) {
        err << "kerv: " << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    } catch (const InputReadError& e) {
        err << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    return EXIT_OK;
}

int workOutRows(const RowsRequest& request, RowProfiles& result, std::ostream& err) {
    const std::optional<LayerModel> named = layerNamed(request.layer, err);
    if (!named) return EXIT_FILE_FAULT;
    const LayerModel& layer = *named;
    StackingRule rule;
    if (const int status = readStackingRule(request.chain, rule, err); status != EXIT_OK) return status;
    const StackingChain chain(rule);
    result.layerName = layer.name;
    result.chain = request.chain;
    result.states = chain.states().size();
    result.reichweite = rule.reichweite;
    result.rows = request.rows;
    result.thickness = request.thicknessText;
    result.infinite = request.thickness.isInfinite();
    result.averaging = request.averaging;
    result.grid = request.grid;
    for (const ReciprocalRow row : request.rows) {
        try {
            const LayerRow along(layer, request.radiation, row, request.grid, request.stagger);
            // Appended in the order of result.rows, so the two match by index only if intensities
            // came in empty. A row that faults ends the run with the profiles before it already in
            // place, which makes the returned status the sign of a complete result.
            result.intensities.push_back(rowIntensity(chain, along, request.thickness, {request.averaging}));
        } catch (const std::invalid_argument& e) {
            err << "kerv: row " << rowText(row) << ": " << e.what() << '\n';
            return EXIT_INPUT_FAULT;
        } catch (const std::domain_error& e) {
            err << "kerv: row " << rowText(row) << ": " << e.what() << " (--thickness)\n";
            return EXIT_INPUT_FAULT;
        }
    }
    return EXIT_OK;
}

}  // namespace kerv
