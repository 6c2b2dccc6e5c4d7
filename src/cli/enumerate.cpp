#include "cli/enumerate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "cli/cli.h"
#include "cli/run.h"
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
        value = std::min(value * 10 + (c - '0'), 1000);
    }
    return value;
}

// LAYERS, N or A-B, into the request; the problem otherwise.
std::optional<std::string> parseLayers(std::string_view text, EnumerationRequest& request) {
    const std::size_t dash = text.find('-');
    const int first = layerCount(text.substr(0, dash));
    const int last = dash == std::string_view::npos ? first : layerCount(text.substr(dash + 1));
    const std::string quoted = "LAYERS " + quotedArgument(text);
    if (first < 0 || last < 0) return quoted + " is neither a number of layers N nor a range A-B";
    if (first < 1 || first > maxLayers || last < 1 || last > maxLayers) {
        return quoted + ": a polytype has 1 to 99 layers";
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

EnumerationCommandLine misuse(std::string problem) {
    EnumerationCommandLine line;
    line.action = EnumerationCommandLine::Action::Misuse;
    line.misuse = std::move(problem);
    return line;
}

// Gathers whole records and hands them on in chunks, so that a reader sees
// records whole: when a chunk is large, or when output has waited a while
// (a listing whose filters let few polytypes through shows them soon).
class RecordWriter {
public:
    explicit RecordWriter(std::ostream& out) : out_(out) { chunk_.reserve(chunkSize + 1024); }

    std::string& chunk() { return chunk_; }

    // A record has ended, or a polytype has been passed over: writes the
    // chunk if it is time. False when `out` has failed.
    bool recordEnded() {
        if (chunk_.size() >= chunkSize) return flush();
        if (chunk_.empty()) return static_cast<bool>(out_);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastWritten_ >= maxDelay) return flush();
        return static_cast<bool>(out_);
    }

    bool flush() {
        out_.write(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
        out_.flush();
        chunk_.clear();
        lastWritten_ = std::chrono::steady_clock::now();
        return static_cast<bool>(out_);
    }

private:
    static constexpr std::size_t chunkSize = 32 * 1024;
    static constexpr auto maxDelay = 200ms;

    std::ostream& out_;
    std::string chunk_;
    std::chrono::steady_clock::time_point lastWritten_ = std::chrono::steady_clock::now();
};

void appendSymbols(std::string& text, std::span<const int> rtw) {
    for (std::size_t k = 0; k < rtw.size(); ++k) {
        if (k != 0) text += ' ';
        text += static_cast<char>('0' + rtw[k]);
    }
}

// "4 layers: 0 1 2 3", then N and the symbols: a record of KERV.IN.
void appendRecord(std::string& text, std::span<const int> rtw) {
    const std::string layers = std::to_string(rtw.size());
    text += layers;
    text += rtw.size() == 1 ? " layer: " : " layers: ";
    appendSymbols(text, rtw);
    text += '\n';
    text += layers;
    text += '\n';
    appendSymbols(text, rtw);
    text += '\n';
}

// Appends the record of the polytype if it meets the filters; whether it did.
bool appendIfListed(const EnumerationRequest& request, std::span<const int> rtw, std::string& text) {
    if (!request.needsAnalysis()) {
        appendRecord(text, rtw);
        return true;
    }
    const Analysis a = analyse(rtw, {.pid = false});
    if (!request.filters.keep(a)) return false;
    if (request.format == EnumerationRequest::Format::Json) {
        text += listedPolytypeJson(a, isMdo(rtw), enantiomorphOf(rtw), request.idealStructure);
        text += '\n';
    } else {
        appendRecord(text, rtw);
    }
    return true;
}

bool listPolytypes(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    RecordWriter writer(out);
    std::uint64_t written = 0;
    bool ok = true;
    const EnumerationOptions options = request.filters.listingOptions();
    for (int layers = request.firstLayers; layers <= request.lastLayers && ok; ++layers) {
        if (progress) progress->update(layers, written);
        forEachPolytype(layers, options, [&](std::span<const int> rtw) {
            if (appendIfListed(request, rtw, writer.chunk())) ++written;
            if (progress) progress->update(layers, written);
            return ok = writer.recordEnded();
        });
    }
    return ok && writer.flush();
}

void writeCountLine(std::ostream& out, int layers, const std::string& nonCongruent, const std::string& nonEquivalent) {
    out << layers << '\t' << nonCongruent << '\t' << nonEquivalent << '\n';
}

// The counts by the formula, or, with filters, by listing: non_congruent is
// what the listing without --merge-enantiomorphs writes, non_equivalent what
// it writes with it.
bool countPolytypes(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    out << "layers\tnon_congruent\tnon_equivalent\n";
    std::uint64_t counted = 0;
    for (int layers = request.firstLayers; layers <= request.lastLayers && out; ++layers) {
        if (progress) progress->update(layers, counted);
        if (request.countsEverything()) {
            const Counts counts = count(layers);
            writeCountLine(out, layers, counts.nonCongruent.get_str(), counts.nonEquivalent.get_str());
        } else {
            std::uint64_t nonCongruent = 0;
            std::uint64_t nonEquivalent = 0;
            forEachPolytype(layers, {.onlyMdo = request.filters.onlyMdo}, [&](std::span<const int> rtw) {
                if (!request.needsAnalysis() || request.filters.keep(analyse(rtw, {.pid = false}))) {
                    ++nonCongruent;
                    ++counted;
                    // The merged listing keeps the smaller of a mirror-image pair.
                    const auto mirror = enantiomorphOf(rtw);
                    if (!mirror ||
                        std::lexicographical_compare(rtw.begin(), rtw.end(), mirror->begin(), mirror->end())) {
                        ++nonEquivalent;
                    }
                }
                if (progress) progress->update(layers, counted);
                return true;
            });
            writeCountLine(out, layers, std::to_string(nonCongruent), std::to_string(nonEquivalent));
        }
        out.flush();
    }
    return static_cast<bool>(out);
}

// Standard output without a buffer of its own (the listing hands it whole
// chunks), keeping the error of a failed write.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {}
    int error() const { return error_; }

protected:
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
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int descriptor_;
    int error_ = 0;
};

}  // namespace

