#include "kerv/matching.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/fingerprint_count.h"
#include "engine/hash_mix.h"
#include "engine/orientation.h"
#include "kerv/enumeration.h"

namespace kerv {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Residue modulo m in 0..m−1.
constexpr int modulo(long long value, int m) {
    const long long r = value % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// Quotient rounded towards −∞.
constexpr int floorDivide(long long value, long long divisor) {
    const long long q = value / divisor;
    return static_cast<int>(q * divisor > value ? q - 1 : q);
}

// The six row classes: (h mod 3, k mod 3) with k not divisible by 3 decide
// |G|² (positions are whole thirds of a and b). Class (h, 1) is numbered h,
// class (h, 2) is 3 + h; class (−h, 2) is the Friedel mate of (h, 1).
int rowClass(int h3, int k3) { return (k3 - 1) * 3 + h3; }

// The stagger of a layer of orientation 0..5 (60° steps from a), in thirds
// of a and b, each component in 0..2.
struct Stagger {
    std::array<std::uint8_t, 6> x{};
    std::array<std::uint8_t, 6> y{};
};

const Stagger& staggers() {
    static const Stagger table = [] {
        Stagger s;
        for (int orientation = 0; orientation < 6; ++orientation) {
            const std::array<int, 1> layer = {orientation == 0 ? 6 : orientation};
            const StackingOffset step = stackingVectors(layer).front();
            s.x[static_cast<std::size_t>(orientation)] = static_cast<std::uint8_t>(modulo(step.x, 3));
            s.y[static_cast<std::size_t>(orientation)] = static_cast<std::uint8_t>(modulo(step.y, 3));
        }
        return s;
    }();
    return table;
}

// |G|² is kept on a grid of 2^-20: well above the rounding of sums of a few
// hundred roots of unity, well below any difference that intensities show.
// Candidates that are alike in exact arithmetic thus get the same values
// bit for bit, and the same R1 (unless a value falls within that rounding of
// a midpoint of the grid, a chance of about 1e-7 per value and candidate).
// Whole values, 0 among them, sit on the grid and are always alike.
constexpr double intensityGrid = 1048576.0;

// The unit of ζ that the position t (ζ = t / 3N) falls in, centred on the
// whole numbers of ζ: ζ rounded, halves away from zero. The windows of
// Friedel mates (−ζ) are then mirror images, whatever sign the input
// gives ζ.
int windowOf(int t, int layers) {
    const long long magnitude = t < 0 ? -static_cast<long long>(t) : t;
    const int window = floorDivide(2 * magnitude + 3LL * layers, 6LL * layers);
    return t < 0 ? -window : window;
}

}  // namespace

ReciprocalRow Relabeling::operator()(ReciprocalRow row) const {
    if (mirrored) row.h = -row.h;
    for (int turn = 0; turn < turns; ++turn) row = {(row.h - row.k) / 2, (3 * row.h + row.k) / 2};
    return row;
}

// ---- The standard frame -------------------------------------------------

StandardStacking::StandardStacking(std::span<const int> rtw) {
    checkLayerCount(static_cast<long long>(rtw.size()));
    // Layer 1 lies along a: orientation 6, that is 0°.
    positions_ = stackingVectors(orientationsFrom(rtw, 6));
}

bool StandardStacking::isReflection(ReciprocalRow row, int t) const {
    const StackingOffset d = netDisplacement();
    return modulo(static_cast<long long>(t) + static_cast<long long>(row.h) * d.x + static_cast<long long>(row.k) * d.y,
                  3) == 0;
}

std::complex<double> StandardStacking::stackingFactor(ReciprocalRow row, int t) const {
    const int n = layers();
    const int period = 3 * n;
    std::complex<double> sum = 0;
    for (int j = 1; j <= n; ++j) {
        const StackingOffset p = position(j);
        const long long residue = static_cast<long long>(row.h) * p.x + static_cast<long long>(row.k) * p.y;
        const int phase = modulo(n * modulo(residue, 3) + static_cast<long long>(j) * modulo(t, period), period);
        sum += std::polar(1.0, 2 * std::numbers::pi * phase / period);
    }
    return sum;
}

// ---- Observations and scores --------------------------------------------

ObservedPattern::ObservedPattern(int layers, std::span<const Observation> observations) : layers_(layers) {
    checkLayerCount(layers);
    const int period = 3 * layers;
    cosines_.resize(static_cast<std::size_t>(period));
    sines_.resize(static_cast<std::size_t>(period));
    for (int i = 0; i < period; ++i) {
        const double angle = 2 * std::numbers::pi * i / period;
        cosines_[static_cast<std::size_t>(i)] = std::cos(angle);
        sines_[static_cast<std::size_t>(i)] = std::sin(angle);
    }

    // Intensities and sigmas are scaled by powers of two, which changes no
    // R1 by a single bit, so that no sum of squares can overflow.
    double largest = 0;
    double smallestSigma = std::numeric_limits<double>::infinity();
    for (const Observation& o : observations) {
        if (std::isfinite(o.intensity)) largest = std::max(largest, std::abs(o.intensity));
        if (o.sigma > 0 && std::isfinite(o.sigma)) smallestSigma = std::min(smallestSigma, o.sigma);
    }
    const int intensityExponent = largest > 0 ? std::ilogb(largest) : 0;
    const int sigmaExponent = std::isfinite(smallestSigma) ? std::ilogb(smallestSigma) : 0;

    for (const Observation& o : observations) {
        if (isFamilyRow(o.row)) {
            ++onFamilyRows_;
            continue;
        }
        const double thirds = 3 * o.l;
        const double nearest = std::nearbyint(thirds);
        if (!(std::abs(thirds - nearest) <= 0.45) || std::abs(nearest) > 1e9) {
            // No polytype has a reflection there: it counts for every
            // candidate with |G|² = 0, the same misfit |I| for all.
            ++offEveryLattice_;
            if (std::isfinite(o.intensity)) {
                const double scaled = std::ldexp(o.intensity, -intensityExponent);
                unexplained_ += std::abs(scaled);
                totalIntensity_ += o.intensity;
                intensityMagnitude_ += std::abs(o.intensity);
                scaledTotal_ += scaled;
            }
            continue;
        }
        Used u;
        u.row = o.row;
        u.t = static_cast<int>(nearest);
        u.window = windowOf(u.t, layers);
        u.intensity = std::ldexp(o.intensity, -intensityExponent);
        const double sigma = std::ldexp(o.sigma, -sigmaExponent);
        u.weight = o.sigma > 0 ? 1 / (sigma * sigma) : 1;
        used_.push_back(u);
        totalIntensity_ += o.intensity;
        intensityMagnitude_ += std::abs(o.intensity);
        scaledTotal_ += u.intensity;
    }
    std::stable_sort(used_.begin(), used_.end(), [](const Used& a, const Used& b) {
        return std::tie(a.row.h, a.row.k, a.window) < std::tie(b.row.h, b.row.k, b.window);
    });
    for (std::size_t i = 0; i < used_.size(); ++i) {
        const Used& u = used_[i];
        if (i == 0 || u.row != used_[i - 1].row || u.window != used_[i - 1].window) scaleGroups_.push_back(i);
    }
    scaleGroups_.push_back(used_.size());
    std::vector<double> groupIntensities;
    for (std::size_t g = 0; g + 1 < scaleGroups_.size(); ++g) {
        double sum = 0;
        for (std::size_t i = scaleGroups_[g]; i < scaleGroups_[g + 1]; ++i) sum += used_[i].intensity;
        groupIntensities.push_back(sum);
        checkOrder_.push_back(g);
    }
    std::stable_sort(checkOrder_.begin(), checkOrder_.end(),
                     [&](std::size_t a, std::size_t b) { return groupIntensities[a] > groupIntensities[b]; });

    // Sites: one per row class and position within a period.
    std::vector<int> siteOf(static_cast<std::size_t>(6 * period), -1);
    for (Used& u : used_) {
        const int tInPeriod = modulo(u.t, period);
        const int cls = rowClass(modulo(u.row.h, 3), modulo(u.row.k, 3));
        int& site = siteOf[static_cast<std::size_t>(cls * period + tInPeriod)];
        if (site < 0) {
            site = static_cast<int>(sites_.size());
            // (h mod 6, k mod 6) keeps the class and the parity of h + k.
            sites_.push_back({{modulo(u.row.h, 6), modulo(u.row.k, 6)}, tInPeriod});
        }
        u.site = site;
    }
    for (const Used& u : used_) {
        siteOf_.push_back(static_cast<std::uint16_t>(u.site));
        intensities_.push_back(u.intensity);
        weights_.push_back(u.weight);
        weightedIntensities_.push_back(u.weight * u.intensity);
    }

    // What the observations at each site add to the residual when the site
    // is on none of a candidate's reflections.
    std::vector<double> siteMagnitudes(sites_.size(), 0.0);
    for (const Used& u : used_) siteMagnitudes[static_cast<std::size_t>(u.site)] += std::abs(u.intensity);
    const auto noReflection = static_cast<std::uint16_t>(3 * layers);

    // For each net displacement, every relabeling and the table entry of
    // each site: the entry of 0 where the site is on no reflection.
    for (int x = 0; x < 3; ++x) {
        for (int y = 0; y < 3; ++y) {
            std::vector<Placement> every, some;
            for (int g = 0; g < static_cast<int>(relabelings.size()); ++g) {
                Placement placement{g, {}};
                for (std::size_t s = 0; s < sites_.size(); ++s) {
                    const Site& site = sites_[s];
                    const ReciprocalRow row = relabelings[static_cast<std::size_t>(g)](site.row);
                    const int h3 = modulo(row.h, 3);
                    const int k3 = modulo(row.k, 3);
                    const int offset = modulo(h3 * x + k3 * y, 3);
                    if ((site.t + offset) % 3 != 0) {
                        placement.entries.push_back(noReflection);
                        placement.unplacedMisfit += siteMagnitudes[s];
                        continue;
                    }
                    const int reflection = ((site.t + offset) / 3) % layers;
                    // A row (h, 2) reads its Friedel mate (−h, 1) at the reflection
                    // mirrored about the mate's first: G(−h, −k, ζ) is the
                    // conjugate of G(h, k, −ζ).
                    const int mate = (3 - h3) % 3;
                    const int mateFirst = modulo(mate * x + y, 3) == 0 ? 0 : 1;
                    const int entry = k3 == 1 ? h3 * layers + reflection
                                              : mate * layers + modulo(mateFirst - reflection, layers);
                    placement.entries.push_back(static_cast<std::uint16_t>(entry));
                }
                const bool placesEvery = std::find(placement.entries.begin(), placement.entries.end(), noReflection) ==
                                         placement.entries.end();
                (placesEvery ? every : some).push_back(std::move(placement));
            }
            // Those that leave least unplaced first: they mostly set the
            // bound that the others are dropped by before they are summed.
            std::stable_sort(some.begin(), some.end(), [](const Placement& a, const Placement& b) {
                return a.unplacedMisfit < b.unplacedMisfit;
            });
            Placements& placements = placements_[static_cast<std::size_t>(3 * x + y)];
            placements.placingEvery = every.size();
            placements.telling = every.size();
            if (every.empty()) {
                while (placements.telling < some.size() &&
                       some[placements.telling].unplacedMisfit == some.front().unplacedMisfit) {
                    ++placements.telling;
                }
            }
            placements.each = std::move(every);
            for (Placement& p : some) placements.each.push_back(std::move(p));
        }
    }
    for (Placements& placements : placements_) {
        const std::size_t count = placements.each.size();
        placements.bySite.resize(sites_.size() * count);
        for (std::size_t p = 0; p < count; ++p) {
            for (std::size_t site = 0; site < sites_.size(); ++site) {
                placements.bySite[site * count + p] = placements.each[p].entries[site];
            }
        }
    }

    stride_ = (static_cast<std::size_t>(period) + 7) / 8 * 8;
    layerTerms_.assign(static_cast<std::size_t>(layers) * 6 * stride_, 0.0);
    for (int j = 0; j < layers; ++j) {
        for (int residue = 0; residue < 3; ++residue) {
            double* cosines = layerTerms_.data() + (static_cast<std::size_t>(j) * 3 + residue) * 2 * stride_;
            double* sines = cosines + stride_;
            for (int t = 0; t < period; ++t) {
                const auto phase = static_cast<std::size_t>(
                    modulo(static_cast<long long>(layers) * residue + static_cast<long long>(j + 1) * t, period));
                cosines[t] = cosines_[phase];
                sines[t] = sines_[phase];
            }
        }
    }
}

// R1 is first checked against the bound: the scale groups in the order that
// tells soonest, each group's misfit summed on its own in two interleaved
// parts. The check drops a candidate whose misfit so far is above the bound
// by more than sums in another order can differ (n terms: n units of
// rounding of the whole at most). A candidate that passes gets R1 summed
// in the order of the observations, the same to the last bit whatever the
// order of the check.

double ObservedPattern::limitOf(double bound) const {
    // A little above the bound, so that rounding never drops a candidate
    // whose R1 equals it.
    return bound * scaledTotal_ * (1 + 1e-9);
}

bool ObservedPattern::passesCheck(const double* values, double limit, double misfit,
                                  std::size_t position, double* scales) const {
    const double checkLimit = limit * (1 + 1e-9);
    const std::uint16_t* siteOf = siteOf_.data();
    const double* intensities = intensities_.data();
    const double* weights = weights_.data();
    const double* weightedIntensities = weightedIntensities_.data();
    for (; position < checkOrder_.size(); ++position) {
        const std::size_t g = checkOrder_[position];
        const std::size_t begin = scaleGroups_[g];
        const std::size_t end = scaleGroups_[g + 1];
        double cross = 0;
        double square = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double calculated = values[siteOf[i]];
            cross += weightedIntensities[i] * calculated;
            square += weights[i] * calculated * calculated;
        }
        const double scale = square > 0 ? cross / square : 0;
        scales[g] = scale;
        double even = 0;
        double odd = 0;
        std::size_t i = begin;
        for (; i + 1 < end; i += 2) {
            even += std::abs(intensities[i] - scale * values[siteOf[i]]);
            odd += std::abs(intensities[i + 1] - scale * values[siteOf[i + 1]]);
        }
        if (i < end) even += std::abs(intensities[i] - scale * values[siteOf[i]]);
        misfit += even + odd;
        if (misfit > checkLimit) return false;
    }
    return true;
}

