/*
 * Parses the arguments of the listing command and streams the listing to standard output.
 * parseEnumerationCommandLine fills a request through the callbacks of an OptionTable and turns a
 * misuse into a returned value, which enumerationCommand throws again under the subcommand's name.
 * For a run, enumerationCommand then sets the signals and checks that standard output is open
 * before it warns of a large size, sets up progress and calls enumerate. Output goes through
 * DescriptorBuffer, whose stored errno is passed to standardOutputFailed when enumerate reports
 * failure.
 */
#include "cli/enumerate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "run/run.h"
#include "cli/standard_streams.h"
#include "kerv/enumeration.h"
#include "report/json_lines.h"

namespace kerv {

namespace {

using namespace std::chrono_literals;

// A number written in decimal digits only (values above 999 kept at 1000),
// or -1.
int layerCount(std::string_view text) {
    if (text.empty()) return -1;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        // The cap keeps a long row of digits from overflowing int while staying outside 1 to 99:
        // "12345" runs through 1, 12, 123, 1000 and 1000. The loop still goes on, so a later
        // letter is found.
        value = std::min(value * 10 + (c - '0'), 1000);
    }
    return value;
}

// LAYERS, N or A-B, into the request; the problem otherwise.
std::optional<std::string> parseLayers(std::string_view text, EnumerationRequest& request) {
    // Only the first dash splits: "4-6" gives 4 and 6, while "4-6-8" leaves "6-8" as the second
    // half, which layerCount refuses. Without a dash, substr takes the whole text and last equals
    // first. The request is written only after the checks have passed.
    const std::size_t dash = text.find('-');
    const int first = layerCount(text.substr(0, dash));
    const int last = dash == std::string_view::npos ? first : layerCount(text.substr(dash + 1));
    const std::string quoted = "LAYERS " + quotedArgument(text);
    if (first < 0 || last < 0) return quoted + " is neither a number of layers N nor a range A-B";
    if (!isLayerCount(first) || !isLayerCount(last)) {
        return quoted + ": " + layerCountRange;
    }
    if (first > last) return quoted + ": the range runs backwards; A-B needs A <= B";
    request.firstLayers = first;
    request.lastLayers = last;
    return std::nullopt;
}

// Reads and applies one option with a value; the problem otherwise.
std::optional<std::string> applyValueOption(std::string_view name, std::string_view value,
                                            EnumerationRequest& request) {
    const PolytypeFilters& filters = request.filters;
    // Subfamily is what remains when no name below matches, so another filter option needs a
    // branch here as well as a place in the list of parseEnumerationCommandLine; without the
    // branch it would be stored as a subfamily.
    FilterKind kind = FilterKind::Subfamily;
    bool given = filters.subfamily.has_value();
    if (name == "--space-group") {
        kind = FilterKind::SpaceGroup;
        given = filters.spaceGroup.has_value();
    } else if (name == "--class") {
        kind = FilterKind::Class;
        given = filters.polytypeClass.has_value();
    } else if (name == "--ideal-space-group") {
        kind = FilterKind::IdealSpaceGroup;
        given = filters.idealSpaceGroup.has_value();
    }
    if (given) return "option '" + std::string(name) + "' given twice";
    return setFilter(request.filters, kind, value, name);
}

// Starts from a fresh line, so filters or layers already read do not travel along with the
// problem.
EnumerationCommandLine misuse(std::string problem) {
    EnumerationCommandLine line;
    line.action = EnumerationCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// Standard output without a buffer of its own (the listing hands it whole
// chunks), keeping the error of a failed write.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {}
    int error() const { return error_; }

protected:
    // write may take part of the data, so the loop goes on from where it stopped: of 100 bytes
    // with 60 taken, the next call offers the other 40. EINTR is tried again. Another error is
    // kept, and from then on nothing more is written; the short count returned makes the stream
    // report failure.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size && error_ == 0) {
            const ssize_t n = ::write(descriptor_, data + done, static_cast<std::size_t>(size - done));
            if (n >= 0) {
                done += n;
            } else if (errno != EINTR) {
                error_ = errno;
            }
        }
        return done;
    }
    // The buffer never sets up a put area, so a single put character lands here and goes out as a
    // write of one byte. An eof argument carries no character and counts as success.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int descriptor_;
    int error_ = 0;
};

