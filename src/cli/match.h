// `kerv match [OPTIONS] OBSERVED`: ranks every polytype of N layers (or the
// records of a file) by how well its stacking factor fits intensities
// measured along reflection rows, and writes the best groups to standard
// output as a table or as JSON Lines.
//
// OBSERVED in kerv's own format: '#' starts a comment; an optional line
// "N n" gives the period in layers; then one reflection per line,
// "h k zeta I [sigma]" (with --l-units the third value is l = ζ N on the
// N-layer cell). OBSERVED may also be a reflection file as a diffractometer
// writes it (SHELX HKLF 4, XDS_ASCII, a reflection CIF, a CSV table; see
// files/reflection_file.h), indexed on the crystal's cell, which places its
// reflections in the standard frame.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "files/observed_file.h"  // readObserved, which the tests call through this header
#include "files/reflection_file.h"
#include "run/match_run.h"
#include "run/ranking_limits.h"
#include "kerv/crystal_frame.h"
#include "kerv/enumeration.h"
#include "kerv/layer.h"
#include "kerv/matching.h"
#include "kerv/stacking_rule.h"

namespace kerv {

struct MatchRequest {
    std::string observed = {};              // path; "-" for standard input
    std::optional<int> layers = {};         // --layers
    bool lUnits = false;                    // --l-units: the third value is l
    std::optional<std::string> candidates = {};  // --candidates FILE: records to rank instead of every polytype
    int top = 10;                           // --top K
    bool json = false;                      // --json
    bool quiet = false;                     // -q, --quiet: no warnings, no notes, no progress
    std::optional<ProgressWhen> progress = {};  // --progress auto|always|never
    std::optional<int> threads = {};        // --threads N; otherwise the CPUs this process may use
    // --layer: "auto" (both kinds of real layer), "trioctahedral",
    // "dioctahedral", "points" (the stacking factor of point layers) or
    // FILE.cif[:i].
    std::string layer = "auto";
    Radiation radiation = Radiation::XRay;  // --radiation xray|electron
    bool fitStagger = true;                 // --stagger fit|own
    // --relation rotation|reflection|fit: how a real layer reaches its
    // orientations; nothing when not given (fit).
    std::optional<RelationChoice> relation = {};
    double tolerance = 0.1;                 // --tolerance X, in zeta N
    bool envelope = false;                  // --envelope
    bool twins = false;                     // --twins
    int mixtures = 0;                       // --mixtures K; 0 without
    bool disorder = false;                  // --disorder
    std::optional<FaultKinds> faults = {};  // --faults 120|60
    std::optional<std::string> thickness = {};  // --thickness M|inf|lognormal:MEAN:SIGMA of --disorder
    // --format: the format of OBSERVED; nothing to tell it from the content
    // and the name (detectFormat).
    std::optional<ReflectionFormat> format = {};
    std::optional<CrystalCell> cell = {};        // --cell a b c alpha beta gamma
    std::optional<std::string> cellFrom = {};    // --cell-from FILE.cif
    // --svg FILE: the picture of the fit of the best groups (real layers only).
    std::optional<std::string> svg = {};
    // --shard K/M: rank only part K of M of the polytypes (index K - 1 here)
    // and write the part's ranking as a shard file to standard output.
    std::optional<EnumerationPart> shard = {};
    bool exactGroups = false;  // --exact-groups: the shard keeps every group's fingerprint
    // --merge: the shard files to put together (after OBSERVED on the
    // command line), instead of ranking.
    std::vector<std::string> merge = {};
};

struct MatchCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    MatchRequest request;
    std::string misuse;  // what was wrong, for Action::Misuse
};

// Parses the arguments after "match": [OPTIONS] OBSERVED, options anywhere
// before "--".
MatchCommandLine parseMatchCommandLine(std::span<const char* const> args);

// The usage of `kerv match`, for --help and for a misuse.
std::string matchUsageText();

// The ranking of a request whose files are open: `observed` named
// `observedName`, and with --candidates `candidates` named `candidatesName`.
// OBSERVED is read line by line; its format is --format, or else detected from its
// content and `observedName`. Writes the summary and the groups to `out`
// (and with --svg the picture to its file), messages to `err` (prefixed
// "kerv: "). `out` goes to standard output when `outIsStandardOutput`,
// which then may not be an input or the picture either. Returns the exit
// status.
int match(const MatchRequest& request, std::istream& observed, const std::string& observedName,
          std::istream* candidates, const std::string& candidatesName, std::ostream& out, std::ostream& err,
          MatchProgress* progress = nullptr, bool outIsStandardOutput = false);

// The whole subcommand: parses `args` (the arguments after "match"), opens
// the files, writes to standard output, shows progress on standard error
// when that is a terminal and the ranking takes long; returns the exit
// status.
int matchCommand(std::span<const char* const> args);

}  // namespace kerv