double ObservedPattern::r1Given(const double* values, double limit,
                                const double* scales) const {
    const std::uint16_t* siteOf = siteOf_.data();
    const double* intensities = intensities_.data();
    double residual = unexplained_;
    for (std::size_t g = 0; g + 1 < scaleGroups_.size(); ++g) {
        const double scale = scales[g];
        for (std::size_t i = scaleGroups_[g]; i < scaleGroups_[g + 1]; ++i) {
            residual += std::abs(intensities[i] - scale * values[siteOf[i]]);
        }
    }
    return residual > limit ? infinity : residual / scaledTotal_;
}

double ObservedPattern::r1Of(const double* values, double bound, double* scales) const {
    const double limit = limitOf(bound);
    return passesCheck(values, limit, unexplained_, 0, scales) ? r1Given(values, limit, scales) : infinity;
}

namespace {

// Two doubles side by side, one per placement: each lane does what the
// scalar code does, operation for operation, so that its sums are the same
// to the last bit.
using Lanes = double __attribute__((vector_size(16)));
using LaneBits = std::uint64_t __attribute__((vector_size(16)));

Lanes absolute(Lanes v) {
    constexpr LaneBits magnitude = {0x7fffffffffffffffULL, 0x7fffffffffffffffULL};
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneBits>(v) & magnitude);
}

}  // namespace

