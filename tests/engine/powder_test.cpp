// The powder pattern of sharp reflections against hand calculations: the
// Lorentz and polarisation factors and the Kα doublet, the zero shift and
// the displacement of the sample, March–Dollase, and the intensity kept
// whatever the profile.
#include "kerv/powder.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace kerv {
namespace {

// Builds rings from hand-written sticks and checks powderPattern and stickIntensity against
// formulas worked out here. Where a ring's place or area matters, grid supplies evenly spaced
// angles in degrees, powderPattern fills in the counts, and a sum over them times the step gives
// the area. handIntensity is the independent reference for one wavelength, and the tests rescale
// it for line weights or polarisation. Trigonometric calls take radians, so angles pass through
// this constant in both directions.
constexpr double degree = std::numbers::pi / 180;

std::vector<double> grid(double from, double to, double step) {
    std::vector<double> angles;
    // Multiplying by the index keeps rounding errors from piling up, and the half step of slack
    // keeps the last point when its sum lands just above the limit: 20 to 34 by 0.002 gives 7001
    // angles.
    for (long i = 0; from + i * step <= to + step / 2; ++i) angles.push_back(from + i * step);
    return angles;
}

// The area and the mean angle of the pattern between two angles.
struct Peak {
    double area = 0;
    double centre = 0;
};
// Sums rectangles one step wide, taking the step from the first two angles, so the grid must be
// even and hold at least two points. A window with no counts has area 0 and its centre is not a
// number.
Peak peakBetween(const std::vector<double>& angles, const std::vector<double>& counts, double from, double to) {
    Peak peak;
    double moment = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        // Both limits are inclusive, so a sample exactly on a limit shared by two windows would
        // count in both.
        if (angles[i] < from || angles[i] > to) continue;
        peak.area += counts[i] * (angles[1] - angles[0]);
        moment += counts[i] * angles[i];
    }
    peak.centre = moment * (angles[1] - angles[0]) / peak.area;
    return peak;
}

// A basal reflection of a 10 Å mica (d 3.33 Å, its 003) and one across the
// layers (α = 90°).
const PowderStick basal{1 / 3.33, 2, 1e-4, 1};
// The last field is the cosine of α, hence 0 here and 1 for the basal reflection.
const PowderStick across{1 / 2.6, 6, 1e-4, 0};

// The intensity of a ring for one line, written as in the textbooks:
// m w λ³ (1 + cos²2θ) / 2 / (16π sin²θ cos θ), per degree of 2θ.
double handIntensity(const PowderStick& stick, double wavelength) {
    // Bragg's law with 1/d in place of d: for the basal reflection and 1.540562 Å the sine is
    // 0.2313.
    const double sinTheta = wavelength * stick.inverseD / 2;
    const double theta = std::asin(sinTheta);
    const double c2 = std::cos(2 * theta);
    // Dividing by degree multiplies by about 57.3 and turns an area over radians into one over
    // degrees, the unit peakBetween integrates in.
    return stick.multiplicity * stick.intensity * std::pow(wavelength, 3) * (1 + c2 * c2) / 2 /
           (16 * std::numbers::pi * sinTheta * sinTheta * std::cos(theta)) / degree;
}

TEST(Powder, TheCopperDoubletGivesTwoRingsOfTheLorentzAndPolarisationFactors) {
    // The radiation is left at its default, so this test also pins that default to the copper
    // doublet.
    PowderConditions conditions;
    conditions.profile = PowderProfile::constant(0.01);
    const std::vector<double> angles = grid(20, 34, 0.002);
    const std::vector<double> counts = powderPattern({{basal}}, conditions, angles);
    const double alpha1 = 1.540562, alpha2 = 1.544390;
    const double at1 = 2 * std::asin(alpha1 * basal.inverseD / 2) / degree;  // 26.745°
    const double at2 = 2 * std::asin(alpha2 * basal.inverseD / 2) / degree;  // 26.812°
    // The rings lie about 0.07° apart, some seven profile widths, so a cut halfway leaves
    // practically nothing of one in the other's window.
    const double middle = (at1 + at2) / 2;
    const Peak first = peakBetween(angles, counts, at1 - 0.05, middle);
    const Peak second = peakBetween(angles, counts, middle, at2 + 0.05);
    EXPECT_NEAR(first.centre, at1, 1e-4);
    EXPECT_NEAR(second.centre, at2, 1e-4);
    // The lines weigh 1 and 0.5 and are normalised by their sum, so the first carries 1/1.5 of the
    // intensity and the second 0.5/1.5.
    EXPECT_NEAR(first.area, handIntensity(basal, alpha1) / 1.5, 1e-6 * first.area);
    EXPECT_NEAR(second.area, handIntensity(basal, alpha2) * 0.5 / 1.5, 1e-6 * second.area);
    EXPECT_NEAR(stickIntensity(basal, conditions), first.area + second.area, 1e-6 * first.area);
}

