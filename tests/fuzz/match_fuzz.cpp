// libFuzzer target: kerv match in memory on arbitrary bytes. The first byte
// chooses the model (point layers or a real layer), the table or JSON Lines,
// and whether the bytes after the first NUL are a candidates file; the rest
// is OBSERVED, whose period the fuzzer gives with a line "N n" (ranked up to
// 6 layers, so that a run stays short). Any crash, sanitizer report or hang is
// a finding; a fault must be reported on the error stream, and every JSON line
// must be valid JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/match.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string candidates;
    const bool withCandidates = (choice & 4) != 0;
    if (withCandidates) {
        const std::size_t nul = text.find('\0');
        if (nul != std::string_view::npos) {
            candidates = std::string(text.substr(nul + 1));
            text = text.substr(0, nul);
        }
    }
    // No period beyond 6 layers: the enumeration would take too long.
    for (std::size_t at = text.find('N'); at != std::string_view::npos; at = text.find('N', at + 1)) {
        std::size_t digits = at + 1;
        while (digits < text.size() && (text[digits] == ' ' || text[digits] == '\t' || text[digits] == '+')) ++digits;
        if (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            std::size_t end = digits;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            if (end - digits > 1 || text[digits] > '6') return 0;
        }
    }
    kerv::MatchRequest request;
    request.layer = (choice & 1) ? "dioctahedral" : "points";
    request.json = (choice & 2) != 0;
    request.envelope = (choice & 8) != 0;
    request.top = 1 + (choice >> 4);
    std::istringstream observed{std::string(text)};
    std::istringstream records(candidates);
    std::ostringstream out;
    std::ostringstream err;
    const int status = kerv::match(request, observed, "observed", withCandidates ? &records : nullptr, "candidates",
                                   out, err);
    if (status != 0 && err.str().empty()) __builtin_trap();
    if (request.json) {
        std::istringstream lines(out.str());
        for (std::string line; std::getline(lines, line);) {
            if (!nlohmann::json::accept(line)) __builtin_trap();
        }
    }
    return 0;
}