// Two placements at once, sharing the observations' loads, each summed as
// alone in its own lane; when one is dropped, the other goes on alone.
std::pair<double, double> ObservedPattern::r1OfPair(const double* valuesA, const double* valuesB, double bound,
                                                    double* scalesA, double* scalesB) const {
    const double limit = limitOf(bound);
    const double checkLimit = limit * (1 + 1e-9);
    const std::uint16_t* siteOf = siteOf_.data();
    const double* intensities = intensities_.data();
    const double* weights = weights_.data();
    const double* weightedIntensities = weightedIntensities_.data();
    Lanes misfit = {unexplained_, unexplained_};
    bool passesA = true;
    bool passesB = true;
    std::size_t position = 0;
    for (; position < checkOrder_.size(); ++position) {
        const std::size_t g = checkOrder_[position];
        const std::size_t begin = scaleGroups_[g];
        const std::size_t end = scaleGroups_[g + 1];
        Lanes cross = {0, 0};
        Lanes square = {0, 0};
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint16_t site = siteOf[i];
            const Lanes calculated = {valuesA[site], valuesB[site]};
            const Lanes weight = {weights[i], weights[i]};
            const Lanes weightedIntensity = {weightedIntensities[i], weightedIntensities[i]};
            cross += weightedIntensity * calculated;
            square += weight * calculated * calculated;
        }
        const double scaleA = square[0] > 0 ? cross[0] / square[0] : 0;
        const double scaleB = square[1] > 0 ? cross[1] / square[1] : 0;
        scalesA[g] = scaleA;
        scalesB[g] = scaleB;
        const Lanes scale = {scaleA, scaleB};
        Lanes part = {0, 0};
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint16_t site = siteOf[i];
            const Lanes calculated = {valuesA[site], valuesB[site]};
            const Lanes intensity = {intensities[i], intensities[i]};
            part += absolute(intensity - scale * calculated);
        }
        misfit += part;
        passesA = misfit[0] <= checkLimit;
        passesB = misfit[1] <= checkLimit;
        if (!passesA || !passesB) {
            ++position;
            break;
        }
    }
    if (passesA && !passesB) passesA = passesCheck(valuesA, limit, misfit[0], position, scalesA);
    if (passesB && !passesA) passesB = passesCheck(valuesB, limit, misfit[1], position, scalesB);
    return {passesA ? r1Given(valuesA, limit, scalesA) : infinity,
            passesB ? r1Given(valuesB, limit, scalesB) : infinity};
}

bool CandidateScorer::intensitiesNormaliseR1() const {
    const double total = totalIntensity();
    return total > 0 && total >= smallestIntensityShare * intensityMagnitude();
}

std::unique_ptr<CandidateScorer::Cursor> CandidateScorer::cursor() const {
    class Plain final : public Cursor {
    public:
        explicit Plain(const CandidateScorer& scorer) : scorer_(scorer) {}
        Score score(std::span<const int> rtw, double bound) override { return scorer_.score(rtw, bound); }

    private:
        const CandidateScorer& scorer_;
    };
    return std::make_unique<Plain>(*this);
}

