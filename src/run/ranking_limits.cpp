#include "run/ranking_limits.h"

#include <sstream>

namespace kerv {

std::optional<std::string> unusablePattern(const ObservedPattern& pattern, const std::string& name) {
    if (pattern.used() == 0) {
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
    if (!pattern.intensitiesNormaliseR1()) {
        if (!(pattern.totalIntensity() > 0)) {
            std::ostringstream sum;
            sum << pattern.totalIntensity();
            return name + ": the intensities used add up to " + sum.str() + "; R1 needs a positive sum";
        }
        // As a share of the magnitudes: the same whatever scale the intensities are kept in.
        std::ostringstream share;
        share << pattern.totalIntensity() / pattern.intensityMagnitude();
        return name + ": the intensities used add up to " + share.str() +
               " of the sum of their magnitudes (positive and negative ones cancel); R1 needs a sum of at least a "
               "millionth of it";
    }
    return std::nullopt;
}

}  // namespace kerv
