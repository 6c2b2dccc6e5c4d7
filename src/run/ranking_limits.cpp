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
        std::ostringstream sum;
        sum << pattern.totalIntensity();
        if (!(pattern.totalIntensity() > 0)) {
            return name + ": the intensities used add up to " + sum.str() + "; R1 needs a positive sum";
        }
        std::ostringstream magnitude;
        magnitude << pattern.intensityMagnitude();
        return name + ": the intensities used add up to " + sum.str() + ", which is what is left of " +
               magnitude.str() + " in magnitude where positive and negative ones cancel; R1 needs a sum of at least " +
               "a millionth of that";
    }
    return std::nullopt;
}

}  // namespace kerv
