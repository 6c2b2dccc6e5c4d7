/*
 * Turns option values as written into filters, and tests polytypes against those filters.
 * setFilter looks a value up among the valid words or symbols and either stores the match or
 * builds a message listing what is valid. The keep functions let a polytype through when it meets
 * every filter that is set, an unset one letting everything pass.
 */
#include "run/polytype_filters.h"

#include <array>
#include <utility>

#include "files/input_reader.h"
#include "kerv/ideal_structure.h"

namespace kerv {

namespace {

// "a, b, c" of the valid values of an option.
template <typename Words>
std::string listed(const Words& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ", ";
        text += word.first;
    }
    return text;
}

std::string listedSpaceGroups() {
    std::string text;
    for (const std::string_view symbol : spaceGroupSymbols()) {
        if (!text.empty()) text += ", ";
        text += symbol;
    }
    return text;
}

// Value appears only in the return type, so the caller must name it. The match is exact, case
// included.
template <typename Value, typename Words>
std::optional<Value> wordValue(std::string_view text, const Words& words) {
    for (const auto& [word, value] : words) {
        if (word == text) return value;
    }
    return std::nullopt;
}

}  // namespace

bool PolytypeFilters::keepClassification(const Classification& c) const {
    return (!spaceGroup || c.spaceGroup == *spaceGroup) && (!polytypeClass || c.polytypeClass == *polytypeClass) &&
           (!subfamily || c.subfamily == *subfamily);
}

bool PolytypeFilters::keep(const Analysis& a) const {
    if (!keepClassification({.closes = a.closes,
                             .subfamily = a.subfamily,
                             .polytypeClass = a.polytypeClass(),
                             .spaceGroup = a.spaceGroup})) {
        return false;
    }
    // Left to last and skipped without its filter, so the ideal structure is looked into only for
    // polytypes that passed the other tests.
    return !idealSpaceGroup || keepIdeal(idealSpaceGroupOf(a));
}

// An empty result means success; a string is the problem.
std::optional<std::string> setFilter(PolytypeFilters& filters, FilterKind kind, std::string_view value,
                                     std::string_view option) {
    // "'VALUE' for OPTION; ", the value escaped
    const std::string unknown = quotedArgument(value) + " for " + std::string(option) + "; ";
    switch (kind) {
        case FilterKind::SpaceGroup:
            for (const std::string_view symbol : spaceGroupSymbols()) {
                if (symbol == value) {
                    // Stored as an owned string, so the filter does not depend on the lifetime of
                    // the text passed in.
                    filters.spaceGroup = std::string(symbol);
                    return std::nullopt;
                }
            }
            return "unknown space group " + unknown + "the symbols are " + listedSpaceGroups();
        case FilterKind::Class:
            // Assigned before it is tested, so an unknown word also clears a class set earlier;
            // the space group filters keep their old value in that case.
            filters.polytypeClass = wordValue<PolytypeClass>(value, classWords);
            if (filters.polytypeClass) return std::nullopt;
            return "unknown class " + unknown + "the classes are " + listed(classWords);
        case FilterKind::IdealSpaceGroup:
            // Zero means that the text names no space group; both a number and a symbol end up as
            // the number.
            if (const int number = spaceGroupNumberNamed(value); number != 0) {
                filters.idealSpaceGroup = number;
                return std::nullopt;
            }
            return "unknown space group " + unknown +
                   "give its number, 1 to 230, or its Hermann-Mauguin symbol, e.g. 151 or P3_112";
        case FilterKind::Subfamily:
            // Handled after the switch, so that every path returns. A new kind without a case of
            // its own would be taken for a subfamily.
            break;
    }
    filters.subfamily = wordValue<Subfamily>(value, subfamilyWords);
    if (filters.subfamily) return std::nullopt;
    return "unknown subfamily " + unknown + "the subfamilies are " + listed(subfamilyWords);
}

}  // namespace kerv