TEST(Powder, AMonochromatorAndNoPolarisationChangeTheFactorAsWritten) {
    const double wavelength = 1.540562;
    const double twoTheta = 2 * std::asin(wavelength * basal.inverseD / 2) / degree;
    const double c2 = std::cos(twoTheta * degree), m2 = std::cos(26.6 * degree);
    struct Case {
        Polarisation polarisation;
        double factor;
    };
    // A monochromator angle of 0 makes m2 equal to 1, which reduces the second formula to the
    // first. With polarisation off the angle must have no effect. The factors come to about 0.899,
    // 0.910 and 1.
    const Case cases[] = {
        {{true, 0}, (1 + c2 * c2) / 2},
        {{true, 26.6}, (1 + m2 * m2 * c2 * c2) / (1 + m2 * m2)},
        {{false, 26.6}, 1},
    };
    for (const Case& c : cases) {
        PowderConditions conditions;
        conditions.radiation = PowderRadiation::single(wavelength);
        conditions.polarisation = c.polarisation;
        // Divides the polarisation factor back out of handIntensity, leaving the part common to
        // the three cases.
        const double unpolarised = handIntensity(basal, wavelength) / ((1 + c2 * c2) / 2);
        EXPECT_NEAR(stickIntensity(basal, conditions), unpolarised * c.factor, 1e-9 * unpolarised)
            << c.polarisation.monochromatorTwoTheta;
    }
}

TEST(Powder, TheZeroShiftAndTheDisplacementMoveTheRingsAsWritten) {
    const double wavelength = 1.540562;
    const double twoTheta = 2 * std::asin(wavelength * basal.inverseD / 2) / degree;
    const double cosTheta = std::cos(twoTheta / 2 * degree);
    struct Case {
        double zero, displacement, radius;
        double shift;  // degrees
    };
    // A positive displacement lowers the angle by 2 s cos θ / R radians and a negative one raises
    // it; the zero shift is simply added. In the last row 0.02° and about 0.093° add up to 0.113°.
    const Case cases[] = {
        {0.05, 0, 217.5, 0.05},
        {-0.1, 0, 217.5, -0.1},
        {0, 0.1, 217.5, -2 * 0.1 * cosTheta / 217.5 / degree},  // −0.0509°
        {0.02, -0.2, 240, 0.02 + 2 * 0.2 * cosTheta / 240 / degree},
    };
    for (const Case& c : cases) {
        PowderConditions conditions;
        conditions.radiation = PowderRadiation::single(wavelength);
        conditions.profile = PowderProfile::constant(0.02);
        conditions.zeroShift = c.zero;
        conditions.displacement = c.displacement;
        conditions.radius = c.radius;
        const std::vector<double> angles = grid(25, 29, 0.001);
        const Peak peak = peakBetween(angles, powderPattern({{basal}}, conditions, angles), 25, 29);
        // The tolerance is a hundredth of the grid step, which the centre reaches because it is a
        // mean over many samples.
        EXPECT_NEAR(peak.centre, twoTheta + c.shift, 1e-5) << c.zero << " " << c.displacement;
        // The intensity is that of the Bragg angle, wherever the ring is seen.
        EXPECT_NEAR(peak.area, handIntensity(basal, wavelength), 1e-6 * peak.area);
    }
}

TEST(Powder, MarchDollaseRaisesTheBasalRingsAndLowersThoseAcrossTheLayers) {
    // T(α) = (r² cos²α + sin²α / r)^(−3/2): r^−3 along c*, r^(3/2) across.
    struct Case {
        PowderStick stick;
        double ratio;
        double factor;
    };
    // A cosine of 0.5 brings both terms of the formula into play: 0.16 + 0.9375 = 1.0975, whose
    // power −3/2 is about 0.870.
    const PowderStick at60{1 / 2.6, 6, 1e-4, 0.5};
    const Case cases[] = {
        {basal, 0.8, 1 / (0.8 * 0.8 * 0.8)},
        {across, 0.8, std::pow(0.8, 1.5)},
        {at60, 0.8, std::pow(0.64 * 0.25 + 0.75 / 0.8, -1.5)},
        {basal, 1.25, 1 / (1.25 * 1.25 * 1.25)},
        {across, 1, 1},
    };
    for (const Case& c : cases) {
        // The random conditions keep the default ratio; the case with ratio 1 checks that this
        // means no preferred orientation.
        PowderConditions random, oriented;
        oriented.marchDollase = c.ratio;
        EXPECT_NEAR(stickIntensity(c.stick, oriented), stickIntensity(c.stick, random) * c.factor,
                    1e-12 * stickIntensity(c.stick, random) * c.factor)
            << c.ratio << " " << c.stick.cosToStacking;
    }
    // Averaged over every orientation, the factor is 1.
    double mean = 0;
    const int steps = 20000;
    // Equal steps in cos α cover equal solid angles, so a plain midpoint mean over 0 to 1 is the
    // average over the sphere; equal steps in α would need a sin α weight.
    for (int i = 0; i < steps; ++i) mean += marchDollaseFactor(0.7, (i + 0.5) / steps) / steps;
    EXPECT_NEAR(mean, 1, 1e-6);
}

