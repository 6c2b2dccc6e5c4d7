// The plan of a `kerv match` request (run/match_run.h): OBSERVED read in its
// format, the layers and the shards read, the candidates' file to be read
// as it is ranked; and where the picture goes, found before anything is
// read. Both throw CommandError with the command's message and status.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/match.h"
#include "cli/output_file.h"
#include "run/match_run.h"

namespace kerv {

// `observed` named `observedName`; with --candidates `candidates` named
// `candidatesName`. The warnings and notes of the reading go to `err`
// (unless --quiet), and so does the message of fewer threads than asked.
MatchPlan matchPlanOf(const MatchRequest& request, std::istream& observed, const std::string& observedName,
                      std::istream* candidates, const std::string& candidatesName, std::ostream& err);

// Where --svg's picture goes; no output may replace an input or another
// output (standard output among them when `outIsStandardOutput`).
std::optional<Destination> matchPictureDestination(const MatchRequest& request, bool outIsStandardOutput);

}  // namespace kerv