// The partial sums of G, layer by layer: after layer j, over every position
// t of a period and the three row classes (h, 1), the sum of what layers
// 1..j add. A candidate that shares its first symbols with the one before
// shares the positions and sums of the layers those symbols place, and
// these are added in the same order as for a candidate alone, so that the
// sums are the same bit for bit.
class ObservedPattern::PrefixCursor final : public CandidateScorer::Cursor {
public:
    explicit PrefixCursor(const ObservedPattern& pattern)
        : pattern_(pattern),
          layers_(static_cast<std::size_t>(pattern.layers_)),
          sums_((layers_ + 1) * 6 * pattern.stride_, 0.0),
          x_(layers_),
          y_(layers_),
          orientations_(layers_),
          symbols_(layers_, -1),
          scales_(2 * pattern.scaleGroups_.size()),
          values_(relabelings.size() * pattern.sites_.size()) {}

    Score score(std::span<const int> rtw, double bound) override;

private:
    // The sums after `layer` layers (0 for none: all zero).
    double* sumsAfter(std::size_t layer) { return sums_.data() + layer * 6 * pattern_.stride_; }

    const ObservedPattern& pattern_;
    std::size_t layers_;
    std::vector<double> sums_;
    std::vector<std::uint8_t> x_;  // position of each layer, in thirds of a and b
    std::vector<std::uint8_t> y_;
    std::vector<std::uint8_t> orientations_;  // of each layer, 0..5
    std::vector<int> symbols_;    // of the candidate before, reduced to 0..5
    std::vector<double> scales_;  // R1's scratch: a scale per scale group, for two placements
    std::vector<double> values_;  // |G|² at each site as each placement reads it
    std::size_t placedLayers_ = 0;  // layers whose positions are known
    std::size_t summedLayers_ = 0;  // layers whose sums are known

public:
    // The placement of the last candidate's least R1 (the first of equals);
    // none when every R1 was above the bound.
    const Placement* bestPlacement_ = nullptr;
};

ObservedPattern::Score ObservedPattern::PrefixCursor::score(std::span<const int> rtw, double bound) {
    const ObservedPattern& pattern = pattern_;
    const std::size_t n = layers_;
    const auto period = static_cast<std::size_t>(3 * n);
    if (rtw.size() != n) {
        throw std::invalid_argument("a candidate of " + std::to_string(rtw.size()) + " layers, not " +
                                    std::to_string(n));
    }

    // Layer j stands where symbols 1..j−1 put it: the layers up to the first
    // symbol that differs from the candidate before keep their positions.
    std::size_t same = 0;
    while (same + 1 < n && modulo(rtw[same], 6) == symbols_[same]) ++same;
    placedLayers_ = std::min(placedLayers_, same + 1);
    summedLayers_ = std::min(summedLayers_, same + 1);
    for (std::size_t j = same; j + 1 < n; ++j) symbols_[j] = modulo(rtw[j], 6);

    const Stagger& stagger = staggers();
    for (std::size_t j = placedLayers_; j < n; ++j) {
        int px = j == 0 ? 0 : x_[j - 1];
        int py = j == 0 ? 0 : y_[j - 1];
        const int orientation = j == 0 ? 0 : orientations_[j - 1] + symbols_[j - 1];
        orientations_[j] = static_cast<std::uint8_t>(orientation >= 6 ? orientation - 6 : orientation);
        const std::size_t o = orientations_[j];
        px += stagger.x[o];
        py += stagger.y[o];
        x_[j] = static_cast<std::uint8_t>(px >= 3 ? px - 3 : px);
        y_[j] = static_cast<std::uint8_t>(py >= 3 ? py - 3 : py);
    }
    placedLayers_ = n;
    const int px = x_[n - 1];
    const int py = y_[n - 1];
    const Placements& placements = pattern.placements_[static_cast<std::size_t>(3 * px + py)];
    Score result;
    if (pattern.used_.empty()) return result;
    result.placed = true;
    result.placesEvery = placements.placingEvery > 0;

    // The sums of the layers before the last, at every position.
    const std::size_t stride = pattern.stride_;
    for (std::size_t j = summedLayers_; j + 1 < n; ++j) {
        const double* before = sumsAfter(j);
        double* after = sumsAfter(j + 1);
        for (int h3 = 0; h3 < 3; ++h3) {
            const int residue = (h3 * x_[j] + y_[j]) % 3;
            const double* terms = pattern.layerTerms_.data() + (j * 3 + static_cast<std::size_t>(residue)) * 2 * stride;
            const std::size_t at = static_cast<std::size_t>(h3) * 2 * stride;
            for (std::size_t t = 0; t < 2 * stride; ++t) after[at + t] = before[at + t] + terms[t];
        }
    }
    summedLayers_ = n - 1;

    // |G|² at the N reflections of each row class (h, 1), the last layer
    // added only there; the rows (h, 2) read their Friedel mates.
    // After the rows, the entry of the sites on no reflection.
    std::array<double, 3 * maxLayers + 1> table;
    std::array<std::uint64_t, 3 * maxLayers + 1> bits;
    table[3 * n] = 0;
    bits[3 * n] = 0;
    const double* sums = sumsAfter(n - 1);
    const std::size_t last = n - 1;
    for (std::size_t h3 = 0; h3 < 3; ++h3) {
        const int offset = modulo(static_cast<long long>(h3) * px + py, 3);  // reflections at t = 3l − offset
        const double* re = sums + h3 * 2 * stride;
        const double* im = re + stride;
        const int residue = static_cast<int>((h3 * x_[last] + y_[last]) % 3);
        const double* termRe = pattern.layerTerms_.data() + (last * 3 + static_cast<std::size_t>(residue)) * 2 * stride;
        const double* termIm = termRe + stride;
        double* row = table.data() + h3 * n;
        std::uint64_t* rowBits = bits.data() + h3 * n;
        for (std::size_t l = 0; l < n; ++l) {
            const std::size_t t = l == 0 && offset != 0 ? period - static_cast<std::size_t>(offset)
                                                         : 3 * l - static_cast<std::size_t>(offset);
            const double g = re[t] + termRe[t];
            const double h = im[t] + termIm[t];
            // Rounded to the grid (|G|² is not negative).
            const auto value = static_cast<std::int64_t>((g * g + h * h) * intensityGrid + 0.5);
            row[l] = static_cast<double>(value);
            rowBits[l] = static_cast<std::uint64_t>(value);
        }
    }

    // The relabelings that tell the candidate's group: the hash of the |G|²
    // each gives the sites (the placements' hashes worked out side by
    // side), and for a new set of values R1.
    const std::size_t count = placements.each.size();
    const std::size_t hashed = placements.telling;
    const std::size_t sites = pattern.sites_.size();
    std::array<std::uint64_t, relabelings.size()> hashOf{};
    const std::uint16_t* bySite = placements.bySite.data();
    double* values = values_.data();
    if (hashed == 2) {
        // The commonest case (a net displacement that two relabelings
        // place), its two chains written out.
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        for (std::size_t site = 0; site < sites; ++site, bySite += count) {
            first = mixed(first, bits[bySite[0]]);
            second = mixed(second, bits[bySite[1]]);
            values[site] = table[bySite[0]];
            values[sites + site] = table[bySite[1]];
        }
        hashOf[0] = first;
        hashOf[1] = second;
    } else {
        for (std::size_t site = 0; site < sites; ++site, bySite += count) {
            for (std::size_t p = 0; p < hashed; ++p) {
                const std::uint16_t entry = bySite[p];
                hashOf[p] = mixed(hashOf[p], bits[entry]);
                values[p * sites + site] = table[entry];
            }
        }
    }
    std::array<std::uint64_t, relabelings.size()> hashes{};
    std::array<const double*, relabelings.size()> readings{};
    std::array<std::size_t, relabelings.size()> placementOf{};
    std::size_t distinct = 0;
    for (std::size_t p = 0; p < hashed; ++p) {
        const std::uint64_t hash = hashOf[p];
        if (std::find(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(distinct), hash) !=
            hashes.begin() + static_cast<std::ptrdiff_t>(distinct)) {
            continue;
        }
        readings[distinct] = values + p * sites;
        placementOf[distinct] = p;
        hashes[distinct++] = hash;
    }
    // R1 of each new set of values, two at a time; one whose observations
    // on no reflection alone leave more than the bound allows is dropped
    // unsummed (a little above the limit, past any rounding of the sums).
    double best = infinity;
    const std::size_t groups = pattern.scaleGroups_.size();
    const auto leavesTooMuch = [&](std::size_t p) {
        const double cut = pattern.limitOf(std::min(bound, best)) * (1 + 1e-6);
        return pattern.unexplained_ + placements.each[p].unplacedMisfit > cut;
    };
    const auto next = [&](std::size_t& r) {
        for (; r < distinct; ++r) {
            if (!leavesTooMuch(placementOf[r])) return r++;
        }
        return distinct;
    };
    const auto keep = [&](double r1, std::size_t p) {
        if (r1 < best) {
            best = r1;
            bestPlacement_ = &placements.each[p];
        }
    };
    bestPlacement_ = nullptr;
    std::size_t r = 0;
    for (std::size_t a = next(r); a < distinct; a = next(r)) {
        const std::size_t b = next(r);
        if (b < distinct) {
            const auto [ra, rb] = pattern.r1OfPair(readings[a], readings[b], std::min(bound, best), scales_.data(),
                                                   scales_.data() + groups);
            keep(ra, placementOf[a]);
            keep(rb, placementOf[b]);
        } else {
            keep(pattern.r1Of(readings[a], std::min(bound, best), scales_.data()), placementOf[a]);
        }
    }
    // The other relabelings, which leave some observation on no reflection:
    // scored too (an observation on no reflection counts with |G|² = 0),
    // their values read only when what they leave unplaced does not
    // already put them above the bound.
    for (std::size_t p = hashed; p < count; ++p) {
        if (leavesTooMuch(p)) continue;
        double* reading = values + p * sites;
        for (std::size_t site = 0; site < sites; ++site) reading[site] = table[placements.bySite[site * count + p]];
        keep(pattern.r1Of(reading, std::min(bound, best), scales_.data()), p);
    }
    std::sort(hashes.begin(), hashes.begin() + static_cast<std::ptrdiff_t>(distinct));
    std::uint64_t fingerprint = mixed(0, distinct);
    for (std::size_t i = 0; i < distinct; ++i) fingerprint = mixed(fingerprint, hashes[i]);
    result.r1 = best;
    result.fingerprint = fingerprint;
    return result;
}

