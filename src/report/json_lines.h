// The results of a run as JSON Lines: one JSON object per record read.
//
// A record that does not close gives its polytype number as null, its title,
// layer count and RTW symbols; a reported record adds its classification,
// setting, the classic space-group symbol beside the space group of its ideal
// structure, and per pass the Z, OD and TS symbols and the PID rows that the
// report shows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"

namespace kerv {

// The JSON object of one record, without its line end. `title` is the
// record's title (trailing blanks are dropped); `polytypeNumber` is ignored
// for symbols that do not close.
std::string jsonLine(std::string_view title, const Analysis& analysis, int polytypeNumber);

// Adds to a polytype's record the space group of its ideal structure beside
// the classic symbol: "ideal_space_group" (the standard symbol, "P3_112"),
// "ideal_space_group_number" (1..230) and "ideal_agrees" (whether the classic
// symbol names the same group); null each when spglib names none.
void addIdealSpaceGroup(nlohmann::ordered_json& record, const Analysis& analysis);

// What a listing writes of one polytype.
struct ListedPolytype {
    std::span<const int> rtw;                  // as analysed: the canonical form in a listing
    std::string_view spaceGroup;               // the classic symbol
    std::optional<IdealSpaceGroup> ideal;      // the space group of the ideal structure
    PolytypeClass polytypeClass = PolytypeClass::Orthogonal;
    Subfamily subfamily = Subfamily::A;
    bool mdo = false;                          // of maximum degree of order
    std::optional<std::vector<int>> enantiomorph;  // the canonical form of the mirror image; none when the same
};

// Appends the JSON object of one polytype of a listing, without its line
// end: its layers, RTW symbols, classic space-group symbol, the space group
// of its ideal structure (as addIdealSpaceGroup), class, subfamily, `mdo`,
// `enantiomorph` (null when it is the same polytype) and, with
// `withIdealStructure`, the object "ideal_structure" as in jsonLine.
// Written directly, byte for byte what the JSON library would write.
void appendListedPolytypeJson(std::string& out, const ListedPolytype& polytype, bool withIdealStructure);

// The same from an analysis of symbols that close (its PID is not used).
std::string listedPolytypeJson(const Analysis& analysis, bool mdo, const std::optional<std::vector<int>>& enantiomorph,
                               bool withIdealStructure);

}  // namespace kerv
