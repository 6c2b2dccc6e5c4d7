/*
 * Turns the arguments of kerv match into a checked request, opens its inputs, has the ranking run
 * and sends the results to standard output. The parser gives back a value and throws no Misuse for
 * a bad option; matchCommand turns that value into help, a version, a thrown Misuse or a run. The
 * run itself works on streams alone: it builds a plan, ranks, prints warnings and writes the
 * results into a string. That string is written out last, and the exit status joins the outcome of
 * the ranking with that of the writing.
 */
#include "cli/match.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "cli/match_plan.h"
#include "cli/match_results.h"
#include "cli/powder_ranking.h"
#include "cli/progress_line.h"
#include "cli/standard_streams.h"
#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "report/layer_ranking.h"
#include "run/rows.h"
#include "run/run.h"
#include "run/thread_count.h"

namespace kerv {

namespace {


// A number of layers as the command line gives it: decimal digits only.
std::optional<int> layersOf(std::string_view text) {
    // The length and the digits are tested before std::stoi, which therefore can neither throw nor
    // overflow. Signs and blanks are refused, leading zeros are not: "012" is read as 12. The
    // range itself is left to isLayerCount.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int value = std::stoi(std::string(text));
    return isLayerCount(value) ? std::optional(value) : std::nullopt;
}

// Part K of M as "K/M" (1 <= K <= M <= 1000000), numbered from 0.
std::optional<EnumerationPart> shardOf(std::string_view text) {
    // The text is split at the first slash. A second slash lands in the text of M and fails the
    // digit test there, so "1/2/3" is refused.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto whole = [](std::string_view digits) -> std::optional<std::uint32_t> {
        // Seven digits are enough for 1000000 and keep std::stoul far from overflow; larger values
        // such as 9999999 pass here and are refused by the range test below.
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::stoul(std::string(digits)));
    };
    const auto k = whole(text.substr(0, slash));
    const auto m = whole(text.substr(slash + 1));
    if (!k || !m || *k < 1 || *k > *m || *m > 1000000) return std::nullopt;
    // The command line counts parts from 1, EnumerationPart from 0: "3/8" becomes part 2 of 8, and
    // "1/1" is part 0 of 1, the whole.
    return EnumerationPart{*k - 1, *m};
}

// Carries a problem back as a value, so that the checks after the parse can end with a plain
// return. The request in such a line is left empty and must not be run.
MatchCommandLine misuse(std::string problem) {
    MatchCommandLine line;
    line.action = MatchCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// Progress on a terminal: first drawn when the ranking has taken a second,
// redrawn at most four times a second, erased at the end.
// With several kinds of layer, each is named: "dioctahedral (2 of 2): 45% of
// the polytypes ranked".
class TerminalProgress : public MatchProgress {
public:
    explicit TerminalProgress(std::ostream& terminal)
        : line_(terminal, "match", std::chrono::seconds(1), std::chrono::milliseconds(250)) {}

    void finish() override { line_.finish(); }

    void beginLayer(const std::string& name, std::size_t index, std::size_t kinds) override {
        // The index counts from 0, the label from 1. With one kind of layer the label is emptied,
        // and update then draws the figure alone.
        label_ = kinds > 1 ? name + " (" + std::to_string(index + 1) + " of " + std::to_string(kinds) + "): " : "";
    }

    void update(std::uint64_t ranked, std::uint64_t total) override {
        // Asked before any text is built, so that calls between two drawings cost little.
        if (!line_.due()) return;
        // A total of 0 stands for an unknown number, and the bare count is shown, which also
        // avoids a division by zero. Otherwise the integer division rounds down: 199 of 200 shows
        // 99%, and 100% appears only when all are ranked.
        line_.draw(label_ + (total != 0 ? std::to_string(100 * ranked / total) + "% of the polytypes ranked"
                                        : std::to_string(ranked) + " candidates ranked"));
    }

private:
    ProgressLine line_;
    std::string label_;
};

// Opens a file to read; throws CommandError when it cannot be read.
void openInput(const std::string& path, std::ifstream& file) {
    file.open(path, std::ios::binary);
    std::error_code ec;
    // Opening a directory for reading can succeed, with only the later reads failing, hence the
    // separate test. The overload with an error code does not throw when the path cannot be
    // examined; the file then counts as no directory.
    if (file && std::filesystem::is_directory(path, ec)) {
        throw CommandError(EXIT_FILE_FAULT, "cannot read " + path + ": it is a directory");
    }
    // When the open failed, the test above stopped at the stream and made no call to the file
    // system, so errno still holds the reason of the open.
    if (!file) throw CommandError(EXIT_FILE_FAULT, "cannot open " + path + ": " + std::strerror(errno));
}

}  // namespace

