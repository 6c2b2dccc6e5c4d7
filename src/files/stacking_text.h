// The stacking chains a crystallographer writes, read into rules of the
// engine (kerv/stacking_rule.h):
//
//     1M, 2M1, 2M2, 2Or, 3T, 6H            the standard polytypes, ordered
//     rtw 0 0 2 4                          any period of RTW symbols, ordered
//     2M1 p=0.05, rtw 2 2 2 p=0.1          a period with faults drawn from 0 and ±120°
//     2M1 p=0.05 faults=60                 ... drawn from every multiple of 60°
//     1Md, 1Md60                           symbols drawn from 0, 2, 4 or from 0..5
//     random 0:0.5 2:0.25 4:0.25           symbols drawn with these probabilities
//
// and a chain file, line by line ('#' starts a comment):
//
//     after 2: 4:0.9 0:0.05 2:0.05         what follows the history 2 (Reichweite 1)
//     after 4: 2:0.9 0:0.05 4:0.05
//     after 0: 2:0.5 4:0.5
//     shift after 0: +b/3 0.1              a stagger fault after each 0, with probability 0.1
//
// Every history has R symbols (0 to 3, the same R on every line; "after:"
// for R = 0); a stack starts after the first line's history.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/stacking_rule.h"

namespace kerv {

// The chain written as text, or nothing when the text is none of the forms
// above and a single word (a chain file's name, then). Throws
// std::invalid_argument, in words, for a form written wrong ("2M1 p=2").
std::optional<StackingRule> chainOfText(std::string_view text);

// The words of the forms, for a message: "1M, 2M1, ..., random R:P ...".
std::string chainForms();

// A chain file named `name`. Throws InputError naming "NAME:LINE: " and
// what is wrong, InputReadError when it cannot be read. `warnings` gets one
// line per history never reached from the first ("NAME:LINE: ...").
StackingRule readChainFile(std::istream& in, const std::string& name, std::vector<std::string>& warnings);

}  // namespace kerv
