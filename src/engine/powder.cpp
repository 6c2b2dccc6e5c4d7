#include "kerv/powder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace kerv {

namespace {

constexpr double degree = std::numbers::pi / 180;

struct Tube {
    std::string_view anode;
    double alpha1, alpha2;  // Å
};

// International Tables for Crystallography Vol. C (2004), Table 4.2.2.1.
constexpr Tube tubes[] = {
    {"Cu", 1.540562, 1.544390}, {"Co", 1.788965, 1.792850}, {"Mo", 0.709300, 0.713590},
    {"Fe", 1.936042, 1.939980}, {"Cr", 2.289700, 2.293606}, {"Ag", 0.5594075, 0.563798},
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The share of a ring of width h centred at c that falls on [lower, upper],
// both as offsets from c: the pseudo-Voigt's cumulative distribution.
struct Profile {
    double eta;
    double gaussianScale;    // 2 √(ln 2) / H: erf's argument per degree
    double lorentzianScale;  // 2 / H: atan's argument per degree

    double cumulative(double x) const {
        double value = 0;
        if (eta < 1) value += (1 - eta) * 0.5 * std::erf(gaussianScale * x);
        if (eta > 0) value += eta * std::atan(lorentzianScale * x) / std::numbers::pi;
        return value;
    }
};

void check(const PowderConditions& conditions, std::span<const double> twoTheta) {
    if (twoTheta.size() < 2) throw std::invalid_argument("a powder pattern needs at least two angles");
    for (std::size_t i = 0; i < twoTheta.size(); ++i) {
        if (!std::isfinite(twoTheta[i])) throw std::invalid_argument("an angle of the pattern is not a finite number");
        if (i > 0 && !(twoTheta[i] > twoTheta[i - 1])) {
            throw std::invalid_argument("the angles of the pattern do not increase");
        }
    }
    if (conditions.radiation.lines.empty()) throw std::invalid_argument("the radiation has no wavelength");
    for (const SpectralLine& line : conditions.radiation.lines) {
        if (!(line.wavelength > 0) || !std::isfinite(line.wavelength) || !(line.weight > 0) ||
            !std::isfinite(line.weight)) {
            throw std::invalid_argument("a wavelength and its weight must be positive numbers");
        }
    }
    const PowderProfile& profile = conditions.profile;
    if (profile.constantWidth && !(*profile.constantWidth > 0)) {
        throw std::invalid_argument("the profile's width must be above 0");
    }
    if (!(profile.eta >= 0 && profile.eta <= 1)) throw std::invalid_argument("the profile's eta must be in 0..1");
    if (!(conditions.marchDollase > 0) || !std::isfinite(conditions.marchDollase)) {
        throw std::invalid_argument("the March-Dollase ratio must be above 0");
    }
}

double totalWeight(const PowderRadiation& radiation) {
    double total = 0;
    for (const SpectralLine& line : radiation.lines) total += line.weight;
    return total;
}

}  // namespace

PowderRadiation PowderRadiation::single(double wavelength) { return {{{wavelength, 1}}, ""}; }

std::optional<PowderRadiation> tubeRadiation(std::string_view anode) {
    for (const Tube& tube : tubes) {
        if (sameName(tube.anode, anode)) return PowderRadiation{{{tube.alpha1, 1}, {tube.alpha2, 0.5}}, std::string(tube.anode)};
    }
    return std::nullopt;
}

std::string tubeNames() {
    std::string names;
    for (const Tube& tube : tubes) names += (names.empty() ? "" : ", ") + std::string(tube.anode);
    return names;
}

double Polarisation::operator()(double twoTheta) const {
    if (!applied) return 1;
    const double c2 = std::cos(twoTheta * degree);
    const double m2 = std::cos(monochromatorTwoTheta * degree);
    return (1 + m2 * m2 * c2 * c2) / (1 + m2 * m2);
}

PowderProfile PowderProfile::caglioti(double u, double v, double w, double eta) {
    PowderProfile profile;
    profile.u = u;
    profile.v = v;
    profile.w = w;
    profile.eta = eta;
    return profile;
}

PowderProfile PowderProfile::constant(double width, double eta) {
    PowderProfile profile;
    profile.constantWidth = width;
    profile.eta = eta;
    return profile;
}

double PowderProfile::width(double twoTheta) const {
    if (constantWidth) return *constantWidth;
    const double t = std::tan(twoTheta / 2 * degree);
    const double squared = u * t * t + v * t + w;
    return squared > 0 ? std::sqrt(squared) : 0;
}

double marchDollaseFactor(double ratio, double cosToStacking) {
    const double c2 = std::min(1.0, cosToStacking * cosToStacking);
    return std::pow(ratio * ratio * c2 + (1 - c2) / ratio, -1.5);
}

double lorentzFactor(double inverseD, double wavelength) {
    const double sinTheta = wavelength * inverseD / 2;
    const double cosTheta = std::sqrt(std::max(0.0, 1 - sinTheta * sinTheta));
    return 1 / (4 * std::numbers::pi * inverseD * inverseD * (cosTheta / wavelength * degree));
}

std::optional<RingPlace> ringPlace(double inverseD, double wavelength, const PowderConditions& conditions) {
    const double sinTheta = wavelength * inverseD / 2;
    if (!(sinTheta < 1)) return std::nullopt;
    const double theta = std::asin(sinTheta);
    RingPlace place;
    place.bragg = 2 * theta / degree;
    place.measured = place.bragg + conditions.zeroShift -
                     2 * conditions.displacement * std::cos(theta) / conditions.radius / degree;
    return place;
}

double stickIntensity(const PowderStick& stick, const PowderConditions& conditions) {
    const double total = totalWeight(conditions.radiation);
    const double orientation = marchDollaseFactor(conditions.marchDollase, stick.cosToStacking);
    double sum = 0;
    for (const SpectralLine& line : conditions.radiation.lines) {
        const std::optional<RingPlace> place = ringPlace(stick.inverseD, line.wavelength, conditions);
        if (!place) continue;
        sum += line.weight / total * conditions.polarisation(place->bragg) * lorentzFactor(stick.inverseD, line.wavelength);
    }
    return conditions.scale * orientation * stick.multiplicity * stick.intensity * sum;
}

std::vector<double> powderPattern(const PowderSource& source, const PowderConditions& conditions,
                                  std::span<const double> twoTheta) {
    check(conditions, twoTheta);
    const std::size_t n = twoTheta.size();
    // Each point stands for the interval half way to its neighbours.
    std::vector<double> edges(n + 1);
    edges[0] = twoTheta[0] - (twoTheta[1] - twoTheta[0]) / 2;
    for (std::size_t i = 1; i < n; ++i) edges[i] = (twoTheta[i - 1] + twoTheta[i]) / 2;
    edges[n] = twoTheta[n - 1] + (twoTheta[n - 1] - twoTheta[n - 2]) / 2;

    std::vector<double> counts(n, 0.0);
    std::vector<double> below(n + 1);
    const double total = totalWeight(conditions.radiation);
    const double eta = conditions.profile.eta;
    for (const PowderStick& stick : source.sticks) {
        const double orientation = marchDollaseFactor(conditions.marchDollase, stick.cosToStacking);
        const double perLine =
            conditions.scale * orientation * stick.multiplicity * stick.intensity;
        if (perLine == 0) continue;
        for (const SpectralLine& line : conditions.radiation.lines) {
            const std::optional<RingPlace> place = ringPlace(stick.inverseD, line.wavelength, conditions);
            if (!place) continue;
            const double area = perLine * line.weight / total * conditions.polarisation(place->bragg) *
                                lorentzFactor(stick.inverseD, line.wavelength);
            const double width = conditions.profile.width(place->bragg);
            if (!(width > 0)) throw std::invalid_argument("the profile's width is not above 0 at some reflection");
            const Profile profile{eta, 2 * std::sqrt(std::numbers::ln2) / width, 2 / width};
            // The profile's share of each interval near the ring (a Gaussian
            // is nothing beyond 8 widths: its share there is below 10⁻⁷⁷);
            // a Lorentzian reaches every point, and beyond 40 widths and two
            // steps its share of an interval is taken as its value at the
            // point times the interval, which misses the ring's intensity by
            // less than 10⁻⁵ of it.
            const double reach = (eta == 0 ? 8 : 40) * width;
            std::size_t first = static_cast<std::size_t>(
                std::lower_bound(edges.begin(), edges.end(), place->measured - reach) - edges.begin());
            std::size_t last = static_cast<std::size_t>(
                std::upper_bound(edges.begin(), edges.end(), place->measured + reach) - edges.begin());
            first = first > 0 ? first - 1 : 0;
            last = std::min(std::max(last, first + 1), n);
            if (eta > 0) {
                // Always whole steps on either side, however narrow the ring.
                first = first > 2 ? first - 2 : 0;
                last = std::min(last + 2, n);
            }
            for (std::size_t i = first; i <= last; ++i) below[i] = profile.cumulative(edges[i] - place->measured);
            for (std::size_t i = first; i < last; ++i) {
                counts[i] += area * (below[i + 1] - below[i]) / (edges[i + 1] - edges[i]);
            }
            if (eta > 0) {
                const double peak = area * eta * 2 / (std::numbers::pi * width);
                const double inverseHalfWidth2 = 4 / (width * width);
                const auto tail = [&](std::size_t i) {
                    const double x = twoTheta[i] - place->measured;
                    counts[i] += peak / (1 + inverseHalfWidth2 * x * x);
                };
                for (std::size_t i = 0; i < first; ++i) tail(i);
                for (std::size_t i = last; i < n; ++i) tail(i);
            }
        }
    }
    return counts;
}

}  // namespace kerv