TEST(Powder, TheIntensityIsKeptWhateverTheProfile) {
    PowderConditions conditions;
    conditions.radiation = PowderRadiation::single(1.540562);
    const std::vector<double> angles = grid(5, 65, 0.02);
    const PowderSource source{{basal, across, {1 / 4.5, 4, 3e-5, 0.3}}};
    const PowderProfile profiles[] = {
        PowderProfile::constant(0.005),  // narrower than a step
        PowderProfile::constant(0.1),
        PowderProfile::constant(0.8),
        PowderProfile::caglioti(0.02, -0.01, 0.01, 0),
        PowderProfile::caglioti(0.02, -0.01, 0.01, 0.5),
        PowderProfile::constant(0.2, 1),
        PowderProfile::constant(0.005, 1),  // a Lorentzian narrower than a step
    };
    for (const PowderProfile& profile : profiles) {
        conditions.profile = profile;
        // What lies inside the pattern (its first and last points stand for
        // half a step beyond them): all of a Gaussian, a Lorentzian less its
        // tails, atan's share of them.
        double expected = 0;
        for (const PowderStick& stick : source.sticks) {
            // The width is taken where the ring is seen, since a Caglioti width varies with angle.
            // The result is dereferenced unchecked, so a stick added here must be within reach of
            // the wavelength.
            const double at = ringPlace(stick.inverseD, 1.540562, conditions)->measured;
            const double h = profile.width(at);
            // For a Lorentzian of full width h at half height, atan(2x / h) / π gives the share
            // between two limits. With h 0.2 the basal ring keeps about 0.9977 of its area.
            const double inside = (std::atan(2 * (65.01 - at) / h) - std::atan(2 * (4.99 - at) / h)) / std::numbers::pi;
            // Only the Lorentzian share eta loses its tails; with eta 0 the whole intensity is
            // expected.
            expected += stickIntensity(stick, conditions) * (1 - profile.eta * (1 - inside));
        }
        const std::vector<double> counts = powderPattern(source, conditions, angles);
        double area = 0;
        // For the 0.005° profiles this sum holds only if a count stands for the mean over its
        // step, as sampling the curve at points 0.02° apart could miss the ring.
        for (const double y : counts) area += y * 0.02;
        EXPECT_NEAR(area, expected, (profile.eta == 0 ? 1e-9 : 1e-5) * expected) << profile.eta << " " << profile.w;
    }
}

TEST(Powder, ConditionsThatMakeNoPatternAreRefused) {
    const std::vector<double> angles = grid(5, 10, 0.1);
    const std::vector<double> backwards = {10, 9};
    const std::vector<double> one = {10};
    struct Case {
        const char* what;
        PowderConditions conditions;
        const std::vector<double>* angles;
    };
    PowderConditions noLines, badLine, noWidth, badEta, badRatio, cagliotiZero;
    noLines.radiation.lines.clear();
    // The weight stays valid, so only the wavelength can cause the refusal.
    badLine.radiation.lines = {{-1.5, 1}};
    noWidth.profile = PowderProfile::constant(0);
    badEta.profile = PowderProfile::constant(0.1, 1.5);
    badRatio.marchDollase = 0;
    cagliotiZero.profile = PowderProfile::caglioti(0, 0, 0, 0);
    const Case cases[] = {
        {"angles backwards", {}, &backwards}, {"one angle", {}, &one},
        {"no wavelength", noLines, &angles},  {"negative wavelength", badLine, &angles},
        {"no width", noWidth, &angles},       {"eta above 1", badEta, &angles},
        {"ratio 0", badRatio, &angles},       {"Caglioti's width 0", cagliotiZero, &angles},
    };
    for (const Case& c : cases) {
        // The stick's ring falls near 8.8° for copper, inside the 5 to 10° grid, so a refusal
        // there cannot be put down to an empty range.
        EXPECT_THROW(powderPattern({{{1 / 10.0, 2, 1, 1}}}, c.conditions, *c.angles), std::invalid_argument) << c.what;
    }
}

TEST(Powder, EveryTubeIsADoubletOfHalfTheWeight) {
    // The mixed upper and lower case checks that the anode's name is matched regardless of case.
    for (const char* anode : {"Cu", "co", "MO", "Fe", "Cr", "Ag"}) {
        const std::optional<PowderRadiation> tube = tubeRadiation(anode);
        ASSERT_TRUE(tube) << anode;
        ASSERT_EQ(tube->lines.size(), 2u);
        EXPECT_LT(tube->lines[0].wavelength, tube->lines[1].wavelength);
        EXPECT_LT(tube->lines[1].wavelength - tube->lines[0].wavelength, 0.005);
        // Exact equality is sound because halving a double of this size does not round.
        EXPECT_EQ(tube->lines[1].weight, 0.5 * tube->lines[0].weight);
    }
    EXPECT_FALSE(tubeRadiation("W"));
}

}  // namespace
}  // namespace kerv
