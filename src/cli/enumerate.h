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

#include "run/listing.h"
#include "cli/progress_line.h"
#include "kerv/analysis.h"

namespace kerv {

struct EnumerationCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    EnumerationRequest request;
    bool quiet = false;                    // -q, --quiet: no warning, no progress
    std::optional<ProgressWhen> progress = {};  // --progress auto|always|never
    std::string misuse;  // what was wrong, for Action::Misuse
};

// Parses the arguments after "enumerate": [OPTIONS] LAYERS, options anywhere
// before "--".
EnumerationCommandLine parseEnumerationCommandLine(std::span<const char* const> args);

// The usage of `kerv enumerate`, for --help and for a misuse.
std::string enumerationUsageText();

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

// The whole subcommand: parses `args` (the arguments after "enumerate"),
// writes to standard output, shows progress on standard error when that is a
// terminal and standard output is not; returns the exit status. A reader
// that stops reading (`| head`) ends the listing quietly, with status 0.
int enumerationCommand(std::span<const char* const> args);

}  // namespace kerv
