#include "kerv/chain_powder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>

#include "engine/lorentzian_tail.h"
#include "kerv/matching.h"
#include "kerv/stacking_rows.h"

namespace kerv {

namespace {

constexpr double degree = std::numbers::pi / 180;
constexpr double zeroMargin = 1e-9;  // ζ

// A reflection at −ζ is its Friedel mate's at ζ, of the same intensity: the
// sharp reflections off ζ = 0 count twice.
double matesOf(double zeta) { return zeta > 1e3 * zeroMargin ? 2 : 1; }

double shortestWavelength(const PowderRadiation& radiation) {
    double shortest = radiation.lines.front().wavelength;
    for (const SpectralLine& line : radiation.lines) shortest = std::min(shortest, line.wavelength);
    return shortest;
}

double longestWavelength(const PowderRadiation& radiation) {
    double longest = radiation.lines.front().wavelength;
    for (const SpectralLine& line : radiation.lines) longest = std::max(longest, line.wavelength);
    return longest;
}

// The shifts of the diffractometer at most, degrees of 2θ.
double largestShift(const PowderConditions& conditions) {
    return std::abs(conditions.zeroShift) + 2 * std::abs(conditions.displacement) / conditions.radius / degree;
}

// The Bragg angle (degrees of 2θ) up to which rings can reach the top of the
// pattern: the shifts and a margin for the profile's tails.
double topBraggAngle(const PowderConditions& conditions, double top) {
    return std::min(179.0, top + 3 + largestShift(conditions));
}

void checkAngles(std::span<const double> twoTheta) {
    if (twoTheta.size() < 2) throw std::invalid_argument("a powder pattern needs at least two angles");
    for (std::size_t i = 0; i < twoTheta.size(); ++i) {
        if (!std::isfinite(twoTheta[i])) throw std::invalid_argument("an angle of the pattern is not a finite number");
        if (i > 0 && !(twoTheta[i] > twoTheta[i - 1])) throw std::invalid_argument("the angles of the pattern do not increase");
    }
}

// The rows of the orbit of `row` under the turns by 60°, each once.
std::vector<ReciprocalRow> orbitOf(ReciprocalRow row) {
    std::vector<ReciprocalRow> orbit;
    for (int t = 0; t < 6; ++t) {
        const ReciprocalRow turned = Relabeling{t, false}(row);
        if (std::find(orbit.begin(), orbit.end(), turned) == orbit.end()) orbit.push_back(turned);
    }
    return orbit;
}

// The pseudo-Voigt's share of the interval [lower, upper] (offsets from the
// ring's centre, degrees).
struct Profile {
    double eta;
    double gaussianScale;
    double lorentzianScale;
    double cumulative(double x) const {
        double value = 0;
        if (eta < 1) value += (1 - eta) * 0.5 * std::erf(gaussianScale * x);
        if (eta > 0) value += eta * std::atan(lorentzianScale * x) / std::numbers::pi;
        return value;
    }
};

Profile profileOf(double width, double eta) { return {eta, 2 * std::sqrt(std::numbers::ln2) / width, 2 / width}; }

// The intensity of ring areas given at the points of a pattern, spread by the
// profile over the pattern's intervals. Points are taken in blocks: the
// profile's width is the one at the block's centre, each area is spread over
// the block's window (the block and the profile's reach about it) by the
// shares of its intervals, and beyond the window a Lorentzian's tail is
// taken from the block's areas together at their centre, which it misses by
// far less than 10⁻⁴ of the tail.
class RingSpreader {
public:
    RingSpreader(std::span<const double> twoTheta, const PowderProfile& profile) : angles_(twoTheta), profile_(profile) {
        const std::size_t n = twoTheta.size();
        edges_.resize(n + 1);
        edges_[0] = twoTheta[0] - (twoTheta[1] - twoTheta[0]) / 2;
        for (std::size_t i = 1; i < n; ++i) edges_[i] = (twoTheta[i - 1] + twoTheta[i]) / 2;
        edges_[n] = twoTheta[n - 1] + (twoTheta[n - 1] - twoTheta[n - 2]) / 2;
        const double step = (twoTheta[n - 1] - twoTheta[0]) / static_cast<double>(n - 1);
        uniform_ = true;
        for (std::size_t i = 1; i < n && uniform_; ++i) {
            uniform_ = std::abs(twoTheta[i] - twoTheta[i - 1] - step) < 1e-6 * step;
        }
        step_ = step;
    }

