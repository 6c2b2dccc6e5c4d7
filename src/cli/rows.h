// `kerv rows [OPTIONS] --chain CHAIN --rows "H K,H K,..."`: the intensity
// per layer along reciprocal rows of a stack of real layers whose stacking
// is a chain of RTW symbols (ordered, faulted or disordered): sharp
// reflections riding on diffuse streaks.
#pragma once

#include <span>
#include <string>

#include "run/rows.h"

namespace kerv {

struct RowsCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    RowsRequest request;
    bool json = false;                  // --json
    std::string output = "-";           // -o FILE
    std::optional<std::string> svg;     // --svg FILE
    std::string misuse;
};

// Parses the arguments after "rows".
RowsCommandLine parseRowsCommandLine(std::span<const char* const> args);

std::string rowsUsageText();

// The whole subcommand; returns the exit status.
int rowsCommand(std::span<const char* const> args);

}  // namespace kerv
