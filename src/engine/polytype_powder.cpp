#include "kerv/polytype_powder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kerv/polytype_structure.h"

namespace kerv {

namespace {

std::vector<double> anglesOf(const AngleRange& range) {
    std::vector<double> angles;
    const auto count = static_cast<long>(std::floor((range.to - range.from) / range.step + 1e-9));
    for (long i = 0; i <= count; ++i) angles.push_back(range.from + static_cast<double>(i) * range.step);
    return angles;
}

// The largest 1/d whose ring can reach the top of the pattern: its shortest
// wavelength, the shifts and a margin for the profile's tails.
double largestInverseD(const PowderConditions& conditions, double top) {
    double shortest = conditions.radiation.lines.front().wavelength;
    for (const SpectralLine& line : conditions.radiation.lines) shortest = std::min(shortest, line.wavelength);
    const double shifts =
        std::abs(conditions.zeroShift) + 2 * std::abs(conditions.displacement) / conditions.radius * 180 / std::numbers::pi;
    const double theta = std::min(90.0, (top + 3 + shifts) / 2);
    return 2 * std::sin(theta * std::numbers::pi / 180) / shortest;
}

}  // namespace

PowderRadiation radiationOf(const StatedWavelengths& stated) {
    PowderRadiation radiation = PowderRadiation::single(stated.alpha1);
    if (stated.alpha2 > 0 && stated.ratio > 0) radiation.lines.push_back({stated.alpha2, stated.ratio});
    return radiation;
}

PowderResult computePowder(const PowderSetup& setup, const LayerModel& layer, const PowderPattern* measured) {
    PowderResult result;
    std::vector<double> measuredCounts, measuredSigma;
    if (measured) {
        for (std::size_t i = 0; i < measured->twoTheta.size(); ++i) {
            const double angle = measured->twoTheta[i];
            if (setup.range && (angle < setup.range->from - 1e-9 || angle > setup.range->to + 1e-9)) continue;
            result.twoTheta.push_back(angle);
            measuredCounts.push_back(measured->counts[i]);
            if (!measured->sigma.empty()) measuredSigma.push_back(measured->sigma[i]);
        }
        if (result.twoTheta.size() < 2) {
            throw std::invalid_argument("the measured pattern has fewer than two points in the range of 2θ");
        }
    } else {
        result.twoTheta = anglesOf(setup.range.value_or(AngleRange{}));
    }
    if (result.twoTheta.size() < 2) throw std::invalid_argument("the range of 2θ holds fewer than two angles");

    const PolytypeStructure structure = stackLayers(layer, setup.rtw, setup.stagger);
    const PowderConditions& conditions = setup.conditions;
    if (conditions.radiation.lines.empty()) throw std::invalid_argument("the radiation has no wavelength");
    // The lines on the standard cell that kerv structure writes, found with
    // its tolerance; on the stacked cell where spglib finds no group.
    std::optional<SymmetricStructure> symmetry;
    try {
        symmetry = symmetryOf(structure, 0.1);
        result.spaceGroup = symmetry->symbol;
    } catch (const std::runtime_error&) {
        symmetry.reset();
    }
    result.reflections = polytypeReflections(structure, largestInverseD(conditions, result.twoTheta.back()), setup.cell,
                                             symmetry ? &*symmetry : nullptr);
    const PowderSource source = powderSourceOf(result.reflections);
    result.calculated = powderPattern(source, conditions, result.twoTheta);

    if (measured) {
        // The least-squares scale (and with a flat background b, both):
        // minimum of Σ w (o − k c − b)².
        double w1 = 0, o1 = 0, c1 = 0, oc = 0, cc = 0;
        for (std::size_t i = 0; i < result.calculated.size(); ++i) {
            const double w = measuredSigma.empty() ? 1 : 1 / (measuredSigma[i] * measuredSigma[i]);
            w1 += w;
            o1 += w * measuredCounts[i];
            c1 += w * result.calculated[i];
            oc += w * measuredCounts[i] * result.calculated[i];
            cc += w * result.calculated[i] * result.calculated[i];
        }
        if (setup.flatBackground) {
            const double determinant = cc * w1 - c1 * c1;
            if (determinant > 0) {
                result.scale = (oc * w1 - o1 * c1) / determinant;
                result.background = (cc * o1 - c1 * oc) / determinant;
            } else {
                result.scale = 0;
                result.background = w1 > 0 ? o1 / w1 : 0;
            }
        } else {
            result.scale = cc > 0 ? oc / cc : 0;
        }
        double misfit = 0, total = 0;
        for (std::size_t i = 0; i < result.calculated.size(); ++i) {
            result.calculated[i] = result.scale * result.calculated[i] + result.background;
            result.difference.push_back(measuredCounts[i] - result.calculated[i]);
            misfit += std::abs(result.difference.back());
            total += std::abs(measuredCounts[i]);
        }
        result.rp = total > 0 ? misfit / total : 0;
        result.observed = std::move(measuredCounts);
    }

    const double wavelength = conditions.radiation.lines.front().wavelength;
    PowderConditions scaled = conditions;
    scaled.scale *= result.scale;
    for (std::size_t i = 0; i < result.reflections.reflections.size(); ++i) {
        const PolytypeReflection& r = result.reflections.reflections[i];
        const std::optional<RingPlace> place = ringPlace(1 / r.d, wavelength, conditions);
        if (!place || place->measured < result.twoTheta.front() || place->measured > result.twoTheta.back()) continue;
        result.lines.push_back({r, place->measured, stickIntensity(source.sticks[i], scaled)});
    }
    return result;
}

}  // namespace kerv
