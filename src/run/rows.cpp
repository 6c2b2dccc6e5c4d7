#include "run/rows.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "files/stacking_text.h"
#include "kerv/stacking_chain.h"
#include "run/run.h"

namespace kerv {

namespace {

// The rule of --chain: a written form, or else a chain file. nullopt after
// a message to `err`, the status in `status`.
std::optional<StackingRule> ruleOf(const std::string& chain, std::ostream& err, int& status) {
    try {
        if (std::optional<StackingRule> rule = chainOfText(chain)) return rule;
    } catch (const std::invalid_argument& e) {
        err << "kerv: --chain " << quotedArgument(chain) << ": " << e.what() << '\n';
        status = EXIT_FILE_FAULT;  // a misuse of the command line
        return std::nullopt;
    }
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(chain, ec)) in.open(chain, std::ios::binary);
    if (!in) {
        err << "kerv: --chain " << quotedArgument(chain) << ": neither a chain (" << chainForms()
            << ") nor a file that can be read: " << (std::filesystem::is_directory(chain, ec) ? "a directory" : std::strerror(errno))
            << '\n';
        status = EXIT_FILE_FAULT;
        return std::nullopt;
    }
    try {
        std::vector<std::string> warnings;
        StackingRule rule = readChainFile(in, chain, warnings);
        for (const std::string& warning : warnings) err << "kerv: " << warning << '\n';
        return rule;
    } catch (const InputError& e) {
        err << "kerv: " << e.what() << '\n';
        status = EXIT_INPUT_FAULT;
    } catch (const InputReadError& e) {
        err << "kerv: " << e.what() << '\n';
        status = EXIT_FILE_FAULT;
    }
    return std::nullopt;
}

std::string rowText(ReciprocalRow row) { return std::to_string(row.h) + " " + std::to_string(row.k); }

}  // namespace

int workOutRows(const RowsRequest& request, RowProfiles& result, std::ostream& err) {
    LayerModel layer;
    try {
        NamedLayers named = layerModelsNamed(request.layer);
        layer = std::move(named.models.front());
        for (const std::string& note : named.notes) err << "kerv: " << note << '\n';
    } catch (const std::exception& e) {
        err << "kerv: --layer " << quoted(request.layer) << ": " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    }
    int status = EXIT_OK;
    const std::optional<StackingRule> rule = ruleOf(request.chain, err, status);
    if (!rule) return status;
    const StackingChain chain(*rule);
    result.layerName = layer.name;
    result.chain = request.chain;
    result.states = chain.states().size();
    result.reichweite = rule->reichweite;
    result.rows = request.rows;
    result.thickness = request.thicknessText;
    result.infinite = request.thickness.isInfinite();
    result.averaging = request.averaging;
    result.grid = request.grid;
    for (const ReciprocalRow row : request.rows) {
        try {
            const LayerRow along(layer, request.radiation, row, request.grid);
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
