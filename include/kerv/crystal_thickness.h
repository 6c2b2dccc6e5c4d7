// How many layers the crystals of a sample have: one number, no end, or a
// lognormal distribution as in clay practice. A distribution w_M weighs the
// crystals by their layers: each layer of a crystal of M layers has the
// share w_M / Σ_M w_M M of the intensity per layer of the sample. For a
// stack whose layers all follow one law, that leaves the weights of its
// correlations: the pairs of layers m apart,
//
//     W_m = Σ_(M>m) w_M (M − m) / Σ_M w_M M.
//
//     const auto t = kerv::CrystalThickness::layers(40);
//     t.correlationWeights()[1]   // 39 / 40
//
// Nothing here reads or writes anything.
#pragma once

#include <vector>

namespace kerv {

class CrystalThickness {
public:
    // The most layers a crystal of the distribution may have.
    static constexpr int mostLayers = 100000;

    // Crystals of m layers, 1 <= m <= mostLayers.
    static CrystalThickness layers(int m);
    // Crystals without end: the sharp reflections apart from the diffuse
    // intensity.
    static CrystalThickness infinite();
    // ln M normal with standard deviation sigma (0 < sigma <= 2) and mean M
    // `mean` layers (1 <= mean <= 10000), cut where the tail holds less than
    // 1e-9 of the layers (at most mostLayers).
    // All three throw std::invalid_argument, in words, outside their range.
    static CrystalThickness lognormal(double mean, double sigma);

    bool isInfinite() const { return infinite_; }
    // W_0 = 1, W_1, ... up to the longest correlation; empty when infinite.
    const std::vector<double>& correlationWeights() const { return weights_; }
    // The crystals by their layers M (from 0), w_M / Σ_M w_M M: the share of
    // each layer of a crystal of M layers in the intensity per layer of the
    // sample. Empty when infinite.
    const std::vector<double>& crystalShares() const { return shares_; }

private:
    bool infinite_ = false;
    std::vector<double> weights_;
    std::vector<double> shares_;
};

}  // namespace kerv