ObservedPattern::Score ObservedPattern::score(std::span<const int> rtw, double bound) const {
    return PrefixCursor(*this).score(rtw, bound);
}

ObservedPattern::Unexplained ObservedPattern::unexplainedBy(std::span<const int> rtw) const {
    PrefixCursor cursor(*this);
    cursor.score(rtw, infinity);
    Unexplained result{offEveryLattice_, used_.size() + offEveryLattice_, unexplained_};
    if (const Placement* placement = cursor.bestPlacement_) {
        const auto noReflection = static_cast<std::uint16_t>(3 * layers_);
        for (std::size_t i = 0; i < used_.size(); ++i) {
            if (placement->entries[siteOf_[i]] != noReflection) continue;
            ++result.observations;
            result.share += std::abs(intensities_[i]);
        }
    }
    result.share = scaledTotal_ > 0 ? result.share / scaledTotal_ : 0;
    return result;
}

std::unique_ptr<CandidateScorer::Cursor> ObservedPattern::cursor() const {
    return std::make_unique<PrefixCursor>(*this);
}

// ---- Ranking --------------------------------------------------------------

namespace {

constexpr std::size_t batchSize = 2048;

// Candidates handed from the source to the scoring threads, N symbols each.
struct Batch {
    std::vector<int> symbols;
    std::size_t count() const { return symbols.size(); }
};

// A bounded queue of batches between the source and the scoring threads.
class BatchQueue {
public:
    explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for room; false once the ranking has been abandoned.
    bool push(Batch batch) {
        std::unique_lock lock(mutex_);
        notFull_.wait(lock, [&] { return abandoned_ || batches_.size() < capacity_; });
        if (abandoned_) return false;
        batches_.push_back(std::move(batch));
        notEmpty_.notify_one();
        return true;
    }

    // The next batch; false when there are no more.
    bool pop(Batch& batch) {
        std::unique_lock lock(mutex_);
        notEmpty_.wait(lock, [&] { return abandoned_ || ended_ || !batches_.empty(); });
        if (abandoned_ || batches_.empty()) return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        notFull_.notify_one();
        return true;
    }

    // No more batches will come.
    void end() {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        notEmpty_.notify_all();
    }

    // Stops both sides.
    void abandon() {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<Batch> batches_;
    std::size_t capacity_;
    bool ended_ = false;
    bool abandoned_ = false;
};

struct GroupEntry {
    std::vector<std::vector<int>> members;  // sorted, at most the limit
    std::uint64_t count = 0;
};

// Adds a member to the sorted list, keeping the smallest `limit`.
void addMember(std::vector<std::vector<int>>& members, std::vector<int> member, std::size_t limit) {
    const auto at = std::lower_bound(members.begin(), members.end(), member);
    if ((at != members.end() && *at == member) || static_cast<std::size_t>(at - members.begin()) >= limit) return;
    members.insert(at, std::move(member));
    if (members.size() > limit) members.pop_back();
}

// The best groups one thread has seen, ordered by R1 and then fingerprint:
// the same order for every member of a group, so that a group is kept or
// dropped whole whichever thread sees which member.
class Board {
public:
    using Key = std::pair<double, std::uint64_t>;

