/*
 * Reads the two values of --stagger for the commands that share the option, refusing bad ones with
 * Misuse.
 */
#include "cli/stagger_option.h"

#include <cmath>

#include "cli/cli.h"
#include "cli/command_line.h"

namespace kerv {

InPlane staggerOption(const std::vector<std::string>& values) {
    if (values.size() < 2) throw Misuse("option '--stagger' needs two values, X and Y");
    const auto x = fractionOf(values[0]);
    const auto y = fractionOf(values[1]);
    // The limit applies to the size, so -10 and 10 both pass and 10.5 does not.
    if (!x || !y || std::abs(*x) > 10 || std::abs(*y) > 10) {
        throw Misuse("--stagger " + quotedArgument(values[0] + " " + values[1]) +
                     ": two numbers, fractions of a and b in the layer's own frame");
    }
    return InPlane{*x, *y};
}

}  // namespace kerv