    // Adds the areas (one per point of the pattern) spread into `counts`.
    void spread(std::span<const double> areas, std::span<double> counts) const {
        const std::size_t n = angles_.size();
        const double eta = profile_.eta;
        for (std::size_t first = 0; first < n; first += block) {
            const std::size_t last = std::min(n, first + block);  // past the end
            double total = 0, moment = 0;
            for (std::size_t j = first; j < last; ++j) {
                total += areas[j];
                moment += areas[j] * angles_[j];
            }
            if (total == 0) continue;
            const double centre = (angles_[first] + angles_[last - 1]) / 2;
            const double width = profile_.width(centre);
            if (!(width > 0)) throw std::invalid_argument("the profile's width is not above 0 at some angle of the pattern");
            const Profile shape = profileOf(width, eta);
            const double reach = (eta == 0 ? 8 : 40) * width;
            const auto from = static_cast<std::size_t>(
                std::lower_bound(angles_.begin(), angles_.end(), angles_[first] - reach) - angles_.begin());
            const auto to = static_cast<std::size_t>(
                std::upper_bound(angles_.begin(), angles_.end(), angles_[last - 1] + reach) - angles_.begin());
            const std::size_t windowFirst = from > 0 ? from - 1 : 0;
            const std::size_t windowEnd = std::min(n, to + 1);
            if (uniform_) {
                spreadUniform(areas, counts, first, last, windowFirst, windowEnd, shape);
            } else {
                for (std::size_t j = first; j < last; ++j) {
                    if (areas[j] == 0) continue;
                    double below = shape.cumulative(edges_[windowFirst] - angles_[j]);
                    for (std::size_t p = windowFirst; p < windowEnd; ++p) {
                        const double above = shape.cumulative(edges_[p + 1] - angles_[j]);
                        counts[p] += areas[j] * (above - below) / (edges_[p + 1] - edges_[p]);
                        below = above;
                    }
                }
            }
            if (eta > 0) {
                const double mean = moment / total;
                const double peak = total * eta * 2 / (std::numbers::pi * width);
                addLorentzianTail(counts, angles_, mean, peak, width, 0, windowFirst);
                addLorentzianTail(counts, angles_, mean, peak, width, windowEnd, n);
            }
        }
    }

private:
    static constexpr std::size_t block = 32;

    // On equal steps the share of the interval o steps away is the same for
    // every point of the block: one table of them.
    void spreadUniform(std::span<const double> areas, std::span<double> counts, std::size_t first, std::size_t last,
                       std::size_t windowFirst, std::size_t windowEnd, const Profile& shape) const {
        const long lowest = static_cast<long>(windowFirst) - static_cast<long>(last - 1);
        const long highest = static_cast<long>(windowEnd) - 1 - static_cast<long>(first);
        shares_.resize(static_cast<std::size_t>(highest - lowest + 1));
        // Within 8 widths (and 10 steps) the shares of the intervals; beyond,
        // the Lorentzian's value, which misses its mean over an interval δ
        // at x by δ²/4x² of it (powder.cpp spreads the sticks alike).
        const double exact = std::max(8 / shape.lorentzianScale * 2, 10 * step_);
        const double peak = shape.eta * shape.lorentzianScale / std::numbers::pi;
        std::optional<double> below;
        for (long o = lowest; o <= highest; ++o) {
            const double x = static_cast<double>(o) * step_;
            double& share = shares_[static_cast<std::size_t>(o - lowest)];
            if (std::abs(x) > exact) {
                share = peak / (1 + shape.lorentzianScale * shape.lorentzianScale * x * x);
                below.reset();
                continue;
            }
            if (!below) below = shape.cumulative(x - 0.5 * step_);
            const double above = shape.cumulative(x + 0.5 * step_);
            share = (above - *below) / step_;
            below = above;
        }
        for (std::size_t j = first; j < last; ++j) {
            const double area = areas[j];
            if (area == 0) continue;
            const double* share = shares_.data() + (static_cast<long>(windowFirst) - static_cast<long>(j) - lowest);
            double* out = counts.data() + windowFirst;
            for (std::size_t p = 0; p < windowEnd - windowFirst; ++p) out[p] += area * share[p];
        }
    }