    Board(std::size_t top, std::size_t memberLimit) : top_(top), memberLimit_(memberLimit) {}

    // The R1 a candidate must not exceed to be kept.
    double bound() const { return groups_.size() < top_ ? infinity : std::prev(groups_.end())->first.first; }

    // Offers a group member (a candidate, or with `count` 2 a candidate and
    // its mirror image); `member` makes the member's canonical form.
    template <typename MakeMember>
    void offer(const Key& key, std::uint64_t count, MakeMember&& member) {
        if (groups_.size() >= top_ && std::prev(groups_.end())->first < key) return;
        GroupEntry& entry = groups_[key];
        entry.count += count;
        addMember(entry.members, member(), memberLimit_);
        if (groups_.size() > top_) groups_.erase(std::prev(groups_.end()));
    }

    void absorb(Board& other) {
        for (auto& [key, entry] : other.groups_) {
            if (groups_.size() >= top_ && std::prev(groups_.end())->first < key) continue;
            GroupEntry& mine = groups_[key];
            mine.count += entry.count;
            for (std::vector<int>& member : entry.members) addMember(mine.members, std::move(member), memberLimit_);
            if (groups_.size() > top_) groups_.erase(std::prev(groups_.end()));
        }
    }

    std::map<Key, GroupEntry>& groups() { return groups_; }

private:
    std::size_t top_;
    std::size_t memberLimit_;
    std::map<Key, GroupEntry> groups_;
};

// What one scoring thread has found, on cache lines of its own: its counts
// change with every candidate.
struct alignas(64) ThreadTally {
    std::uint64_t candidates = 0;
    std::uint64_t placed = 0;
    std::uint64_t placingEvery = 0;
    Board board;
};

// The fingerprints of the groups, counted in shards by their leading bits,
// each shard behind a lock of its own, so that threads handing over what
// they have seen seldom wait for each other. The shards hold disjoint
// ranges of values: their counts add up, and listed one after another their
// values come in increasing order.
class GroupCount {
public:
    explicit GroupCount(std::size_t memory) {
        for (auto& shard : shards_) shard = std::make_unique<Shard>(memory / shardCount);
    }

    // Counts the fingerprints; `scratch` is the caller's room to sort them
    // by shard. A shard that another thread holds is passed over and come
    // back to, and a full table is sorted and written outside the lock.
    void add(std::span<const std::uint64_t> fingerprints, std::vector<std::uint64_t>& scratch) {
        std::array<std::size_t, shardCount + 1> start{};
        for (const std::uint64_t f : fingerprints) ++start[shardOf(f) + 1];
        for (std::size_t k = 0; k < shardCount; ++k) start[k + 1] += start[k];
        scratch.resize(fingerprints.size());
        std::array<std::size_t, shardCount> next;
        std::copy_n(start.begin(), shardCount, next.begin());
        for (const std::uint64_t f : fingerprints) scratch[next[shardOf(f)]++] = f;
        std::array<bool, shardCount> done{};
        for (bool waiting = false;; waiting = true) {
            bool left = false;
            for (std::size_t k = 0; k < shardCount; ++k) {
                if (done[k] || start[k] == start[k + 1]) continue;
                Shard& shard = *shards_[k];
                std::unique_lock lock(shard.mutex, std::defer_lock);
                if (waiting) {
                    lock.lock();
                } else if (!lock.try_lock()) {
                    left = true;
                    continue;
                }
                std::vector<std::uint64_t> full =
                    shard.count.insertHandingOut(std::span(scratch).subspan(start[k], start[k + 1] - start[k]));
                lock.unlock();
                done[k] = true;
                if (!full.empty()) {
                    FingerprintCount::Run run = FingerprintCount::writeRun(std::move(full));
                    const std::lock_guard back(shard.mutex);
                    shard.count.addRun(std::move(run));
                }
            }
            if (!left) return;
        }
    }

    // The number of distinct fingerprints, each given to `each` in
    // increasing order when it is given (each table's values sorted on
    // `threads` threads for it); ends the count.
    std::uint64_t distinct(const std::function<void(std::uint64_t)>& each = {}, int threads = 1) {
        std::uint64_t total = 0;
        for (auto& shard : shards_) total += shard->count.distinct(each, threads);
        return total;
    }

private:
    static constexpr int shardBits = 3;
    static constexpr std::size_t shardCount = std::size_t{1} << shardBits;
    static std::size_t shardOf(std::uint64_t f) { return static_cast<std::size_t>(f >> (64 - shardBits)); }

    struct alignas(64) Shard {
        explicit Shard(std::size_t memory) : count(memory) {}
        std::mutex mutex;
        FingerprintCount count;
    };
    std::array<std::unique_ptr<Shard>, shardCount> shards_;
};

// What one scoring thread does with each candidate: scores it with its own
// cursor, keeps it on its board when it is among the best, and hands the
// fingerprints of the placed ones to the count now and then.
class Scorer {
public:
    Scorer(const CandidateScorer& pattern, ThreadTally& tally, GroupCount& count, std::atomic<std::uint64_t>& ranked)
        : cursor_(pattern.cursor()),
          tally_(tally),
          count_(count),
          ranked_(ranked) {}
    Scorer(const Scorer&) = delete;
    Scorer& operator=(const Scorer&) = delete;

    // `rtw`: symbols reduced to 0..5; `weight` 2 for a polytype scored for
    // itself and its mirror image, 1 otherwise.
    void operator()(std::span<const int> rtw, std::uint64_t weight = 1) {
        tally_.candidates += weight;
        ++scored_;
        const CandidateScorer::Score s = cursor_->score(rtw, tally_.board.bound());
        if (s.placed) {
            tally_.placed += weight;
            if (s.placesEvery) tally_.placingEvery += weight;
            seen_.push_back(s.fingerprint);
            if (s.r1 <= tally_.board.bound()) {
                tally_.board.offer({s.r1, s.fingerprint}, weight, [&] { return canonicalForm(rtw); });
            }
        }
        if (scored_ == batchSize) flush();
    }

