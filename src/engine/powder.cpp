#include "kerv/powder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "engine/lorentzian_tail.h"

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

namespace {

// One ring of one line of the radiation, ready to be spread.
struct Ring {
    double at = 0;     // measured 2θ, degrees
    double area = 0;   // its intensity integrated over 2θ
    double width = 0;  // the profile's FWHM there
};

// Where the pattern's intervals lie: each point stands for the interval
// half way to its neighbours.
std::vector<double> edgesOf(std::span<const double> twoTheta) {
    const std::size_t n = twoTheta.size();
    std::vector<double> edges(n + 1);
    edges[0] = twoTheta[0] - (twoTheta[1] - twoTheta[0]) / 2;
    for (std::size_t i = 1; i < n; ++i) edges[i] = (twoTheta[i - 1] + twoTheta[i]) / 2;
    edges[n] = twoTheta[n - 1] + (twoTheta[n - 1] - twoTheta[n - 2]) / 2;
    return edges;
}

// The interval indices [first, last) that a ring's profile reaches at `reach`
// degrees from `from` to `to`; with a Lorentzian always whole steps on
// either side, however narrow the ring.
std::pair<std::size_t, std::size_t> windowOf(const std::vector<double>& edges, double from, double to, double reach,
                                             bool lorentzian) {
    const std::size_t n = edges.size() - 1;
    std::size_t first = static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), from - reach) - edges.begin());
    std::size_t last = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), to + reach) - edges.begin());
    first = first > 0 ? first - 1 : 0;
    last = std::min(std::max(last, first + 1), n);
    if (lorentzian) {
        first = first > 2 ? first - 2 : 0;
        last = std::min(last + 2, n);
    }
    return {first, last};
}

// The profile's share of each interval of [first, last) for a ring, added.
void spreadNear(const Ring& ring, double eta, const std::vector<double>& edges, std::size_t first, std::size_t last,
                std::vector<double>& below, std::vector<double>& counts) {
    const Profile profile{eta, 2 * std::sqrt(std::numbers::ln2) / ring.width, 2 / ring.width};
    for (std::size_t i = first; i <= last; ++i) below[i] = profile.cumulative(edges[i] - ring.at);
    for (std::size_t i = first; i < last; ++i) counts[i] += ring.area * (below[i + 1] - below[i]) / (edges[i + 1] - edges[i]);
}

}  // namespace

std::vector<double> powderPattern(const PowderSource& source, const PowderConditions& conditions,
                                  std::span<const double> twoTheta) {
    check(conditions, twoTheta);
    const std::size_t n = twoTheta.size();
    const std::vector<double> edges = edgesOf(twoTheta);
    std::vector<Ring> rings;
    const double total = totalWeight(conditions.radiation);
    for (const PowderStick& stick : source.sticks) {
        const double orientation = marchDollaseFactor(conditions.marchDollase, stick.cosToStacking);
        const double perLine = conditions.scale * orientation * stick.multiplicity * stick.intensity;
        if (perLine == 0) continue;
        for (const SpectralLine& line : conditions.radiation.lines) {
            const std::optional<RingPlace> place = ringPlace(stick.inverseD, line.wavelength, conditions);
            if (!place) continue;
            const double area = perLine * line.weight / total * conditions.polarisation(place->bragg) *
                                lorentzFactor(stick.inverseD, line.wavelength);
            const double width = conditions.profile.width(place->bragg);
            if (!(width > 0)) throw std::invalid_argument("the profile's width is not above 0 at some reflection");
            rings.push_back({place->measured, area, width});
        }
    }

    std::vector<double> counts(n, 0.0);
    std::vector<double> below(n + 1);
    const double eta = conditions.profile.eta;
    if (eta == 0) {
        // A Gaussian is nothing beyond 8 widths: its share there is below
        // 10⁻⁷⁷.
        for (const Ring& ring : rings) {
            const auto [first, last] = windowOf(edges, ring.at, ring.at, 8 * ring.width, false);
            spreadNear(ring, eta, edges, first, last, below, counts);
        }
        return counts;
    }
    // A Lorentzian reaches every point. The rings are taken in blocks of
    // nearby ones (by angle, in the order of their angles): each spread over
    // the block's window, 40 widths about it; beyond the window the
    // Lorentzian of the block's rings together,
    // at their centre and of their mean width, as its value at the point
    // times the interval. That misses a ring's intensity by less than 10⁻⁵
    // of it, and the tail's shape by less than 10⁻³ of the tail.
    std::vector<std::size_t> order(rings.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rings[a].at < rings[b].at; });
    const double meanStep = (edges[n] - edges[0]) / static_cast<double>(n);
    const double blockSpan = 16 * meanStep;
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start;
        double reach = 0, area = 0, moment = 0, peakSum = 0, widthSum = 0;
        while (end < order.size() && rings[order[end]].at - rings[order[start]].at <= blockSpan) {
            const Ring& ring = rings[order[end]];
            reach = std::max(reach, 40 * ring.width);
            area += ring.area;
            moment += ring.area * ring.at;
            peakSum += ring.area * eta * 2 / (std::numbers::pi * ring.width);
            widthSum += ring.area * ring.width;
            ++end;
        }
        const auto [first, last] = windowOf(edges, rings[order[start]].at, rings[order[end - 1]].at, reach, true);
        for (std::size_t r = start; r < end; ++r) {
            // Within 8 widths (and 10 steps) the shares of the intervals;
            // beyond, to the window's ends, the Lorentzian's value times the
            // interval, whose mean over an interval δ at x it misses by
            // δ²/4x² of it.
            const Ring& ring = rings[order[r]];
            const auto [nearFirst, nearLast] =
                windowOf(edges, ring.at, ring.at, std::max(8 * ring.width, 10 * meanStep), true);
            const std::size_t from = std::max(first, nearFirst), to = std::min(last, nearLast);
            spreadNear(ring, eta, edges, from, to, below, counts);
            const double peak = ring.area * eta * 2 / (std::numbers::pi * ring.width);
            addLorentzianTail(counts, twoTheta, ring.at, peak, ring.width, first, from);
            addLorentzianTail(counts, twoTheta, ring.at, peak, ring.width, to, last);
        }
        if (area != 0) {
            const double centre = moment / area, width = widthSum / area;
            addLorentzianTail(counts, twoTheta, centre, peakSum, width, 0, first);
            addLorentzianTail(counts, twoTheta, centre, peakSum, width, last, n);
        }
        start = end;
    }
    return counts;
}

}  // namespace kerv