    std::span<const double> angles_;
    std::vector<double> edges_;
    PowderProfile profile_;
    bool uniform_ = false;
    double step_ = 0;
    mutable std::vector<double> shares_;
};

// Adds a ring's area at the measured angle `at` to the areas at the points
// of the pattern, shared between the two points about it so that its mean
// angle is kept; nothing beyond the pattern's ends by more than a step.
void deposit(std::span<const double> twoTheta, std::vector<double>& areas, double at, double area, std::size_t& hint) {
    const std::size_t n = twoTheta.size();
    if (at < twoTheta[0] - (twoTheta[1] - twoTheta[0]) || at > twoTheta[n - 1] + (twoTheta[n - 1] - twoTheta[n - 2])) return;
    if (at <= twoTheta[0]) {
        areas[0] += area;
        return;
    }
    if (at >= twoTheta[n - 1]) {
        areas[n - 1] += area;
        return;
    }
    // The points move little from one ζ to the next: walk from the last one.
    if (hint >= n - 1) hint = n - 2;
    while (hint > 0 && twoTheta[hint] > at) --hint;
    while (hint + 1 < n - 1 && twoTheta[hint + 1] <= at) ++hint;
    const double t = (at - twoTheta[hint]) / (twoTheta[hint + 1] - twoTheta[hint]);
    areas[hint] += area * (1 - t);
    areas[hint + 1] += area * t;
}

// The intensity per layer along a row: the layer's own reflections along
// 00l for crystals without end, else the chain's.
RowIntensity intensityAlong(const PowderRow& row, const StackingChain& chain, const CrystalThickness& thickness) {
    if (thickness.isInfinite() && row.row == ReciprocalRow{0, 0} && !row.basal.empty()) {
        RowIntensity basal;
        basal.intensity.assign(row.transform.grid().points, 0.0);
        basal.sharp = row.basal;
        return basal;
    }
    return rowIntensity(chain, row.transform, thickness, {row.averaging});
}

double totalWeight(const PowderRadiation& radiation) {
    double total = 0;
    for (const SpectralLine& line : radiation.lines) total += line.weight;
    return total;
}

}  // namespace

std::optional<double> sharpnessThickness(const CrystalThickness& thickness) {
    if (thickness.isInfinite()) return std::nullopt;
    const std::vector<double>& shares = thickness.crystalShares();
    double layers = 0, squares = 0;
    for (std::size_t m = 0; m < shares.size(); ++m) {
        const double M = static_cast<double>(m);
        layers += shares[m] * M;
        squares += shares[m] * M * M;
    }
    return layers > 0 ? squares / layers : 1.0;
}

ChainPowderRows::ChainPowderRows(const LayerModel& layer, const PowderConditions& conditions,
                                 std::span<const double> twoTheta, std::optional<InPlane> stagger, CellScaling cell,
                                 std::optional<double> finestThickness, ZetaSampling sampling)
    : finestThickness_(finestThickness) {
    checkAngles(twoTheta);
    if (conditions.radiation.lines.empty()) throw std::invalid_argument("the radiation has no wavelength");
    for (const SpectralLine& line : conditions.radiation.lines) {
        if (!(line.wavelength > 0) || !std::isfinite(line.wavelength)) {
            throw std::invalid_argument("a wavelength and its weight must be positive numbers");
        }
    }
    if (!(layer.a > 0) || !(layer.spacing > 0)) throw std::invalid_argument("the layer has no cell");
    if ((cell.a != 0 && !(cell.a > 0)) || (cell.b != 0 && !(cell.b > 0)) || (cell.spacing != 0 && !(cell.spacing > 0))) {
        throw std::invalid_argument("a scaled cell's a, b and d must be positive");
    }
    if (!(sampling.largest > 0) || !(sampling.perAngleStep > 0) || !std::isfinite(sampling.largest) ||
        !std::isfinite(sampling.perAngleStep)) {
        throw std::invalid_argument("the steps of ζ must be positive numbers");
    }
    if (finestThickness && !(*finestThickness >= 1)) throw std::invalid_argument("a thickness is at least one layer");
    const double a = cell.a > 0 ? cell.a : layer.a;
    const double b = cell.b > 0 ? cell.b : std::sqrt(3.0) * layer.a;
    spacing_ = cell.spacing > 0 ? cell.spacing : layer.spacing;
    netArea_ = a * b;
    LayerModel scaled = layer;
    scaled.a = (a + b / std::sqrt(3.0)) / 2;
    scaled.spacing = spacing_;

    const double topBragg = topBraggAngle(conditions, twoTheta.back());
    largestInverseD_ = 2 * std::sin(topBragg / 2 * degree) / shortestWavelength(conditions.radiation);
    // The smallest change of s in one step of the pattern: its smallest step,
    // at the top angle and the longest wavelength (ds = cos θ / λ d2θ). Above
    // 150° of 2θ, where ds falls to nothing, it is taken at 150°: the points
    // of ζ may lie a few steps apart there, not the whole row a thousand
    // times closer.
    double smallestStep = twoTheta[1] - twoTheta[0];
    for (std::size_t i = 2; i < twoTheta.size(); ++i) smallestStep = std::min(smallestStep, twoTheta[i] - twoTheta[i - 1]);
    const double inverseDStep = smallestStep * degree * std::cos(std::min(75.0, topBragg / 2) * degree) /
                                longestWavelength(conditions.radiation);
    const double s = largestInverseD_;
    const int hMost = static_cast<int>(std::floor(s * a));
    const int kMost = static_cast<int>(std::floor(s * b));
    const bool hexagonal = std::abs(b - std::sqrt(3.0) * a) <= 1e-9 * b;
    // A row sampled from ζ = 0 to the largest ζ that reaches the top, at the
    // step that keeps a point of ζ in each part of a step of 2θ where s
    // moves fastest (ds/dζ = ζ / (d² s), largest at the end of the row).
    const auto addRow = [&](ReciprocalRow row, std::vector<RowRing> rings, double nearest, Averaging averaging) {
        const double zetaEnd = spacing_ * std::sqrt(s * s - nearest * nearest);
        double step = sampling.largest;
        if (zetaEnd > 0) step = std::min(step, sampling.perAngleStep * inverseDStep * spacing_ * spacing_ * s / zetaEnd);
        if (finestThickness_) step = std::min(step, 0.5 / *finestThickness_);
        // A whole number of steps to a period of ζ: the correlations of a
        // finite crystal then fold onto one period (stacking_rows.h), many
        // times faster than a sum at every point.
        const double perPeriod = std::ceil(1 / step - 1e-9);
        step = 1 / perPeriod;
        const auto intervals = static_cast<std::size_t>(std::ceil(zetaEnd * perPeriod - 1e-9));
        const std::size_t points = std::max<std::size_t>(2, intervals + 1);
        // Along 00l every orientation of the layer, and every stagger,
        // scatters alike: the stack repeats at every layer whatever the
        // chain, and crystals without end have there only the layer's own
        // reflections at whole ζ, |U|² per layer.
        if (row == ReciprocalRow{0, 0} && !finestThickness_) {
            const auto orders = static_cast<std::size_t>(std::max(1.0, std::floor(zetaEnd + zeroMargin)));
            LayerRow whole(scaled, Radiation::XRay, row, ZetaGrid{1, 1, orders}, stagger);
            std::vector<SharpReflection> basal;
            for (std::size_t l = 0; l < orders; ++l) {
                if (whole.grid().at(l) <= zetaEnd + zeroMargin) basal.push_back({whole.grid().at(l), std::norm(whole.onGrid(l)[0])});
            }
            rows_.push_back({row, std::move(rings), std::move(whole), averaging, std::move(basal)});
            return;
        }
        // The grid starts a hair below ζ = 0, so that a sharp reflection at
        // ζ = 0 is within it whichever way its ζ rounds.
        const ZetaGrid grid{-zeroMargin, step, points};
        rows_.push_back({row, std::move(rings), LayerRow(scaled, Radiation::XRay, row, grid, stagger), averaging, {}});
    };
    std::vector<ReciprocalRow> seen;
    for (int h = -hMost; h <= hMost; ++h) {
        for (int k = -kMost; k <= kMost; ++k) {
            if ((h + k) % 2 != 0) continue;
            const ReciprocalRow row{h, k};
            if (std::find(seen.begin(), seen.end(), row) != seen.end()) continue;
            const std::vector<ReciprocalRow> orbit = orbitOf(row);
            seen.insert(seen.end(), orbit.begin(), orbit.end());
            if (!hexagonal) {
                for (const ReciprocalRow member : orbit) {
                    const double g = std::hypot(member.h / a, member.k / b);
                    if (g < s) addRow(member, {{g, 1}}, g, Averaging::SingleCrystal);
                }
                continue;
            }
            // The rings of the orbit, and the nearest row (it sets how far ζ runs).
            std::map<double, int> rings;
            double nearest = s;
            for (const ReciprocalRow member : orbit) {
                const double g = std::hypot(member.h / a, member.k / b);
                nearest = std::min(nearest, g);
                if (g < s) ++rings[g];
            }
            if (rings.empty()) continue;
            std::vector<RowRing> ringsOfRow;
            for (const auto& [g, m] : rings) ringsOfRow.push_back({g, m});
            addRow(row, std::move(ringsOfRow), nearest, Averaging::Powder);
        }
    }
}
PowderSource chainPowderSticks(const ChainPowderRows& rows, const StackingChain& chain,
                               const CrystalThickness& thickness) {
    PowderSource source;
    if (!thickness.isInfinite()) return source;
    const double d = rows.spacing();
    const double cellSquared = (d * rows.netArea()) * (d * rows.netArea());
    for (const PowderRow& row : rows.rows()) {
        const RowIntensity intensity = intensityAlong(row, chain, thickness);
        for (const SharpReflection& sharp : intensity.sharp) {
            if (!(sharp.weight > 0)) continue;  // a reflection put out by the stacking, left as rounding
            const double mates = matesOf(sharp.zeta);
            for (const RowRing& ring : row.rings) {
                const double along = sharp.zeta / d;
                const double s = std::hypot(ring.inPlane, along);
                if (!(s > 0)) continue;
                source.sticks.push_back({s, mates * ring.multiplicity, sharp.weight / cellSquared, along / s});
            }
        }
    }
    return source;
}

std::vector<double> chainPowderPattern(const ChainPowderRows& rows, const StackingChain& chain,
                                       const CrystalThickness& thickness, const PowderConditions& conditions,
                                       std::span<const double> twoTheta) {
    checkAngles(twoTheta);
    if (const std::optional<double> sharpest = sharpnessThickness(thickness)) {
        if (!rows.finestThickness() || *sharpest > 1.5 * *rows.finestThickness()) {
            throw std::invalid_argument("the rows were made for thinner crystals than these");
        }
    }
    const double d = rows.spacing();
    const double cellSquared = (d * rows.netArea()) * (d * rows.netArea());
    const double total = totalWeight(conditions.radiation);
    PowderSource sticks;
    std::vector<double> areas(twoTheta.size(), 0.0);
    for (const PowderRow& row : rows.rows()) {
        const RowIntensity intensity = intensityAlong(row, chain, thickness);
        const ZetaGrid& grid = row.transform.grid();
        for (const SharpReflection& sharp : intensity.sharp) {
            if (!(sharp.weight > 0)) continue;
            const double mates = matesOf(sharp.zeta);
            for (const RowRing& ring : row.rings) {
                const double along = sharp.zeta / d;
                const double s = std::hypot(ring.inPlane, along);
                if (s > 0) sticks.sticks.push_back({s, mates * ring.multiplicity, sharp.weight / cellSquared, along / s});
            }
        }
        // The diffuse part by the trapezoids over ζ from −ζ_end to ζ_end,
        // each point a ring of its share.
        for (const RowRing& ring : row.rings) {
            std::vector<std::size_t> hints(conditions.radiation.lines.size(), 0);
            for (std::size_t i = 0; i < grid.points; ++i) {
                const double value = intensity.intensity[i];
                if (value == 0) continue;
                const double share = (i == 0 || i + 1 == grid.points ? 1 : 2) * grid.step;
                const double along = std::max(0.0, grid.at(i)) / d;
                const double s = std::hypot(ring.inPlane, along);
                if (!(s > 0)) continue;
                const double perLine = conditions.scale * marchDollaseFactor(conditions.marchDollase, along / s) *
                                       ring.multiplicity * share * value / cellSquared;
                for (std::size_t l = 0; l < conditions.radiation.lines.size(); ++l) {
                    const SpectralLine& line = conditions.radiation.lines[l];
                    const std::optional<RingPlace> place = ringPlace(s, line.wavelength, conditions);
                    if (!place) continue;
                    const double area = perLine * line.weight / total * conditions.polarisation(place->bragg) *
                                        lorentzFactor(s, line.wavelength);
                    deposit(twoTheta, areas, place->measured, area, hints[l]);
                }
            }
        }
    }
    std::vector<double> counts = powderPattern(sticks, conditions, twoTheta);
    RingSpreader(twoTheta, conditions.profile).spread(areas, counts);
    return counts;
}

MixturePattern mixturePowderPattern(const ChainPowderRows& rows, std::span<const MixtureComponent> mixture,
                                    const CrystalThickness& thickness, const PowderConditions& conditions,
                                    std::span<const double> twoTheta) {
    if (mixture.empty()) throw std::invalid_argument("a mixture needs at least one chain");
    for (const MixtureComponent& component : mixture) {
        if (!component.chain) throw std::invalid_argument("a component of the mixture has no chain");
        if (!(component.fraction >= 0) || !std::isfinite(component.fraction)) {
            throw std::invalid_argument("a fraction of the mixture must be a number of 0 or more");
        }
    }
    MixturePattern result;
    result.total.assign(twoTheta.size(), 0.0);
    for (const MixtureComponent& component : mixture) {
        std::vector<double> pattern = chainPowderPattern(rows, *component.chain, thickness, conditions, twoTheta);
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] *= component.fraction;
            result.total[i] += pattern[i];
        }
        result.components.push_back(std::move(pattern));
    }
    return result;
}

}  // namespace kerv
