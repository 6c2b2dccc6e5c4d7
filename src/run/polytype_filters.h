// Which polytypes a listing keeps: the filters of `kerv enumerate`, which the
// Python module's enumerate shares, with the words their values are written
// in and the messages for a value that is not one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kerv/analysis.h"
#include "kerv/enumeration.h"
#include "kerv/ideal_structure.h"
#include "report/words.h"  // wordOf, the words setFilter takes

namespace kerv {

struct PolytypeFilters {
    bool mergeEnantiomorphs = false;  // one of each mirror-image pair (the smaller)
    bool onlyMdo = false;             // maximum degree of order only
    std::optional<std::string> spaceGroup;  // classic symbol, e.g. "C2/c"
    std::optional<PolytypeClass> polytypeClass;
    std::optional<Subfamily> subfamily;
    // The number of the space group of the ideal structure (spglib's, 1..230).
    std::optional<int> idealSpaceGroup;

    // Whether a polytype must be analysed to know whether it is kept.
    bool needAnalysis() const { return spaceGroup || polytypeClass || subfamily || idealSpaceGroup; }
    // Whether the polytype of this analysis (its PID is not used) is kept by
    // the space group, class, subfamily and ideal space group; merging and
    // MDO act in the listing itself (listingOptions).
    bool keep(const Analysis& analysis) const;
    // The same in two steps, for a listing that classifies each polytype
    // once and looks for the space group of its ideal structure only when
    // it must: the space group, class and subfamily, then the ideal space
    // group (needed only with that filter).
    bool keepClassification(const Classification& classification) const;
    bool keepIdeal(const std::optional<IdealSpaceGroup>& ideal) const {
        return !idealSpaceGroup || (ideal && ideal->group.number == *idealSpaceGroup);
    }
    // The options of forEachPolytype for merging and MDO.
    EnumerationOptions listingOptions() const {
        return {.mergeEnantiomorphs = mergeEnantiomorphs, .onlyMdo = onlyMdo};
    }
};

// The filter that a value is given for.
enum class FilterKind { SpaceGroup, Class, Subfamily, IdealSpaceGroup };

// Sets the filter of `kind` from its value as written: a classic symbol
// ("C2/c", "P3(1)12"), a class ("orthogonal", "a", "b"), a subfamily ("A",
// "B", "mixed") or the space group of the ideal structure (a number, 1..230,
// or a Hermann-Mauguin symbol: "151", "P3_112"). For any other value, returns the problem, naming the value as
// given for `option` and listing the valid ones:
//     unknown class 'c' for --class; the classes are orthogonal, a, b
std::optional<std::string> setFilter(PolytypeFilters& filters, FilterKind kind, std::string_view value,
                                     std::string_view option);

}  // namespace kerv
