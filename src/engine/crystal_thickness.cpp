/*
 * Builds the thickness distribution of a sample's crystals in one of three forms: one fixed
 * thickness, endless, or lognormal. The finite forms fill two tables on the same per-layer scale:
 * weights by the distance k between two layers, and shares by crystal thickness M, so that the
 * shares times M sum to 1.
 */
#include "kerv/crystal_thickness.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kerv {

// For m = 4 the weights are 1, 0.75, 0.5, 0.25 and the one share is 1/4 at index 4; index 0 stays
// unused.
CrystalThickness CrystalThickness::layers(int m) {
    if (m < 1 || m > mostLayers) {
        throw std::invalid_argument("a crystal has 1 to " + std::to_string(mostLayers) + " layers, not " +
                                    std::to_string(m));
    }
    CrystalThickness t;
    t.weights_.resize(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k) t.weights_[static_cast<std::size_t>(k)] = double(m - k) / m;
    t.shares_.assign(static_cast<std::size_t>(m) + 1, 0.0);
    t.shares_[static_cast<std::size_t>(m)] = 1.0 / m;
    return t;
}

// Sets the flag alone and fills no table, so callers ask isInfinite() before taking
// crystalShares().size() - 1, as FaultedModel does.
CrystalThickness CrystalThickness::infinite() {
    CrystalThickness t;
    t.infinite_ = true;
    return t;
}

CrystalThickness CrystalThickness::lognormal(double mean, double sigma) {
    // Written as negated ranges so that NaN is refused too.
    if (!(mean >= 1 && mean <= 10000)) throw std::invalid_argument("the mean thickness is 1 to 10000 layers");
    if (!(sigma > 0 && sigma <= 2)) throw std::invalid_argument("the lognormal sigma is above 0 and up to 2");
    // E[M] = mean; the crystals weighed by their layers are lognormal too,
    // with ln M centred on mu + sigma²: cut six sigma above that.
    const double mu = std::log(mean) - sigma * sigma / 2;
    const double cut = std::ceil(std::exp(mu + sigma * sigma + 6 * sigma));
    // Compared as a double first: mean 10000 with sigma 2 gives about 1.2e10, too large for an
    // int.
    const int longest = cut > mostLayers ? mostLayers : static_cast<int>(cut);
    std::vector<double> w(static_cast<std::size_t>(longest) + 1, 0.0);
    for (int m = 1; m <= longest; ++m) {
        const double z = (std::log(double(m)) - mu) / sigma;
        // The density's constant factor is left out, as dividing by pairs[0] cancels it.
        w[static_cast<std::size_t>(m)] = std::exp(-z * z / 2) / m;
    }
    // W_k = Σ_(M>k) w_M (M − k) / Σ_M w_M M, from the longest crystals down.
    CrystalThickness t;
    t.weights_.assign(static_cast<std::size_t>(longest), 0.0);
    double layersAbove = 0, crystalsAbove = 0;  // Σ_(M>k) w_M M, Σ_(M>k) w_M
    std::vector<double> pairs(static_cast<std::size_t>(longest), 0.0);
    for (int k = longest - 1; k >= 0; --k) {
        layersAbove += w[static_cast<std::size_t>(k) + 1] * (k + 1);
        crystalsAbove += w[static_cast<std::size_t>(k) + 1];
        pairs[static_cast<std::size_t>(k)] = layersAbove - k * crystalsAbove;
    }
    // pairs[0] is Σ w_M M, all the layers, so weights_[0] is 1.
    for (int k = 0; k < longest; ++k) t.weights_[static_cast<std::size_t>(k)] = pairs[static_cast<std::size_t>(k)] / pairs[0];
    t.shares_.assign(static_cast<std::size_t>(longest) + 1, 0.0);
    for (int m = 1; m <= longest; ++m) t.shares_[static_cast<std::size_t>(m)] = w[static_cast<std::size_t>(m)] / pairs[0];
    return t;
}

}  // namespace kerv