// Whether `descriptor` is a file or a pipe (or a socket): not a terminal
// and not a device such as /dev/null, where the size matters to no one.
bool writesToFileOrPipe(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

// Before a listing of more than this to a file or a pipe, a warning.
constexpr double largeListingBytes = 10e9;

void warnOfLargeListing(const EnumerationRequest& request, std::ostream& err) {
    const std::optional<ListingSize> size = listingSize(request);
    // No size means that none could be worked out beforehand, and then the listing starts without
    // a warning; a size of exactly the limit does not warn either.
    if (!size || size->bytes <= largeListingBytes) return;
    // In GB, TB or PB; beyond, as a power of ten.
    char bytes[48];
    if (size->bytes < 1e18) {
        // Picks the unit and its divisor together: 2.5e13 bytes is below 1e15, so unit is 1 and
        // the text is "25.0 TB".
        const int unit = size->bytes < 1e12 ? 0 : size->bytes < 1e15 ? 1 : 2;
        std::snprintf(bytes, sizeof bytes, "%.1f %s", size->bytes / (unit == 0 ? 1e9 : unit == 1 ? 1e12 : 1e15),
                      unit == 0 ? "GB" : unit == 1 ? "TB" : "PB");
    } else {
        std::snprintf(bytes, sizeof bytes, "%.1e bytes", size->bytes);
    }
    char polytypes[32];
    // Below 1e15 the count is written out in full, at most 16 characters, and from there in short
    // form such as "1.00e+15", so both fit the buffer.
    std::snprintf(polytypes, sizeof polytypes, size->polytypes < 1e15 ? "%.0f" : "%.2e", size->polytypes);
    err << "kerv: warning: the listing is " << polytypes << " polytypes, " << (size->atLeast ? "more than " : "about ")
        << bytes << " to write; stop it with Ctrl-C, or see --count\n";
}

}  // namespace

EnumerationCommandLine parseEnumerationCommandLine(std::span<const char* const> args) {
    EnumerationCommandLine line;
    EnumerationRequest& request = line.request;
    std::vector<std::string> layers;
    bool json = false;
    bool count = false;
    OptionTable options("kerv enumerate");
    for (const char* name : {"--space-group", "--class", "--subfamily", "--ideal-space-group"}) {
        // name is captured by value, as the loop variable is gone when parse calls the lambda. The
        // Misuse thrown here names plain "kerv", which does not matter: the handler below keeps
        // its text alone.
        options.value(name, "option '" + std::string(name) + "' needs a value", [&request, name](const std::string& value) {
            if (auto problem = applyValueOption(name, value, request)) throw Misuse(*problem);
        });
    }
    options.flag("--json", [&] { json = true; })
        .flag("-q,--quiet", [&] { line.quiet = true; })
        .value("--progress", "option '--progress' needs a value",
               [&](const std::string& value) {
                   // An already filled progress means a second --progress, as a bad word throws
                   // before another value is looked at.
                   if (line.progress) throw Misuse("option '--progress' given twice");
                   line.progress = progressWhenNamed(value);
                   if (!line.progress) throw Misuse("--progress " + quotedArgument(value) + ": " + progressWhenWords);
               })
        .flag("--ideal-structure", [&] { request.idealStructure = true; })
        .flag("--count", [&] { count = true; })
        .flag("--mdo", [&] { request.filters.onlyMdo = true; })
        .flag("--merge-enantiomorphs", [&] { request.filters.mergeEnantiomorphs = true; })
        .positionals(layers);
    // Help and version return before the checks on LAYERS, so both work without it. what() gives
    // the problem without the command's name, which enumerationCommand adds.
    try {
        switch (options.parse(args)) {
        case OptionTable::Outcome::Help: line.action = EnumerationCommandLine::Action::Help; return line;
        case OptionTable::Outcome::Version: line.action = EnumerationCommandLine::Action::Version; return line;
        case OptionTable::Outcome::Run: break;
        }
    } catch (const Misuse& e) {
        return misuse(e.what());
    }
    // Clashing options are refused before a missing LAYERS is, so "--json --count" alone is
    // answered with the clash.
    if (layers.size() > 1) return misuse("one LAYERS only, not also " + quotedArgument(layers[1]));
    if (json && count) return misuse("--json and --count cannot be combined");
    if (request.idealStructure && !json) return misuse("option '--ideal-structure' needs --json");
    if (layers.empty()) return misuse("missing LAYERS, a number of layers N or a range A-B");
    if (auto problem = parseLayers(layers[0], request)) return misuse(std::move(*problem));
    request.format = json    ? EnumerationRequest::Format::Json
                     : count ? EnumerationRequest::Format::Count
                             : EnumerationRequest::Format::Records;
    return line;
}

