// `kerv structure [OPTIONS] RTW...` or `kerv structure [OPTIONS] --input
// KERV.IN`: the structure of a polytype built from a real mica layer, as a
// CIF in the standard setting of its space group (or in P1), ready to refine.
// Several records give one CIF of several data blocks.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

struct StructureRequest {
    std::vector<int> rtw = {};                 // the symbols of one polytype, or
    std::optional<std::string> input = {};     // --input KERV.IN: every record ('-' standard input)
    std::string layer = "dioctahedral";        // --layer trioctahedral|dioctahedral|FILE.cif[:i]
    std::optional<InPlane> stagger = {};       // --stagger X Y, fractions of a and b in the layer's own frame
    LayerRelation relation = LayerRelation::Rotation;  // --relation rotation|reflection
    double tolerance = 0.1;                    // --tolerance, Å
    bool p1 = false;                           // --p1
    std::string output = "-";                  // -o FILE
    std::optional<std::string> svg = {};       // --svg FILE: the picture of the stacking (one polytype only)
};

struct StructureCommandLine {
    enum class Action { Run, Help, Version, Misuse };

    Action action = Action::Run;
    StructureRequest request;
    std::string misuse;
};

// Parses the arguments after "structure": [OPTIONS] RTW..., options anywhere
// before "--"; a negative symbol such as -2 is a symbol, not an option.
StructureCommandLine parseStructureCommandLine(std::span<const char* const> args);

std::string structureUsageText();

// The CIF of every polytype of the request: the symbols given, or the records
// of `input` (named `inputName`). Writes the CIF text to `cif`, messages to
// `err` ("kerv: ..."); returns the exit status. Nothing is written to `cif`
// unless every record is built. With `picture` and --svg, the picture of the
// one polytype goes to `picture`; an input of several records is a misuse.
int buildStructures(const StructureRequest& request, std::istream* input, const std::string& inputName,
                    std::string& cif, std::ostream& err, std::string_view version, std::string* picture = nullptr);

// The whole subcommand: parses `args` (the arguments after "structure"),
// reads the input, writes the CIF to standard output or -o FILE and the
// picture to --svg FILE (files put in place only when complete); returns the
// exit status.
int structureCommand(std::span<const char* const> args, std::string_view version);

}  // namespace kerv
