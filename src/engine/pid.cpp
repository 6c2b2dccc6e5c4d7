#include "engine/pid.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/sincos.h"

namespace kerv {

namespace {
constexpr float oneThird = 1.0f / 3.0f;
constexpr float twoPi = 6.2831855f;
}  // namespace

LayerPositions layerPositions(std::span<const TsSymbol> tsSymbols, PolytypeClass polytypeClass,
                              const PeriodFactors& period) {
    const float classScale = 1.0f / static_cast<float>(period.powerOfThree);
    const float xScale = polytypeClass == PolytypeClass::A ? classScale : 1.0f;
    const float yScale = polytypeClass == PolytypeClass::B ? classScale : 1.0f;
    LayerPositions positions;
    for (const TsSymbol& ts : tsSymbols) {
        positions.x.push_back(static_cast<float>(ts.offset.x) * oneThird * xScale);
        positions.y.push_back(static_cast<float>(ts.offset.y) * oneThird * yScale);
    }
    return positions;
}

PidTable computePid(std::span<const TsSymbol> tsSymbols, PolytypeClass polytypeClass, const PeriodFactors& period,
                    int rows) {
    if (rows < 0 || rows > pidRowCount) throw std::invalid_argument("computePid: rows outside 0..12");
    const int layers = static_cast<int>(tsSymbols.size());
    const auto n = tsSymbols.size();
    const LayerPositions positions = layerPositions(tsSymbols, polytypeClass, period);

    // l j / N for every layer j (rows of the arrays) and l (columns): the
    // same for every reflection row.
    const float reciprocalLayers = 1.0f / static_cast<float>(layers);
    std::vector<float> q(n);  // l / N
    for (int l = 0; l < layers; ++l) q[static_cast<std::size_t>(l)] = static_cast<float>(l) * reciprocalLayers;
    std::vector<float> height(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        const auto j1 = static_cast<float>(static_cast<int>(j) + 1);
        for (std::size_t l = 0; l < n; ++l) height[j * n + l] = j1 * q[l];
    }

    // One reflection row at a time: the phases of every layer j and every l
    // in one batch of sines and cosines, then the sums over the layers, in
    // the order of the layers for each l, with all the l side by side (the
    // compiler vectorises them; each l's sum is the same sequence of float
    // additions as a loop over j alone).
    PidTable table(layers, rows);
    std::vector<float> theta(n * n);
    std::vector<float> sine(n * n);
    std::vector<float> cosine(n * n);
    std::vector<float> re(n);
    std::vector<float> im(n);
    for (int r = 0; r < rows; ++r) {
        // h x(j) and k y(j): the products by h and k (0, ±1, ±2, ±4) are exact.
        const auto h = static_cast<float>(pidPhaseIndices[static_cast<std::size_t>(r)][0]);
        const auto k = static_cast<float>(pidPhaseIndices[static_cast<std::size_t>(r)][1]);
        for (std::size_t j = 0; j < n; ++j) {
            const float hx = h * positions.x[j];
            const float ky = k * positions.y[j];
            const float* hj = height.data() + j * n;
            float* tj = theta.data() + j * n;
            for (std::size_t l = 0; l < n; ++l) {
                // Added from left to right, as the phase is written:
                // l j / N + h x(j) + k y(j); not reduced modulo 1.
                // |l j / N| < 99 and |h x| + |k y| <= 8/3: |theta| < 640,
                // well inside the fast path of the sine and cosine.
                tj[l] = twoPi * ((hj[l] + hx) + ky);
            }
        }
        assert(std::all_of(theta.begin(), theta.end(), [](float t) { return std::fabs(t) < sinCosFastBound; }));
        sinCos(theta, sine, cosine);
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
            const float* cj = cosine.data() + j * n;
            const float* sj = sine.data() + j * n;
            for (std::size_t l = 0; l < n; ++l) {
                re[l] += cj[l];
                im[l] += sj[l];
            }
        }
        const std::span<float> values = table.row(r);
        for (std::size_t l = 0; l < n; ++l) {
            const double re2 = static_cast<double>(re[l]) * re[l];
            const double im2 = static_cast<double>(im[l]) * im[l];
            values[l] = static_cast<float>(std::sqrt(re2 + im2));
        }
    }
    return table;
}

}  // namespace kerv
