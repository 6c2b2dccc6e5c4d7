// The observed intensities as the least-squares fits over them take them
// (the fit of twins and mixtures, the fit of a fault probability): on a
// power-of-two scale, so that nothing overflows and the scaling itself is
// exact, with weights relative to the smallest σ, and where each row starts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "kerv/matching.h"

namespace kerv {

struct WeighedObservations {
    std::vector<double> intensity, weight;
    std::vector<std::size_t> rowStarts;  // and the end
    std::vector<ReciprocalRow> rows;     // each row, as observed
    double total = 0;
    int exponent = 0;  // the intensities as given are these times 2^exponent

    explicit WeighedObservations(const std::vector<Observation>& observed) {
        double largest = 0, smallestSigma = std::numeric_limits<double>::infinity();
        for (const Observation& o : observed) {
            largest = std::max(largest, std::abs(o.intensity));
            if (o.sigma > 0) smallestSigma = std::min(smallestSigma, o.sigma);
        }
        exponent = largest > 0 ? std::ilogb(largest) : 0;
        for (std::size_t i = 0; i < observed.size(); ++i) {
            const Observation& o = observed[i];
            intensity.push_back(std::ldexp(o.intensity, -exponent));
            weight.push_back(o.sigma > 0 ? (smallestSigma / o.sigma) * (smallestSigma / o.sigma) : 1);
            total += intensity.back();
            if (i == 0 || !(o.row == observed[i - 1].row)) {
                rowStarts.push_back(i);
                rows.push_back(o.row);
            }
        }
        rowStarts.push_back(observed.size());
    }
};

}  // namespace kerv
