// The observations of a ranking read from a file: kerv's own format, or a
// reflection file indexed on the crystal's cell (files/reflection_file.h),
// placed in the standard frame through the cell given or the file's, with
// the period in layers from the line "N n", from the cell's height or as
// given. The command `kerv match` and the Python module share it, each
// naming its own options in the messages.
//
//     kerv::ObservationsRequest request;
//     request.layers = 4;
//     const kerv::ObservedData data = kerv::readObservations(request, in, head, "data.hkl");
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "files/reflection_file.h"
#include "run/command_error.h"
#include "kerv/crystal_frame.h"
#include "kerv/matching.h"
#include "report/ranking_report.h"

namespace kerv {

// How the messages name the caller's options; the command line's by default.
struct ObservationOptionWords {
    std::string cell = "--cell";
    std::string cellFrom = "--cell-from";
    std::string giveCell = "--cell a b c alpha beta gamma or --cell-from FILE.cif";
    std::string layers = "--layers";
    std::string giveLayers = "--layers N";
    std::string layer = "--layer";
    std::string observed = "OBSERVED";
    std::string help = "; try 'kerv match --help'";  // after "the period is not known: ..."
};

struct ObservationsRequest {
    std::optional<ReflectionFormat> format;  // detected from the first bytes and the name when not given
    std::optional<CrystalCell> cell;         // the crystal's cell given as numbers
    std::optional<std::string> cellFrom;     // or the CIF to take it from
    std::optional<int> layers;               // N, when given
    bool lUnits = false;                     // the third value of kerv's own format is l, not zeta
    std::string layer = "auto";              // the layers whose spacing turns the cell's height into N
    ObservationOptionWords words;
};

// The observations with the period, ready to rank: l = ζ N.
struct ObservedData {
    ReflectionFormat format = ReflectionFormat::Kerv;
    int layers = 0;
    std::vector<Observation> observations;
    std::optional<MatchSummary::ReflectionsRead> reflections;  // for a file not in kerv's format
    std::optional<MatchSummary::PeriodFromCell> periodFromCell;
    // What the caller should warn of, one sentence each without "warning: ".
    std::vector<std::string> warnings;
};

class ObservationsError : public CommandError {
public:
    enum class Kind {
        Malformed,   // a fault of the file's content, "FILE:LINE: ..." (exit status 1)
        Unreadable,  // a file that cannot be read (2)
        Refused,     // the options do not fit the file: a cell for kerv's format, N not known or not agreed (2)
        Layer,       // the layer whose spacing gives N cannot be read: its message names the file (2)
    };
    // A malformed file is a fault of the input (status 1); the others end
    // the command with status 2.
    ObservationsError(Kind kind, const std::string& message)
        : CommandError(kind == Kind::Malformed ? 1 : 2, message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Why a cell is refused for a file in kerv's own format.
std::string cellForOwnFormat(const ObservationOptionWords& words);

// Reads the observations from `in`, named `name` in messages, of which
// `head` (the first formatSniffBytes, or fewer) has been read already.
// Throws ObservationsError, whose message is the command's without "kerv: ".
ObservedData readObservations(const ObservationsRequest& request, std::istream& in, std::string head,
                              const std::string& name);

}  // namespace kerv