    // Hands over what has been seen since the last time.
    void flush() {
        count_.add(seen_, byShard_);
        seen_.clear();
        ranked_ += scored_;
        scored_ = 0;
    }

private:
    std::unique_ptr<CandidateScorer::Cursor> cursor_;
    ThreadTally& tally_;
    GroupCount& count_;
    std::atomic<std::uint64_t>& ranked_;
    std::vector<std::uint64_t> seen_;
    std::vector<std::uint64_t> byShard_;
    std::size_t scored_ = 0;
};

class Ranker {
public:
    Ranker(const CandidateScorer& pattern, const RankingOptions& options, bool mirrorImagesMerged)
        : pattern_(pattern),
          options_(options),
          mirrorImagesMerged_(mirrorImagesMerged),
          fingerprints_(options.groupMemory) {}

    // The candidates of a source, handed out in batches by the calling thread.
    Ranking run(const CandidateSource& source);
    // The polytypes of N layers (of one part of their listing): every scoring
    // thread lists its own parts of that part, and the calling thread tells
    // the progress.
    Ranking runPolytypes(const EnumerationPart& part);

private:
    void check() const;
    int threads() const;
    int threadsForPolytypes(const EnumerationPart& part, int pieces) const;
    std::uint32_t piecesOf(const EnumerationPart& part) const;
    void tellFewerThreads(int started, int wanted) const;
    void score(BatchQueue& queue, ThreadTally& tally);
    void finishGroup(RankedGroup& group) const;
    Ranking collect(std::vector<ThreadTally>& tallies);

    const CandidateScorer& pattern_;
    const RankingOptions& options_;
    bool mirrorImagesMerged_;
    GroupCount fingerprints_;
    std::atomic<std::uint64_t> ranked_{0};
};

void Ranker::check() const {
    if (pattern_.used() == 0 || !pattern_.intensitiesNormaliseR1()) {
        throw std::invalid_argument("a ranking needs observations whose intensities add up to clearly more than zero");
    }
    if (options_.top < 1 || options_.memberLimit < 1) {
        throw std::invalid_argument("a ranking keeps at least one group and one member");
    }
}

int Ranker::threads() const { return std::max(options_.threads, 1); }

// The threads for the polytypes of a part: no more than its pieces, nor
// than its batches (roughly), since threads beyond would find nothing to
// score.
int Ranker::threadsForPolytypes(const EnumerationPart& part, int pieces) const {
    const mpz_class polytypes = count(pattern_.layers()).nonEquivalent / part.count;
    const mpz_class batches = polytypes / static_cast<unsigned long>(batchSize) + 1;
    const int wanted = std::min(threads(), pieces);
    return batches < wanted ? static_cast<int>(batches.get_si()) : wanted;
}

// Sixteen pieces, or up to four for each thread where more than four share
// a part of many polytypes: each thread then takes its fair share, even
// when another process holds up one of them for a while (a thread that
// takes two pieces where the others take one doubles the time). Each piece
// walks the short prefixes outside its own, so a piece keeps at least 65,536
// polytypes.
std::uint32_t Ranker::piecesOf(const EnumerationPart& part) const {
    constexpr std::uint32_t fewest = 16;
    const int threads = this->threads();
    if (threads <= 4) return fewest;
    const auto most = static_cast<std::uint32_t>(4 * std::min(threads, 1024));
    const mpz_class pieces = count(pattern_.layers()).nonEquivalent / part.count / 65536;
    if (pieces <= fewest) return fewest;
    return pieces >= most ? most : static_cast<std::uint32_t>(pieces.get_ui());
}

void Ranker::tellFewerThreads(int started, int wanted) const {
    if (started < wanted && options_.fewerThreads) options_.fewerThreads(started, wanted);
}

void Ranker::score(BatchQueue& queue, ThreadTally& tally) {
    const std::size_t n = static_cast<std::size_t>(pattern_.layers());
    Scorer scorer(pattern_, tally, fingerprints_, ranked_);
    Batch batch;
    while (queue.pop(batch)) {
        const std::size_t count = batch.count() / n;
        for (std::size_t c = 0; c < count; ++c) scorer(std::span<const int>(batch.symbols.data() + c * n, n));
        scorer.flush();
    }
}

void Ranker::finishGroup(RankedGroup& group) const {
    if (mirrorImagesMerged_) {
        const std::vector<std::vector<int>> leaders = group.members;
        for (const std::vector<int>& leader : leaders) {
            if (auto mirror = enantiomorphOf(leader)) {
                addMember(group.members, std::move(*mirror), static_cast<std::size_t>(options_.memberLimit));
            }
        }
    }
}

Ranking Ranker::run(const CandidateSource& source) {
    check();
    const int threads = this->threads();
    const std::size_t n = static_cast<std::size_t>(pattern_.layers());
    const auto top = static_cast<std::size_t>(options_.top);
    const auto memberLimit = static_cast<std::size_t>(options_.memberLimit);

    BatchQueue queue(2 * static_cast<std::size_t>(threads));
    std::vector<ThreadTally> tallies;
    tallies.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) tallies.push_back({0, 0, 0, Board(top, memberLimit)});
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto fail = [&] {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        queue.abandon();
    };
    // Where no thread could be started, the calling thread scores each
    // batch itself, on the first tally.
    std::optional<Scorer> here;
    bool starting = true;
    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads));
        // A thread is started with each of the first batches: no more
        // threads than there are batches to score.
        const auto handOut = [&](Batch&& batch) {
            if (starting && static_cast<int>(workers.size()) < threads) {
                const std::size_t t = workers.size();
                try {
                    workers.emplace_back([&, t] {
                        try {
                            score(queue, tallies[t]);
                        } catch (...) {
                            fail();
                        }
                    });
                } catch (const std::system_error&) {
                    starting = false;
                    tellFewerThreads(static_cast<int>(workers.size()), threads);
                }
                if (static_cast<int>(workers.size()) == threads) starting = false;
            }
            if (!workers.empty()) return queue.push(std::move(batch));
            if (!here) here.emplace(pattern_, tallies.front(), fingerprints_, ranked_);
            const std::size_t count = batch.count() / n;
            for (std::size_t c = 0; c < count; ++c) (*here)(std::span<const int>(batch.symbols.data() + c * n, n));
            here->flush();
            return true;
        };
        try {
            Batch batch;
            bool open = true;
            source([&](std::span<const int> rtw) {
                if (rtw.size() != n) {
                    throw std::invalid_argument("a candidate of " + std::to_string(rtw.size()) + " layers, not " +
                                                std::to_string(n));
                }
                for (const int symbol : rtw) batch.symbols.push_back(modulo(symbol, 6));
                if (batch.count() >= batchSize * n) {
                    open = handOut(std::move(batch));
                    batch = {};
                    if (options_.progress) options_.progress(ranked_.load());
                }
                return open;
            });
            if (open && !batch.symbols.empty()) handOut(std::move(batch));
            queue.end();
        } catch (...) {
            fail();
        }
    }  // the workers are joined here
    if (failure) std::rethrow_exception(failure);
    return collect(tallies);
}

