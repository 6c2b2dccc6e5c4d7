/*
 * Computes a powder diffraction pattern over 2θ for stacked layers and, when measured counts are
 * given, puts it on their scale. The angles come from the measured pattern or from a range, and
 * the rest of the calculation shares them. Chains are computed as a mixture and return early; a
 * single layer sequence is stacked, turned into reflections and then into a profile, for one or
 * both relations between its layers. The fit overwrites the calculated pattern in place, so it
 * runs after the pattern is complete, and the sticks listed last take their scale from it.
 */
#include "kerv/polytype_powder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kerv/chain_powder.h"
#include "kerv/polytype_structure.h"

namespace kerv {

namespace {

std::vector<double> anglesOf(const AngleRange& range) {
    std::vector<double> angles;
    // The 1e-9 keeps the end angle when the division rounds down: from 0 to 0.3 in steps of 0.1
    // gives 2.9999999999999996, which still counts as 3 steps and so 4 angles.
    const auto count = static_cast<long>(std::floor((range.to - range.from) / range.step + 1e-9));
    // Each angle is found from its index rather than by repeated addition, so rounding does not
    // build up along the range.
    for (long i = 0; i <= count; ++i) angles.push_back(range.from + static_cast<double>(i) * range.step);
    return angles;
}

// The largest 1/d whose ring can reach the top of the pattern: its shortest
// wavelength, the shifts and a margin for the profile's tails.
double largestInverseD(const PowderConditions& conditions, double top) {
    // At a given angle the shortest wavelength reaches the largest 1/d, so it sets the limit for
    // all the lines.
    double shortest = conditions.radiation.lines.front().wavelength;
    for (const SpectralLine& line : conditions.radiation.lines) shortest = std::min(shortest, line.wavelength);
    // The displacement term 2s/R is in radians and is turned into degrees to be added to the zero
    // shift; absolute values make the limit hold for either sign.
    const double shifts =
        std::abs(conditions.zeroShift) + 2 * std::abs(conditions.displacement) / conditions.radius * 180 / std::numbers::pi;
    // Half of 2θ plus 3° of margin, capped at 90° because the sine falls again beyond it.
    const double theta = std::min(90.0, (top + 3 + shifts) / 2);
    // Bragg's law as 1/d = 2 sin θ / λ: a top of 60° without shifts and a wavelength of 1.5 give θ
    // = 31.5° and a limit of about 0.697.
    return 2 * std::sin(theta * std::numbers::pi / 180) / shortest;
}

// The least-squares scale (and with a flat background b, both) of the
// calculated pattern to the measured counts, the minimum of Σ w (o − k c −
// b)², the calculated pattern and its components put on that scale, the
// difference and Rp.
void fitScale(PowderResult& result, const std::vector<double>& measuredCounts,
              const std::vector<double>& measuredSigma, bool flatBackground) {
    double w1 = 0, o1 = 0, c1 = 0, oc = 0, cc = 0;
    for (std::size_t i = 0; i < result.calculated.size(); ++i) {
        // Without sigmas every point weighs the same; otherwise the weight is 1/σ².
        const double w = measuredSigma.empty() ? 1 : 1 / (measuredSigma[i] * measuredSigma[i]);
        w1 += w;
        o1 += w * measuredCounts[i];
        c1 += w * result.calculated[i];
        oc += w * measuredCounts[i] * result.calculated[i];
        cc += w * result.calculated[i] * result.calculated[i];
    }
    if (flatBackground) {
        // Solves the two normal equations. With unit weights, c = (1, 2) and o = (3, 5) give a
        // determinant of 5·2 − 3² = 1, a scale of 13·2 − 8·3 = 2 and a background of 5·8 − 3·13 =
        // 1.
        const double determinant = cc * w1 - c1 * c1;
        if (determinant > 0) {
            result.scale = (oc * w1 - o1 * c1) / determinant;
            result.background = (cc * o1 - c1 * oc) / determinant;
        } else {
            // A constant calculated pattern cannot be told apart from the background, so the
            // background alone takes the weighted mean of the counts.
            result.scale = 0;
            result.background = w1 > 0 ? o1 / w1 : 0;
        }
    } else {
        result.scale = cc > 0 ? oc / cc : 0;
    }
    double misfit = 0, total = 0;
    result.difference.clear();
    for (std::size_t i = 0; i < result.calculated.size(); ++i) {
        // From here on the calculated pattern includes scale and background, so a second call on
        // the same result would fit the already scaled values.
        result.calculated[i] = result.scale * result.calculated[i] + result.background;
        result.difference.push_back(measuredCounts[i] - result.calculated[i]);
        misfit += std::abs(result.difference.back());
        total += std::abs(measuredCounts[i]);
    }
    // The components take the scale but not the background, which belongs to the total only.
    for (std::vector<double>& component : result.components) {
        for (double& value : component) value *= result.scale;
    }
    // Rp is the sum of |o − c| over the sum of |o|, without the weights used in the fit.
    result.rp = total > 0 ? misfit / total : 0;
    result.observed = measuredCounts;
}

}  // namespace

PowderRadiation radiationOf(const StatedWavelengths& stated) {
    PowderRadiation radiation = PowderRadiation::single(stated.alpha1);
    // The second line is added only when both its wavelength and its ratio are positive, and
    // behind the first, because computePowder places its sticks with the front line.
    if (stated.alpha2 > 0 && stated.ratio > 0) radiation.lines.push_back({stated.alpha2, stated.ratio});
    return radiation;
}

PowderResult computePowder(const PowderSetup& setup, const LayerModel& layer, const PowderPattern* measured) {
    PowderResult result;
    std::vector<double> measuredCounts, measuredSigma;
    if (measured) {
        for (std::size_t i = 0; i < measured->twoTheta.size(); ++i) {
            const double angle = measured->twoTheta[i];
            // Angles, counts and sigmas are filtered together so that their indices keep matching;
            // the tolerance keeps points lying on the ends of the range.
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

    const PowderConditions& conditions = setup.conditions;
    // Checked before the wavelengths are used, since largestInverseD and the stick positions read
    // the front line.
    if (conditions.radiation.lines.empty()) throw std::invalid_argument("the radiation has no wavelength");
    if (!setup.chains.empty()) {
        if (setup.relation == RelationChoice::Reflection) {
            throw std::invalid_argument("the layers of a chain reach their orientations by the turn about c*; the "
                                        "reflection is computed for an ordered polytype");
        }
        const ChainPowderRows rows(layer, conditions, result.twoTheta, setup.stagger, setup.cell,
                                   sharpnessThickness(setup.thickness));
        std::vector<StackingChain> chains;
        chains.reserve(setup.chains.size());
        for (const PowderChain& chain : setup.chains) chains.emplace_back(chain.rule);
        std::vector<MixtureComponent> mixture;
        // The mixture points into chains, so the addresses are taken only once that vector has its
        // full size; growing it later could move the elements.
        for (std::size_t i = 0; i < chains.size(); ++i) mixture.push_back({&chains[i], setup.chains[i].fraction});
        MixturePattern pattern = mixturePowderPattern(rows, mixture, setup.thickness, conditions, result.twoTheta);
        result.calculated = std::move(pattern.total);
        result.components = std::move(pattern.components);
        if (measured) fitScale(result, measuredCounts, measuredSigma, setup.flatBackground);
        return result;
    }

    // The pattern of the layers reaching their orientations by `relation`,
    // its lines on the standard cell that kerv structure writes, found with
    // its tolerance (on the stacked cell where spglib finds no group).
    const auto patternOf = [&](LayerRelation relation) {
        PowderResult tried = result;
        tried.relation = relation;
        const PolytypeStructure structure = stackLayers(layer, setup.rtw, setup.stagger, relation);
        std::optional<SymmetricStructure> symmetry;
        try {
            symmetry = symmetryOf(structure, 0.1);
            tried.spaceGroup = symmetry->symbol;
        } catch (const std::runtime_error&) {
            symmetry.reset();
        }
        // The last angle is taken as the top of the pattern, which requires the angles to be in
        // ascending order.
        tried.reflections = polytypeReflections(structure, largestInverseD(conditions, tried.twoTheta.back()),
                                                setup.cell, symmetry ? &*symmetry : nullptr);
        tried.calculated = powderPattern(powderSourceOf(tried.reflections), conditions, tried.twoTheta);
        if (measured) fitScale(tried, measuredCounts, measuredSigma, setup.flatBackground);
        return tried;
    };
    // Fit begins with the rotation and keeps it when there is no measured pattern to decide by.
    result = patternOf(setup.relation == RelationChoice::Reflection ? LayerRelation::Reflection : LayerRelation::Rotation);
    if (setup.relation == RelationChoice::Fit && measured) {
        PowderResult reflected = patternOf(LayerRelation::Reflection);
        // Only a strictly lower Rp selects the reflection, so a tie keeps the rotation.
        if (reflected.rp < result.rp) result = std::move(reflected);
    }
    // powderSourceOf makes one stick per reflection in the same order, which lets the loop below
    // use one index for both.
    const PowderSource source = powderSourceOf(result.reflections);

    const double wavelength = conditions.radiation.lines.front().wavelength;
    PowderConditions scaled = conditions;
    // The fitted scale multiplies the one already in the conditions, so that the sticks match the
    // fitted pattern.
    scaled.scale *= result.scale;
    for (std::size_t i = 0; i < result.reflections.reflections.size(); ++i) {
        const PolytypeReflection& r = result.reflections.reflections[i];
        const std::optional<RingPlace> place = ringPlace(1 / r.d, wavelength, conditions);
        // Reflections were computed somewhat past the top of the pattern for their tails; those
        // whose shifted position falls outside the angles get no stick.
        if (!place || place->measured < result.twoTheta.front() || place->measured > result.twoTheta.back()) continue;
        result.lines.push_back({r, place->measured, stickIntensity(source.sticks[i], scaled)});
    }
    return result;
}

}  // namespace kerv