EnumerationCommandLine parseEnumerationCommandLine(std::span<const char* const> args) {
    EnumerationCommandLine line;
    EnumerationRequest& request = line.request;
    std::optional<std::string> layers;
    bool optionsEnded = false;
    bool json = false;
    bool count = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // "-5" is a (bad) LAYERS rather than an option.
        const bool option = arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9');
        if (optionsEnded || !option) {
            if (layers) return misuse("one LAYERS only, not also " + quotedArgument(arg));
            layers = std::string(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            line.action = EnumerationCommandLine::Action::Help;
            return line;
        } else if (name == "--space-group" || name == "--class" || name == "--subfamily" ||
                   name == "--ideal-space-group") {
            const std::optional<std::string_view> found = optionValue(args, i);
            if (!found) return misuse("option '" + std::string(name) + "' needs a value");
            const std::string_view value = *found;
            if (auto problem = applyValueOption(name, value, request)) return misuse(std::move(*problem));
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--ideal-structure") {
            request.idealStructure = true;
        } else if (arg == "--count") {
            count = true;
        } else if (arg == "--mdo") {
            request.filters.onlyMdo = true;
        } else if (arg == "--merge-enantiomorphs") {
            request.filters.mergeEnantiomorphs = true;
        } else {
            return misuse("unknown option " + quotedArgument(arg));
        }
    }
    if (json && count) return misuse("--json and --count cannot be combined");
    if (request.idealStructure && !json) return misuse("option '--ideal-structure' needs --json");
    if (!layers) return misuse("missing LAYERS, a number of layers N or a range A-B");
    if (auto problem = parseLayers(*layers, request)) return misuse(std::move(*problem));
    request.format = json    ? EnumerationRequest::Format::Json
                     : count ? EnumerationRequest::Format::Count
                             : EnumerationRequest::Format::Records;
    return line;
}

std::string enumerationUsageText() {
    return "Usage: kerv enumerate [OPTIONS] LAYERS\n"
           "Writes every distinct mica polytype of N layers to standard output, in order of\n"
           "N and then of the canonical RTW sequence (the smallest among its cyclic shifts\n"
           "and reversals), as KERV.IN records: 'kerv enumerate 6 | kerv - -' reports them.\n"
           "LAYERS is N or a range A-B, with 1 <= A <= B <= 99.\n"
           "\n"
           "Output:\n"
           "  --json                 JSON Lines instead: layers, rtw, space_group (classic),\n"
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
           "  -h, --help             show this help and exit\n"
           "  --                     end of options\n"
           "\n"
           "Exit status: 0 done, 2 misuse or standard output cannot be written.\n";
}

TerminalProgress::TerminalProgress(std::ostream& terminal, std::string_view verb,
                                   std::chrono::steady_clock::duration interval)
    : terminal_(terminal), verb_(verb), interval_(interval), lastDrawn_(std::chrono::steady_clock::now()) {}

void TerminalProgress::update(int layers, std::uint64_t polytypes) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn_ < interval_) return;
    lastDrawn_ = now;
    drawn_ = true;
    // Back to the start of the line, the text, and the rest of the line cleared.
    terminal_ << "\rkerv enumerate: N = " << layers << ", " << polytypes << " polytypes " << verb_ << "\033[K"
              << std::flush;
}

void TerminalProgress::finish() {
    if (drawn_) terminal_ << "\r\033[K" << std::flush;
    drawn_ = false;
}

bool enumerate(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress) {
    const bool done = request.format == EnumerationRequest::Format::Count ? countPolytypes(request, out, progress)
                                                                          : listPolytypes(request, out, progress);
    if (progress) progress->finish();
    return done;
}

int enumerationCommand(std::span<const char* const> args) {
    const EnumerationCommandLine line = parseEnumerationCommandLine(args);
    switch (line.action) {
        case EnumerationCommandLine::Action::Help:
            return writeStandardOutput(enumerationUsageText(), std::cerr);
        case EnumerationCommandLine::Action::Misuse:
            std::cerr << "kerv: " << line.misuse << '\n' << enumerationUsageText();
            return EXIT_FILE_FAULT;
        case EnumerationCommandLine::Action::Run:
            break;
    }
    // A closed pipe and the file size limit show as failed writes (EPIPE,
    // EFBIG) rather than signals; a standard output that the caller closed
    // is a failed write too, not a listing into nothing.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (standardStreamClosed(STDOUT_FILENO)) return standardOutputFailed(EBADF, std::cerr);
    DescriptorBuffer standardOutput(STDOUT_FILENO);
    std::ostream out(&standardOutput);
    std::optional<TerminalProgress> progress;
    if (isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO)) {
        progress.emplace(std::cerr, line.request.format == EnumerationRequest::Format::Count ? "counted" : "written",
                         250ms);
    }
    if (enumerate(line.request, out, progress ? &*progress : nullptr)) return EXIT_OK;
    return standardOutputFailed(standardOutput.error(), std::cerr);  // quietly 0 when the reader has all it wanted
}

}  // namespace kerv
