// What `kerv match` writes of a MatchResult: a shard file, or the picture
// of --svg and then the summary and the groups as a table or JSON Lines.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/match.h"
#include "cli/output_file.h"
#include "run/match_run.h"

namespace kerv {

// Writes `result` to `out` (the picture to `picture`); returns EXIT_OK.
// Throws CommandError when a file cannot be written, and after writing the
// results when they place no candidate.
int writeMatchResults(const MatchRequest& request, const MatchResult& result, const std::optional<Destination>& picture,
                      const std::string& observedName, std::ostream& out);

}  // namespace kerv
