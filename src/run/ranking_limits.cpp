/*
 * Puts into words why a set of observations cannot rank anything: by its counts when none is used,
 * otherwise by what the check of its intensities answers.
 */
#include "run/ranking_limits.h"

#include <sstream>

#include "report/ranking_report.h"

namespace kerv {

std::optional<std::string> unusableObservations(const ObservedPattern& pattern, const std::string& name) {
    if (pattern.used() == 0) {
        // With nothing used, the two counts of rejected observations make up the whole, so 3 on
        // family rows and 2 off every lattice are reported separately.
        const std::size_t all = pattern.onFamilyRows() + pattern.offEveryLattice();
        if (all == 0) return name + " has no reflections";
        std::string reason = name + ": no usable observation: ";
        if (pattern.offEveryLattice() == 0) {
            return reason + (all == 1 ? "the only one lies" : "all " + std::to_string(all) + " lie") +
                   " on family rows (k divisible by 3), which are alike for every polytype";
        }
        if (pattern.onFamilyRows() != 0) reason += std::to_string(pattern.onFamilyRows()) + " on family rows, ";
        return reason + std::to_string(pattern.offEveryLattice()) +
               " on no polytype's lattice (zeta N farther than 0.15 from every multiple of 1/3); is N right?";
    }
    return intensitiesThatCannotNormaliseR1(pattern, name);
}

}  // namespace kerv
