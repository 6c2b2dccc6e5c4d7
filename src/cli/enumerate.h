// `kerv enumerate [OPTIONS] LAYERS`: every distinct polytype of N layers,
// written to standard output as KERV.IN records (so that `kerv enumerate 6 |
// kerv - -` reports them all), as JSON Lines, or only counted.
//
// The listing runs in order of N and, within one N, of the canonical
// sequence; it is written record by record as it is found.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "cli/polytype_filters.h"
#include "cli/progress_line.h"
#include "kerv/analysis.h"

namespace kerv {

struct EnumerationRequest {
    enum class Format {
        Records,  // KERV.IN records: a title, N and the symbols
        Json,     // one JSON object per polytype
        Count,    // a table of counts, one line per N
    };

    int firstLayers = 1;  // the range of N, 1 <= first <= last <= 99
    int lastLayers = 1;
    Format format = Format::Records;
    bool idealStructure = false;  // with Json: the space group of the ideal structure too

    PolytypeFilters filters;  // all of which a listed polytype meets

    // Whether a polytype must be analysed to be listed or counted.
    bool needsAnalysis() const { return format == Format::Json || filters.needAnalysis(); }
    // Whether only the formula counts apply: no filter that takes polytypes
    // away (merging is shown as a column of its own).
    bool countsEverything() const { return !filters.onlyMdo && !needsAnalysis(); }
};

struct EnumerationCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    EnumerationRequest request;
    std::string misuse;  // what was wrong, for Action::Misuse
};

// Parses the arguments after "enumerate": [OPTIONS] LAYERS, options anywhere
// before "--".
EnumerationCommandLine parseEnumerationCommandLine(std::span<const char* const> args);

// The usage of `kerv enumerate`, for --help and for a misuse.
std::string enumerationUsageText();

// Told how far a listing has got: the N being listed and how many polytypes
// have been written (or counted) so far, over all N.
class EnumerationProgress {
public:
    virtual ~EnumerationProgress() = default;
    virtual void update(int layers, std::uint64_t polytypes) = 0;
    // The listing has ended, completely or not.
    virtual void finish() = 0;
};

// Progress as one line on a terminal, redrawn in place at most once per
// `interval` (the first time one interval after the start) and erased at the
// end.
class TerminalProgress : public EnumerationProgress {
public:
    TerminalProgress(std::ostream& terminal, std::string_view verb, std::chrono::steady_clock::duration interval);
    void update(int layers, std::uint64_t polytypes) override;
    void finish() override;

private:
    ProgressLine line_;
    std::string verb_;
};

// Writes the listing or the counts of the request to `out`. Stops as soon as
// `out` fails; returns whether everything was written. `progress`, if given,
// is told of every N begun and of every polytype written or counted.
bool enumerate(const EnumerationRequest& request, std::ostream& out, EnumerationProgress* progress = nullptr);

// The whole subcommand: parses `args` (the arguments after "enumerate"),
// writes to standard output, shows progress on standard error when that is a
// terminal and standard output is not; returns the exit status. A reader
// that stops reading (`| head`) ends the listing quietly, with status 0.
int enumerationCommand(std::span<const char* const> args);

}  // namespace kerv