// The limits are written out by hand here: 10 GB repeats largeListingBytes, and the options repeat
// the table above, so a change there needs one here.
std::string enumerationUsageText() {
    return "Usage: kerv enumerate [OPTIONS] LAYERS\n"
           "Writes every distinct mica polytype of N layers to standard output, in order of\n"
           "N and then of the canonical RTW sequence (the smallest among its cyclic shifts\n"
           "and reversals), as KERV.IN records: 'kerv enumerate 6 | kerv - -' reports them.\n"
           "LAYERS is N or a range A-B, with 1 <= A <= B <= 99.\n"
           "\n"
           "Output (a value as --opt VALUE or --opt=VALUE):\n"
           "  --json                 JSON Lines instead (a flag; the classic run's --json\n"
           "                         takes a FILE): layers, rtw, space_group (classic),\n"
           "                         ideal_space_group, ideal_space_group_number,\n"
           "                         ideal_agrees (the ideal structure's, by spglib),\n"
           "                         class, subfamily, mdo, enantiomorph\n"
           "  --ideal-structure      with --json, also the object ideal_structure of the\n"
           "                         classic run's JSON Lines\n"
           "  --count                a table instead: layers, non_congruent, non_equivalent;\n"
           "                         exact by formula, or with a filter other than\n"
           "                         --merge-enantiomorphs by listing (as slow as it)\n"
           "\n"
           "Filters (all must hold):\n"
           "  --space-group SYMBOL   the classic symbol, e.g. C2/c or 'P3(1)12'\n"
           "  --ideal-space-group SYMBOL|NUMBER\n"
           "                         the space group of the ideal structure (spglib's):\n"
           "                         its number or symbol, e.g. 151 or P3_112\n"
           "  --class CLASS          orthogonal, a or b\n"
           "  --subfamily NAME       A, B or mixed\n"
           "  --mdo                  polytypes of maximum degree of order only\n"
           "  --merge-enantiomorphs  one polytype of each mirror-image pair, the smaller\n"
           "\n"
           "  -q, --quiet            no warning or progress on standard error\n"
           "  --progress WHEN        the progress line: auto (when standard error is a\n"
           "                         terminal and standard output is not; never with\n"
           "                         --quiet), always or never\n"
           "Before a listing of more than 10 GB to a file or a pipe, it warns with the\n"
           "size (known from the counts when no filter but --merge-enantiomorphs is on).\n"
           "\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "  --                     end of options\n"
           "\n"
           "Exit status: 0 done, 2 misuse or standard output cannot be written.\n";
}

TerminalProgress::TerminalProgress(std::ostream& terminal, std::string_view verb,
                                   std::chrono::steady_clock::duration interval)
    : line_(terminal, "enumerate", interval, interval), verb_(verb) {}

// Asks due first, so that calls between two redraws build no text. A line reads like "N = 6, 120
// polytypes written".
void TerminalProgress::update(int layers, std::uint64_t polytypes) {
    if (line_.due()) line_.draw("N = " + std::to_string(layers) + ", " + std::to_string(polytypes) + " polytypes " + verb_);
}

void TerminalProgress::finish() { line_.finish(); }


int enumerationCommand(std::span<const char* const> args) {
    const EnumerationCommandLine line = parseEnumerationCommandLine(args);
    switch (line.action) {
        case EnumerationCommandLine::Action::Help:
            return writeStandardOutput(enumerationUsageText(), std::cerr);
        case EnumerationCommandLine::Action::Version:
            return writeStandardOutput(versionText(), std::cerr);
        case EnumerationCommandLine::Action::Misuse:
            // Thrown with the full command name, so that the hint shown with the problem points to
            // 'kerv enumerate --help'.
            throw Misuse(line.misuse, "kerv enumerate");
        case EnumerationCommandLine::Action::Run:
            break;
    }
    // A closed pipe and the file size limit show as failed writes (EPIPE,
    // EFBIG) rather than signals; a standard output that the caller closed
    // is a failed write too, not a listing into nothing.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (standardStreamClosed(STDOUT_FILENO)) return standardOutputFailed(EBADF, std::cerr);
    // Declared before out, which keeps only a pointer to it, and read again at the end for the
    // errno of the failed write.
    DescriptorBuffer standardOutput(STDOUT_FILENO);
    std::ostream out(&standardOutput);
    if (!line.quiet && writesToFileOrPipe(STDOUT_FILENO)) warnOfLargeListing(line.request, std::cerr);
    std::optional<TerminalProgress> progress;
    // The last argument is the answer for auto: with both streams on a terminal, the redrawn line
    // would run into the listing.
    if (showsProgress(line.progress, line.quiet, isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO))) {
        progress.emplace(std::cerr, line.request.format == EnumerationRequest::Format::Count ? "counted" : "written",
                         250ms);
    }
    if (enumerate(line.request, out, progress ? &*progress : nullptr)) return EXIT_OK;
    return standardOutputFailed(standardOutput.error(), std::cerr);  // quietly 0 when the reader has all it wanted
}

}  // namespace kerv
