/*
 * Finds the RTW symbols of a named polytype, ignoring case, and lists the known names; both walk
 * one table in its order.
 */
#include "kerv/standard_polytypes.h"

#include <algorithm>
#include <cctype>

namespace kerv {

namespace {

struct NamedPolytype {
    std::string_view name;
    std::vector<int> rtw;
};

const std::vector<NamedPolytype>& namedPolytypes() {
    static const std::vector<NamedPolytype> table = {
        {"1M", {0}},     {"2M1", {2, 4}},   {"2M2", {1, 5}},
        {"2Or", {3, 3}}, {"3T", {2, 2, 2}}, {"6H", {1, 1, 1, 1, 1, 1}},
    };
    return table;
}

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char may hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<std::vector<int>> polytypeSymbols(std::string_view name) {
    for (const NamedPolytype& p : namedPolytypes()) {
        if (sameName(p.name, name)) return p.rtw;
    }
    return std::nullopt;
}

std::string polytypeNames() {
    std::string names;
    for (const NamedPolytype& p : namedPolytypes()) names += (names.empty() ? "" : ", ") + std::string(p.name);
    return names;
}

}  // namespace kerv
