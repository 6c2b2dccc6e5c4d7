// The words in which the JSON Lines, the ranking and the filters of the
// listing name a class and a subfamily.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "kerv/analysis.h"

namespace kerv {

inline constexpr std::array<std::pair<std::string_view, PolytypeClass>, 3> classWords = {
    {{"orthogonal", PolytypeClass::Orthogonal}, {"a", PolytypeClass::A}, {"b", PolytypeClass::B}}};
inline constexpr std::array<std::pair<std::string_view, Subfamily>, 3> subfamilyWords = {
    {{"A", Subfamily::A}, {"B", Subfamily::B}, {"mixed", Subfamily::Mixed}}};

// "orthogonal", "a", "b".
constexpr std::string_view wordOf(PolytypeClass polytypeClass) {
    for (const auto& [word, value] : classWords) {
        if (value == polytypeClass) return word;
    }
    return {};
}

// "A", "B", "mixed".
constexpr std::string_view wordOf(Subfamily subfamily) {
    for (const auto& [word, value] : subfamilyWords) {
        if (value == subfamily) return word;
    }
    return {};
}

// The subfamily as the report names it: "Subfamily A polytype".
constexpr std::string_view subfamilyText(Subfamily subfamily) {
    switch (subfamily) {
        case Subfamily::A: return "Subfamily A polytype";
        case Subfamily::B: return "Subfamily B polytype";
        case Subfamily::Mixed: break;
    }
    return "Mixed rotation polytype";
}

// The ordinal of a pass (1 to 3) as the pictures name it: "1st", "2nd", "3rd".
constexpr std::string_view ordinal(int pass) {
    constexpr std::array<std::string_view, 3> names = {"1st", "2nd", "3rd"};
    return names[static_cast<std::size_t>(pass < 1 ? 1 : pass > 3 ? 3 : pass) - 1];
}

}  // namespace kerv
