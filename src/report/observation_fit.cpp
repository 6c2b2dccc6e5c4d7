/*
 * Pairs each used observation with its calculated intensity, its twin domains' shares and its
 * row's scale, then sums an R1 per row and puts the result in reading order. The entries are
 * gathered in the pattern's order, because the calculated values are matched to them by position;
 * the sort comes last, once the rows are known.
 */
#include "report/observation_fit.h"

#include <algorithm>
#include <cmath>

namespace kerv {

namespace {

// Null when the fit holds no scale for the row; the entry then keeps scale and b at 0. The pointer
// looks into fit.rows and is good only while that vector stands unchanged.
const RowScale* scaleOf(const LayerFit& fit, ReciprocalRow row) {
    const auto found = std::find_if(fit.rows.begin(), fit.rows.end(), [&](const RowScale& s) { return s.row == row; });
    return found == fit.rows.end() ? nullptr : &*found;
}

// The rows' R1, summed as the ranking sums R1: an observation without a
// calculated intensity counts with 0.
void addRowFits(GroupFitDetail& detail) {
    std::vector<double> misfit, total;
    for (const ObservationFit& o : detail.observations) {
        auto found = std::find_if(detail.rows.begin(), detail.rows.end(), [&](const RowFit& r) { return r.row == o.row; });
        // A row enters at its first observation and takes its scale and b from there. misfit and
        // total grow in the same step, so one index serves all three.
        if (found == detail.rows.end()) {
            found = detail.rows.insert(detail.rows.end(), RowFit{o.row, 0, std::nullopt, o.scale, o.b});
            misfit.push_back(0);
            total.push_back(0);
        }
        const auto r = static_cast<std::size_t>(found - detail.rows.begin());
        ++found->observations;
        misfit[r] += std::abs(o.observed - o.calculated.value_or(0));
        total[r] += o.observed;
    }
    for (std::size_t r = 0; r < detail.rows.size(); ++r) {
        // Observed 10 and 30 against 8 and no reflection give (2 + 30) / 40 = 0.8.
        if (total[r] > 0) detail.rows[r].r1 = misfit[r] / total[r];
    }
}

}  // namespace

GroupFitDetail fitDetail(const LayerPattern& pattern, const LayerFit& fit, const TwinFit* twins,
                         const CrystalFrame* cell) {
    const std::vector<Observation>& used = pattern.usedObservations();
    const bool withDomains = twins && twins->placed && twins->significant;
    GroupFitDetail detail;
    for (std::size_t i = 0; i < used.size(); ++i) {
        const Observation& o = used[i];
        ObservationFit entry;
        entry.row = o.row;
        entry.zeta = o.l / pattern.layers();
        if (cell) entry.cellIndex = cell->index(o.row, o.l);
        entry.observed = o.intensity;
        entry.sigma = o.sigma;
        // A NaN leaves the field empty, which keeps "no reflection" apart from a calculated
        // intensity of 0.
        if (i < fit.calculated.size() && std::isfinite(fit.calculated[i])) entry.calculated = fit.calculated[i];
        if (withDomains) {
            // at() throws if a domain has fewer values than there are used observations.
            for (const TwinDomain& domain : twins->domains) entry.domains.push_back(domain.calculated.at(i));
        }
        if (const RowScale* scale = scaleOf(fit, o.row)) {
            entry.scale = scale->scale;
            entry.b = scale->b;
        }
        detail.observations.push_back(std::move(entry));
    }
    // Has to come before the sort, whose rowIndex looks the rows up in detail.rows.
    addRowFits(detail);
    // By row as the rows come, then along ζ.
    const auto rowIndex = [&](ReciprocalRow row) {
        return std::find_if(detail.rows.begin(), detail.rows.end(), [&](const RowFit& r) { return r.row == row; }) -
               detail.rows.begin();
    };
    // Stable, so observations of one row with equal ζ stay in the pattern's order.
    std::stable_sort(detail.observations.begin(), detail.observations.end(),
                     [&](const ObservationFit& a, const ObservationFit& b) {
                         const auto ra = rowIndex(a.row), rb = rowIndex(b.row);
                         return ra != rb ? ra < rb : a.zeta < b.zeta;
                     });
    return detail;
}

// Throws for a group beyond fits.fits; fits.pattern must be set, as it is dereferenced here.
GroupFitDetail fitDetail(const BestFits& fits, std::size_t group) {
    return fitDetail(*fits.pattern, fits.fits.at(group), fits.twinsOf(group), fits.cell ? &*fits.cell : nullptr);
}

}  // namespace kerv
