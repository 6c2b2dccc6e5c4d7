// `kerv match --powder OBSERVED --layers N [OPTIONS]`: every polytype of 1 to
// N layers ranked by a whole-pattern fit of a measured powder pattern.
// kerv match hands its arguments here when --powder is among them.
#pragma once

#include <span>
#include <string>

#include "run/powder_ranking.h"

namespace kerv {

struct PowderRankingCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    PowderRankingRequest request;
    int top = 20;  // --top N, 0 for all
    bool json = false;
    std::string misuse;
};

// Whether the arguments of kerv match ask for the ranking by a powder pattern.
bool asksForPowderRanking(std::span<const char* const> args);

// Parses the arguments after "match".
PowderRankingCommandLine parsePowderRankingCommandLine(std::span<const char* const> args);

std::string powderRankingUsageText();

int powderRankingCommand(std::span<const char* const> args);

}  // namespace kerv
