// `kerv powder [OPTIONS] --polytype NAME`, `--rtw "SYMBOLS"` or `--chain
// CHAIN ...`: the powder pattern of an ordered polytype built from a real
// mica layer and its sticks, or of stacking chains and their mixtures, and
// the fit of its scale to a measured pattern.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/powder_run.h"

namespace kerv {

struct PowderCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    PowderRequest request;
    std::optional<std::string> output;  // -o FILE: the pattern
    std::optional<std::string> svg;     // --svg FILE
    bool sticks = false;                // --sticks
    bool json = false;                  // --json
    bool components = false;            // --components
    PowderAxis axis = PowderAxis::TwoTheta;  // --axis
    std::string misuse;
};

// Parses the arguments after "powder".
PowderCommandLine parsePowderCommandLine(std::span<const char* const> args);

std::string powderUsageText();

// The whole subcommand: the pattern to -o FILE or standard output, the
// sticks or the JSON to standard output, the picture to --svg FILE (files
// put in place only when complete); returns the exit status.
int powderCommand(std::span<const char* const> args, std::string_view version);

}  // namespace kerv
