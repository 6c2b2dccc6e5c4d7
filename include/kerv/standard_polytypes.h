// The standard mica polytypes by the names mineralogists give them, and
// their RTW symbols as the engine stacks them (2 4 builds the C2/c 2M1 of
// the dioctahedral layer). One table for every command that takes a name:
// powder patterns and stacking chains.
//
// Nothing here reads or writes anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerv {

// The RTW symbols of a polytype named as mineralogists name it ("1M",
// "2M1", "2M2", "3T", "2Or", "6H"; case ignored): none for another name.
std::optional<std::vector<int>> polytypeSymbols(std::string_view name);

// The names polytypeSymbols takes, for messages: "1M, 2M1, 2M2, 2Or, 3T, 6H".
std::string polytypeNames();

}  // namespace kerv
