/*
 * Reads the arguments of a ranking by powder pattern, runs it and prints the result. The parser
 * fills one command-line value through callbacks, each of which checks its own option; what
 * concerns several options, or one left out, is checked after the whole line has been read. The
 * command then acts on the parsed action: it prints a text, throws the misuse, or runs the ranking
 * and writes it as a table or JSON Lines. The parser only reports, so all output and exit statuses
 * come from the command.
 */
#include "cli/powder_ranking.h"

#include <cerrno>
#include <iostream>
#include <string_view>
#include <tuple>

#include <unistd.h>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/powder_fit_options.h"
#include "cli/standard_streams.h"
#include "files/input_reader.h"
#include "run/run.h"

namespace kerv {

namespace {

// Starts from a fresh line, so nothing parsed before the error survives in the result; only the
// action and the message are meaningful to the caller.
PowderRankingCommandLine misuse(std::string problem) {
    PowderRankingCommandLine line;
    line.action = PowderRankingCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// The upper limit for --layers, also put into the messages of the parser. The usage text spells
// out the 6 by hand, so a change here needs one there.
constexpr int mostLayers = 6;

}  // namespace

// A quick look at the raw words, before any real parsing, that finds the option in both spellings,
// --powder FILE and --powder=FILE. It stops at --, after which words are no longer options, and
// returns false for an empty list.
bool asksForPowderRanking(std::span<const char* const> args) {
    for (const char* arg : args) {
        const std::string_view a(arg);
        if (a == "--") return false;
        if (a == "--powder" || a.starts_with("--powder=")) return true;
    }
    return false;
}

PowderRankingCommandLine parsePowderRankingCommandLine(std::span<const char* const> args) {
    PowderRankingCommandLine line;
    PowderRankingRequest& request = line.request;
    bool layersGiven = false;
    std::vector<std::string> positionals;
    OptionTable options("kerv match");
    options
        .value("--powder", "option '--powder' needs the measured pattern's file name", [&](const std::string& value) {
            // The name already stored serves as the mark that the option was seen, so no separate
            // flag is kept for it.
            if (!request.observed.empty()) throw Misuse("option '--powder' given twice");
            request.observed = value;
        })
        .value("--layers", "option '--layers' needs a value", [&](const std::string& value) {
            const std::optional<long long> n = integerOf(value);
            // The limits are tested on the long long, before the cast to int. With mostLayers at
            // 6, both 0 and 7 are refused.
            if (!n || *n < 1 || *n > mostLayers) {
                throw Misuse("--layers " + kerv::quoted(value) + ": 1 to " + std::to_string(mostLayers) +
                             " layers with --powder");
            }
            request.layers = static_cast<int>(*n);
            // Recorded separately because request.layers holds a number either way and could not
            // tell a given value from an initial one.
            layersGiven = true;
        })
        .value("--layer", "--layer \"\": auto, trioctahedral, dioctahedral or FILE.cif[:i]", [&](const std::string& value) {
            // Refused by name here, with a message that lists what a powder pattern can use; other
            // words are stored as they are and are not checked in this callback.
            if (value == "points") throw Misuse("--layer \"points\": a powder pattern needs a real layer (auto, "
                                                "trioctahedral, dioctahedral or FILE.cif[:i])");
            request.layer = value;
        })
        .value("--mixtures", "option '--mixtures' needs 1 or 2", [&](const std::string& value) {
            const std::optional<long long> k = integerOf(value);
            if (!k || *k < 1 || *k > 2) throw Misuse("--mixtures " + kerv::quoted(value) + ": 1 (polytypes alone) or 2 (and pairs)");
            request.mixtures = static_cast<int>(*k);
        })
        .value("--background", "option '--background' needs chebyshev:N", [&](const std::string& value) {
            std::tie(request.chebyshevTerms, std::ignore) = backgroundOption(value);
        })
        .value("--2theta", "option '--2theta' needs FROM:TO",
               [&](const std::string& value) { request.range = angleRangeOption("--2theta", value); })
        .value("--exclude", "option '--exclude' needs FROM:TO",
               [&](const std::string& value) { request.excluded.push_back(angleRangeOption("--exclude", value)); })
        .value("--weights", "option '--weights' needs sigma, counts or uniform",
               [&](const std::string& value) { request.weighting = weightsOption(value); })
        .value("--radiation", "option '--radiation' needs a tube (" + tubeNames() + ") or a wavelength",
               [&](const std::string& value) {
                   // The flag goes with the value, so that later code can tell a radiation the
                   // user chose from the one the request starts with.
                   request.radiation = radiationOption(value);
                   request.radiationGiven = true;
               })
        .value("--top", "option '--top' needs a value", [&](const std::string& value) {
            const std::optional<long long> n = integerOf(value);
            // Zero is let through because it means all lines; the upper bound keeps the cast to
            // int below from overflowing.
            if (!n || *n < 0 || *n > 1000000) throw Misuse("--top " + kerv::quoted(value) + ": a count, 0 for all");
            line.top = static_cast<int>(*n);
        })
        .flag("--json", [&] { line.json = true; })
        .positionals(positionals);
    // The callbacks hold references to the locals of this function, so the table must be used
    // before it returns. A Misuse from one of them ends the parse and comes back as an ordinary
    // result instead of an exception.
    try {
        switch (options.parse(args)) {
            // Help and version return before the checks below, so asking for help does not require
            // --layers.
            case OptionTable::Outcome::Help: line.action = PowderRankingCommandLine::Action::Help; return line;
            case OptionTable::Outcome::Version: line.action = PowderRankingCommandLine::Action::Version; return line;
            case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (!positionals.empty()) {
        return misuse("unexpected argument " + kerv::quoted(positionals.front()) +
                      "; with --powder the measured pattern is its value");
    }
    // Required, with no default to fall back on: the user has to state how many layers the ranking
    // covers.
    if (!layersGiven) return misuse("--powder needs --layers N, 1 to " + std::to_string(mostLayers));
    return line;
}

std::string powderRankingUsageText() {
    return "Usage: kerv match --powder OBSERVED --layers N [OPTIONS]\n"
           "Ranks every polytype of 1 to N layers (N at most 6; mirror images together)\n"
           "by a whole-pattern fit of a measured powder pattern: each on the same\n"
           "instrument (zero shift, Caglioti profile and March-Dollase, fitted once on\n"
           "the few that fit best), with its scale and a Chebyshev background.\n"
           "\n"
           "Options (a value as --opt VALUE or --opt=VALUE):\n"
           "  --layers N          the most layers of the polytypes ranked, 1 to 6\n"
           "  --layer KIND        auto (the default: both kinds, ranked together),\n"
           "                      dioctahedral, trioctahedral or FILE.cif[:i]\n"
           "  --mixtures K        1 (the default) or 2: also the pairs of the six best\n"
           "  --background B      chebyshev:N (default 12 terms)\n"
           "  --2theta F:T        the range fitted, degrees\n"
           "  --exclude F:T       leave out a range (another phase's line); any number\n"
           "  --weights W         auto, sigma, counts or uniform (as kerv quantify)\n"
           "  --radiation R       " + tubeNames() + " or one wavelength in Å\n"
           "  --top N             the lines shown (default 20, 0 for all)\n"
           "  --json              JSON Lines instead of the table\n"
           "\n"
           "Exit status: 0 ranked; 1 a measured pattern that cannot be used; 2 misuse, or a\n"
           "file that cannot be read.\n";
}

int powderRankingCommand(std::span<const char* const> args) {
    const PowderRankingCommandLine line = parsePowderRankingCommandLine(args);
    switch (line.action) {
        case PowderRankingCommandLine::Action::Help: return writeStandardOutput(powderRankingUsageText(), std::cerr);
        case PowderRankingCommandLine::Action::Version: return writeStandardOutput(versionText(), std::cerr);
        // The parser's message becomes an exception again, now with the command's name, so whoever
        // calls this function has to catch Misuse.
        case PowderRankingCommandLine::Action::Misuse: throw Misuse(line.misuse, "kerv match");
        case PowderRankingCommandLine::Action::Run: break;
    }
    // Tested before the ranking, so that a closed standard output is reported at once and not
    // after all the fits.
    if (standardStreamClosed(STDOUT_FILENO)) return standardOutputFailed(EBADF, std::cerr);
    PowderRanking ranking;
    const int status = runPowderRanking(line.request, ranking, std::cerr);
    // On failure the ranking is not read and nothing goes to standard output; the status is passed
    // on unchanged.
    if (status != EXIT_OK) return status;
    const PowderRankingDescription description{line.request.observed, line.request.layers, line.request.layer,
                                               KERV_VERSION};
    // The --top count is used only for the output: the run above never receives it, so a small
    // count shortens the list without changing what is fitted.
    return writeStandardOutput(line.json ? powderRankingJsonLines(ranking, description, line.top)
                                         : powderRankingTable(ranking, description, line.top),
                               std::cerr);
}

}  // namespace kerv
