// `kerv quantify OBSERVED --components LIST [OPTIONS]`: which polytypes a
// measured powder pattern holds and how much of each, by a whole-pattern fit
// with standard uncertainties.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/quantify_run.h"

namespace kerv {

struct QuantifyCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    QuantifyRequest request;
    std::optional<std::string> svg;  // --svg FILE
    bool json = false;               // --json
    std::string misuse;
};

// Parses the arguments after "quantify".
QuantifyCommandLine parseQuantifyCommandLine(std::span<const char* const> args);

std::string quantifyUsageText();

// The whole subcommand: the table or the JSON Lines to standard output, the
// picture to --svg FILE (put in place only when complete); returns the exit
// status.
int quantifyCommand(std::span<const char* const> args, std::string_view version);

}  // namespace kerv