Ranking Ranker::runPolytypes(const EnumerationPart& part) {
    check();
    const int layers = pattern_.layers();
    const auto top = static_cast<std::size_t>(options_.top);
    const auto memberLimit = static_cast<std::size_t>(options_.memberLimit);
    if (part.count == 0 || part.index >= part.count) {
        throw std::invalid_argument("part " + std::to_string(part.index) + " of " + std::to_string(part.count));
    }
    // The part is listed as pieces: piece i is part index + count × i of
    // count × pieces, so that together the pieces are the part whatever the
    // number of threads, and together they are the part. Threads take the
    // next piece as they finish one, so that none waits for another.
    const std::uint32_t pieces = piecesOf(part);
    const int threads = threadsForPolytypes(part, static_cast<int>(pieces));
    std::atomic<std::uint32_t> nextPiece{0};
    std::atomic<bool> stop{false};
    std::vector<ThreadTally> tallies;
    tallies.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) tallies.push_back({0, 0, 0, Board(top, memberLimit)});
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto fail = [&] {
        const std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
        stop = true;
    };
    // Scores pieces until none is left; on the calling thread (`alone`, when
    // no thread could be started) it also tells the progress after each.
    const auto scorePieces = [&](ThreadTally& tally, bool alone) {
        Scorer scorer(pattern_, tally, fingerprints_, ranked_);
        for (std::uint32_t piece = nextPiece++; piece < pieces && !stop; piece = nextPiece++) {
            const EnumerationOptions listing{.mergeEnantiomorphs = mirrorImagesMerged_,
                                             .part = {part.index + part.count * piece, part.count * pieces}};
            forEachPolytypeInline(layers, listing, [&](std::span<const int> rtw, bool andMirrorImage) {
                scorer(rtw, andMirrorImage ? 2 : 1);
                return !stop;
            });
            if (alone && options_.progress) {
                scorer.flush();
                options_.progress(ranked_.load());
            }
        }
        scorer.flush();
    };
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    int running = 0;
    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads));
        try {
            for (int t = 0; t < threads; ++t) {
                {
                    const std::lock_guard lock(doneMutex);
                    ++running;
                }
                try {
                    workers.emplace_back([&, t] {
                        try {
                            scorePieces(tallies[static_cast<std::size_t>(t)], false);
                        } catch (...) {
                            fail();
                        }
                        const std::lock_guard lock(doneMutex);
                        --running;
                        doneChanged.notify_all();
                    });
                } catch (const std::system_error&) {
                    const std::lock_guard lock(doneMutex);
                    --running;
                    throw;
                } catch (...) {
                    stop = true;  // another fault: the ranking ends
                    const std::lock_guard lock(doneMutex);
                    --running;
                    throw;
                }
            }
        } catch (const std::system_error&) {
            // Those started score every piece between them.
            tellFewerThreads(static_cast<int>(workers.size()), threads);
        }
        if (workers.empty()) {
            try {
                scorePieces(tallies.front(), true);
            } catch (...) {
                fail();
            }
        }
        // The calling thread tells the progress while the workers score.
        std::unique_lock lock(doneMutex);
        while (running > 0) {
            doneChanged.wait_for(lock, std::chrono::milliseconds(100));
            if (options_.progress && running > 0 && !stop) {
                lock.unlock();
                try {
                    options_.progress(ranked_.load());
                } catch (...) {
                    // Stops the workers; the fault passes on once they end.
                    fail();
                }
                lock.lock();
            }
        }
    }  // the workers are joined here
    if (failure) std::rethrow_exception(failure);
    return collect(tallies);
}

Ranking Ranker::collect(std::vector<ThreadTally>& tallies) {
    const auto top = static_cast<std::size_t>(options_.top);
    const auto memberLimit = static_cast<std::size_t>(options_.memberLimit);
    Ranking ranking;
    Board board(top, memberLimit);
    for (ThreadTally& tally : tallies) {
        ranking.candidates += tally.candidates;
        ranking.placed += tally.placed;
        ranking.placingEvery += tally.placingEvery;
        board.absorb(tally.board);
    }
    ranking.mirrorImagesMerged = mirrorImagesMerged_;
    if (options_.keepFingerprints) {
        ranking.fingerprints.emplace();
        ranking.groups =
            fingerprints_.distinct([&](std::uint64_t f) { ranking.fingerprints->push_back(f); }, threads());
    } else {
        ranking.groups = fingerprints_.distinct();
    }
    for (auto& [key, entry] : board.groups()) {
        RankedGroup group;
        group.r1 = key.first;
        group.members = std::move(entry.members);
        group.fingerprint = key.second;
        group.candidates = entry.count;
        group.scoredMembers = group.members;
        finishGroup(group);
        if (group.members.size() == memberLimit) group.moreMembers = entry.count - memberLimit;
        ranking.best.push_back(std::move(group));
    }
    assignRanks(ranking.best);
    if (options_.progress) options_.progress(ranked_.load());
    return ranking;
}

}  // namespace

void assignRanks(std::vector<RankedGroup>& groups) {
    std::sort(groups.begin(), groups.end(), [](const RankedGroup& a, const RankedGroup& b) {
        return std::tie(a.r1, a.members) < std::tie(b.r1, b.members);
    });
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const bool tied = i > 0 && groups[i].r1 - groups[i - 1].r1 <= 1e-9 * std::max(groups[i].r1, 1e-300);
        groups[i].rank = tied ? groups[i - 1].rank : static_cast<int>(i + 1);
    }
}

Ranking rankCandidates(const CandidateScorer& pattern, const CandidateSource& source, const RankingOptions& options) {
    return Ranker(pattern, options, false).run(source);
}

Ranking rankPolytypes(const CandidateScorer& pattern, const RankingOptions& options) {
    return Ranker(pattern, options, pattern.mirrorImagesAlike()).runPolytypes(options.part);
}

}  // namespace kerv