// Works in two passes. The handlers check each value by itself and fill the request; rules that
// join several options wait until the parse is over, since options may come in any order. A Misuse
// thrown by a handler is caught here and becomes the returned line, so callers must look at the
// action before they use the request.
MatchCommandLine parseMatchCommandLine(std::span<const char* const> args) {
    MatchCommandLine line;
    MatchRequest& request = line.request;
    std::vector<std::string> paths;
    bool merging = false;
    // The options, in the order of the help.
    OptionTable options("kerv match");
    // The handlers capture the request, `merging` and `paths` by reference, so the table must not
    // outlive this call. Handlers that test for an earlier value refuse a repeated option; the
    // others overwrite the field each time they are called.
    options
        .value("--layers", "option '--layers' needs a value",
               [&](const std::string& value) {
                   if (request.layers) throw Misuse("option '--layers' given twice");
                   request.layers = layersOf(value);
                   // layersOf gives nothing both for text that is no number and for a number out
                   // of range, so one message that states the range covers both.
                   if (!request.layers) throw Misuse("--layers " + quotedArgument(value) + ": " + layerCountRange);
               })
        .value("--layer", "option '--layer' needs a value: auto, trioctahedral, dioctahedral, points or FILE.cif[:i]",
               [&](const std::string& value) { request.layer = value; })
        .value("--radiation", "option '--radiation' needs a value",
               [&](const std::string& value) {
                   if (value == "xray" || value == "x-ray") {
                       request.radiation = Radiation::XRay;
                   } else if (value == "electron") {
                       request.radiation = Radiation::Electron;
                   } else {
                       throw Misuse("--radiation " + quotedArgument(value) + ": xray or electron");
                   }
               })
        .value("--stagger", "option '--stagger' needs a value",
               [&](const std::string& value) {
                   if (value != "fit" && value != "own") throw Misuse("--stagger " + quotedArgument(value) + ": fit or own");
                   request.fitStagger = value == "fit";
               })
        .value("--relation", "option '--relation' needs a value",
               [&](const std::string& value) {
                   const std::optional<RelationChoice> relation = relationNamed(value);
                   if (!relation) throw Misuse("--relation " + quotedArgument(value) + ": rotation, reflection or fit");
                   request.relation = relation;
               })
        .value("--tolerance", "option '--tolerance' needs a value",
               [&](const std::string& value) {
                   const std::optional<double> tolerance = numberOf(value);
                   // Both bounds are excluded. The comparisons are written in the negative so that
                   // a NaN, for which each comparison is false, is refused as well.
                   if (!tolerance || !(*tolerance > 0) || !(*tolerance < 0.5)) {
                       throw Misuse("--tolerance " + quotedArgument(value) + ": a distance in zeta N between 0 and 0.5");
                   }
                   request.tolerance = *tolerance;
               })
        .flag("--envelope", [&] { request.envelope = true; })
        .flag("--twins", [&] { request.twins = true; })
        .value("--mixtures", "option '--mixtures' needs a value",
               [&](const std::string& value) {
                   const auto mixtures = integerOf(value);
                   // At least 2, because a single group makes no pair. The pairs grow as K(K-1)/2,
                   // so the upper limit of 100 stands for 4950 of them. The range is tested before
                   // the cast to int, which therefore cannot change the value.
                   if (!mixtures || *mixtures < 2 || *mixtures > 100) {
                       throw Misuse("--mixtures " + quotedArgument(value) + ": the pairs of the best K groups, K 2 to 100");
                   }
                   request.mixtures = static_cast<int>(*mixtures);
               })
        .flag("--disorder", [&] { request.disorder = true; })
        .value("--faults", "option '--faults' needs a value",
               [&](const std::string& value) {
                   if (value != "120" && value != "60") {
                       throw Misuse("--faults " + quotedArgument(value) +
                                    ": 120 (faults turn by 0 or \u00b1120 degrees) or 60 (by any multiple of 60)");
                   }
                   request.faults = value == "60" ? FaultKinds::Sixths : FaultKinds::Thirds;
               })
        .value("--thickness", "option '--thickness' needs a value",
               [&](const std::string& value) {
                   // Called for its check alone: the result is dropped and the request keeps the
                   // text. Its std::invalid_argument supplies the reason in the message.
                   try {
                       thicknessNamed(value);
                   } catch (const std::invalid_argument& e) {
                       throw Misuse("--thickness " + quotedArgument(value) + ": " + e.what());
                   }
                   request.thickness = value;
               })
        .flag("--l-units", [&] { request.lUnits = true; })
        .value("--format", "option '--format' needs a value",
               [&](const std::string& value) {
                   if (request.format) throw Misuse("option '--format' given twice");
                   request.format = formatNamed(value);
                   if (!request.format) throw Misuse("--format " + quotedArgument(value) + ": " + formatNames);
               })
        .values("--cell", 6,
                [&](const std::vector<std::string>& values) {
                    if (request.cell) throw Misuse("option '--cell' given twice");
                    std::array<double, 6> numbers{};
                    // Fewer than six values may arrive, so the index is tested before each access.
                    // The index of the first failure is also the count of good numbers: "5.2 9.0
                    // x" reports 2 found before x, while three good numbers and no more report 3
                    // found and name no text.
                    for (std::size_t j = 0; j < numbers.size(); ++j) {
                        const std::optional<double> number = j < values.size() ? numberOf(values[j]) : std::nullopt;
                        if (!number) {
                            std::string problem = "--cell needs six numbers, a b c alpha beta gamma; found " + std::to_string(j);
                            if (j < values.size()) problem += " before " + kerv::quoted(values[j]);
                            throw Misuse(problem);
                        }
                        numbers[j] = *number;
                    }
                    // The request gets its cell only after all six numbers were read, in the order
                    // a, b, c, alpha, beta, gamma.
                    request.cell = CrystalCell{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
                })
        .value("--cell-from", "option '--cell-from' needs a file name",
               [&](const std::string& value) {
                   if (request.cellFrom) throw Misuse("option '--cell-from' given twice");
                   request.cellFrom = value;
               })
        .value("--svg", "option '--svg' needs a file name; the picture does not go to standard output",
               [&](const std::string& value) {
                   if (request.svg) throw Misuse("option '--svg' given twice");
                   if (value == STANDARD_STREAM) {
                       throw Misuse("option '--svg' needs a file name; the picture does not go to standard output");
                   }
                   request.svg = value;
               })
        .value("--candidates", "option '--candidates' needs a file name",
               [&](const std::string& value) {
                   if (request.candidates) throw Misuse("option '--candidates' given twice");
                   request.candidates = value;
               })
        .value("--top", "option '--top' needs a value",
               [&](const std::string& value) {
                   const auto top = integerOf(value);
                   if (!top || *top < 1 || *top > 1000000) {
                       throw Misuse("--top " + quotedArgument(value) + ": the number of groups shown is 1 to 1000000");
                   }
                   request.top = static_cast<int>(*top);
               })
        .flag("--json", [&] { request.json = true; })
        .flag("-q,--quiet", [&] { request.quiet = true; })
        .value("--progress", "option '--progress' needs a value",
               [&](const std::string& value) {
                   if (request.progress) throw Misuse("option '--progress' given twice");
                   request.progress = progressWhenNamed(value);
                   if (!request.progress) throw Misuse("--progress " + quotedArgument(value) + ": " + progressWhenWords);
               })
        .value("--threads", "option '--threads' needs a value", [&](const std::string& value) {
            request.threads = threadCountOf(value);
            if (!request.threads) throw Misuse("--threads " + quotedArgument(value) + ": " + threadCountRange);
        })
        .value("--shard", "option '--shard' needs a value, K/M",
               [&](const std::string& value) {
                   if (request.shard) throw Misuse("option '--shard' given twice");
                   request.shard = shardOf(value);
                   if (!request.shard) {
                       throw Misuse("--shard " + quotedArgument(value) +
                                    ": part K of M as K/M, whole numbers with 1 <= K <= M <= 1000000");
                   }
               })
        .flag("--exact-groups", [&] { request.exactGroups = true; })
        .flag("--merge", [&] { merging = true; })
        .alike("--layer", "layer", "--layers",
               [](const std::string& value) {
                   // Holds for a value that reads as a count of layers and names no existing file.
                   // A CIF that happens to be called by a bare number is thus not taken for a
                   // count. With the error code, a failed look at the file system does not throw.
                   std::error_code ec;
                   return layersOf(value) && !std::filesystem::exists(value, ec);
               })
        .positionals(paths);
    try {
        switch (options.parse(args)) {
        // Help and version return before the checks below, so they need no OBSERVED.
        case OptionTable::Outcome::Help: line.action = MatchCommandLine::Action::Help; return line;
        case OptionTable::Outcome::Version: line.action = MatchCommandLine::Action::Version; return line;
        case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    if (merging) {
        // One shard file is enough. The first path is OBSERVED and the others are the shards: "obs
        // p1 p2" merges p1 and p2. The shards must be copied before the list is cut to one path,
        // and without the cut the test for a single OBSERVED below would refuse them.
        if (paths.size() < 2) return misuse("--merge needs OBSERVED and then the shard files");
        request.merge.assign(paths.begin() + 1, paths.end());
        paths.resize(1);
        if (request.shard) return misuse("--shard ranks a part and --merge puts parts together; give one of them");
        if (request.candidates) return misuse("--merge puts together the parts of every polytype; not with --candidates");
        if (request.exactGroups) return misuse("--exact-groups is for --shard; the merge counts exactly when the shards did");
        for (const std::string& shard : request.merge) {
            // Only the shard files are tested here; OBSERVED may still be standard input in a
            // merge.
            if (shard == STANDARD_STREAM) return misuse("--merge reads shard files, not standard input");
        }
    }
    // A merge with --exact-groups has already returned with its own message, so this one is for an
    // ordinary ranking.
    if (request.exactGroups && !request.shard) return misuse("--exact-groups is for --shard");
    if (request.shard) {
        // Names the first refused option in this order, even when several were given; null means
        // that none was.
        const char* refused = request.candidates ? "--candidates"
                              : request.svg      ? "--svg"
                              : request.json     ? "--json"
                                                 : nullptr;
        if (refused) {
            return misuse(std::string("--shard writes the ranking of a part as a shard file; not with ") + refused +
                          " (give it to --merge)");
        }
    }
    if (paths.size() > 1) return misuse("one OBSERVED file only, not also " + quotedArgument(paths[1]));
    const std::optional<std::string> observed = paths.empty() ? std::nullopt : std::optional(paths[0]);
    if (!observed) return misuse("missing OBSERVED, the file of measured intensities");
    // Both would read the one std::cin, and whichever came first would take the other's data. An
    // unset --candidates compares unequal to the string, so it passes.
    if (*observed == STANDARD_STREAM && request.candidates == std::string(STANDARD_STREAM)) {
        return misuse("OBSERVED and --candidates cannot both be standard input");
    }
    if (request.cell && request.cellFrom) return misuse("--cell and --cell-from both give the cell; give one of them");
    // Applies only when the format was named on the command line: an unset format compares unequal
    // and passes here, even together with a cell.
    if (request.format == ReflectionFormat::Kerv && (request.cell || request.cellFrom)) {
        return misuse(cellForOwnFormat(ObservationOptionWords{}));
    }
    if (request.svg && request.layer == "points") {
        return misuse("--svg draws the fit of a real layer; --layer points has none");
    }
    if (request.relation && request.layer == "points") {
        return misuse("--relation says how a real layer reaches its orientations; --layer points has none");
    }
    if ((request.twins || request.mixtures) && request.layer == "points") {
        // When both options are given, the message names --twins.
        return misuse(std::string(request.twins ? "--twins" : "--mixtures") +
                      " fits the structure factor of a real layer; --layer points has none");
    }
    if (request.envelope && request.layer == "points") {
        return misuse("--envelope fits the rows of a real layer; --layer points has none");
    }
    if (request.disorder && request.layer == "points") {
        return misuse("--disorder fits the structure factor of a real layer; --layer points has none");
    }
    // The field is unset unless --faults was given, so even an explicit 120 is refused without
    // --disorder.
    if (request.faults && !request.disorder) return misuse("--faults says which faults --disorder fits; give --disorder too");
    if (request.thickness && !request.disorder) {
        return misuse("--thickness says how thick the crystals of --disorder are; give --disorder too");
    }
    request.observed = *observed;
    return line;
}


// Reads and writes only through the streams it is handed, apart from files that the request names.
// A CommandError ends here as a message on `err` and its status; any other exception goes on to
// the caller.
int match(const MatchRequest& request, std::istream& observed, const std::string& observedName,
          std::istream* candidates, const std::string& candidatesName, std::ostream& out, std::ostream& err,
          MatchProgress* progress, bool outIsStandardOutput) {
    try {
        // Settled before the observations are read and the ranking starts, so a destination that
        // is refused costs no long run.
        const std::optional<Destination> picture = matchPictureDestination(request, outIsStandardOutput);
        MatchPlan plan = matchPlanOf(request, observed, observedName, candidates, candidatesName, err);
        if (picture || request.json) {
            // A picture or JSON sets how many groups are fitted: no more than can be pictured and
            // no more than are shown, so --top 1 asks for one at most. The parser keeps `top` at 1
            // or more, so the cast to an unsigned type cannot wrap. Without either output the plan
            // keeps its own number.
            plan.groupsFitted = std::min(static_cast<std::size_t>(maxGroupsPictured), static_cast<std::size_t>(request.top));
        }
        const MatchResult result = runMatch(plan, progress);
        // --quiet holds back the warnings, not the message of a fault below.
        if (!request.quiet) {
            for (const std::string& warning : result.warnings) err << "kerv: warning: " << warning << '\n';
        }
        return writeMatchResults(request, result, picture, observedName, out);
    } catch (const CommandError& e) {
        err << "kerv: " << e.what() << '\n';
        return e.status();
    }
}

int matchCommand(std::span<const char* const> args) {
    // Asked first, on the raw arguments: a powder ranking has its own command, and the parser here
    // never sees its options.
    if (asksForPowderRanking(args)) return powderRankingCommand(args);
    const MatchCommandLine line = parseMatchCommandLine(args);
    switch (line.action) {
        case MatchCommandLine::Action::Help:
            return writeStandardOutput(matchUsageText(), std::cerr);
        case MatchCommandLine::Action::Version:
            return writeStandardOutput(versionText(), std::cerr);
        case MatchCommandLine::Action::Misuse:
            // Thrown again with the command's name, which the parser's plain text does not carry,
            // and left to the caller to report.
            throw Misuse(line.misuse, "kerv match");
        case MatchCommandLine::Action::Run:
            break;
    }
    const MatchRequest& request = line.request;
    const bool observedIsStandard = request.observed == STANDARD_STREAM;
    // A folder on standard input reads as nothing at all: say what it is.
    if (observedIsStandard || request.candidates == std::string(STANDARD_STREAM)) {
        // Standard input has no path to examine, so its descriptor is asked. If fstat fails, the
        // command goes on and leaves any fault to the reading. No call has failed when a directory
        // is found, hence the fixed EISDIR in place of errno.
        struct stat status {};
        if (fstat(STDIN_FILENO, &status) == 0 && S_ISDIR(status.st_mode)) {
            throw CommandError(EXIT_FILE_FAULT, std::string("cannot read standard input: ") + std::strerror(EISDIR));
        }
    }
    std::ifstream observedFile;
    if (!observedIsStandard) openInput(request.observed, observedFile);
    std::ifstream candidatesFile;
    // Stays null without --candidates. Otherwise it points to std::cin or to the stream above,
    // which is declared in this function so that it outlives the call of match.
    std::istream* candidates = nullptr;
    std::string candidatesName;
    if (request.candidates) {
        if (*request.candidates == STANDARD_STREAM) {
            candidates = &std::cin;
            candidatesName = "standard input";
        } else {
            openInput(*request.candidates, candidatesFile);
            candidates = &candidatesFile;
            candidatesName = *request.candidates;
        }
    }
    std::optional<TerminalProgress> terminal;
    // The object exists only when progress is to be shown; otherwise match gets a null pointer. It
    // draws on standard error, apart from the results.
    if (showsProgress(request.progress, request.quiet, isatty(STDERR_FILENO))) terminal.emplace(std::cerr);
    // The results are written in one piece at the end: a reader that closed
    // the pipe ends the command quietly, any other failed write with its
    // reason and status 2.
    std::ostringstream results;
    // The last argument is true although `results` is a string, because that text ends up on
    // standard output.
    const int status = match(request, observedIsStandard ? std::cin : observedFile,
                             observedIsStandard ? "standard input" : request.observed, candidates, candidatesName,
                             results, std::cerr, terminal ? &*terminal : nullptr, true);
    const std::string text = std::move(results).str();
    // A ranking that failed before writing leaves no text, and its status is returned without
    // touching standard output.
    if (text.empty()) return status;
    const int written = writeStandardOutput(text, std::cerr);
    // A failed write outranks the status of the ranking; after a good write, the status of the
    // ranking still counts.
    return written != EXIT_OK ? written : status;
}

}  // namespace kerv

