#include "engine/pid.h"

#include <cassert>
#include <cmath>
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

PidTable computePid(std::span<const TsSymbol> tsSymbols, PolytypeClass polytypeClass, const PeriodFactors& period) {
    const int layers = static_cast<int>(tsSymbols.size());
    const auto n = tsSymbols.size();
    const LayerPositions positions = layerPositions(tsSymbols, polytypeClass, period);

    // h x(j) and k y(j) for every row and layer; they do not change with l.
    // The products by h and k (0, ±1, ±2, ±4) are exact.
    std::vector<float> hx(pidRowCount * n);
    std::vector<float> ky(pidRowCount * n);
    for (std::size_t r = 0; r < pidRowCount; ++r) {
        const auto h = static_cast<float>(pidPhaseIndices[r][0]);
        const auto k = static_cast<float>(pidPhaseIndices[r][1]);
        for (std::size_t j = 0; j < n; ++j) {
            hx[r * n + j] = h * positions.x[j];
            ky[r * n + j] = k * positions.y[j];
        }
    }

    // For one l, the phases of all twelve rows, row after row, each layer
    // after layer, are evaluated in one batch; then each row is summed in the
    // order of its layers.
    PidTable table(layers);
    const float reciprocalLayers = 1.0f / static_cast<float>(layers);
    std::vector<float> theta(pidRowCount * n);
    std::vector<float> sine(pidRowCount * n);
    std::vector<float> cosine(pidRowCount * n);
    for (int l = 0; l < layers; ++l) {
        const float q = static_cast<float>(l) * reciprocalLayers;
        for (std::size_t j = 0; j < n; ++j) {
            const float height = static_cast<float>(j + 1) * q;  // l j / N
            for (std::size_t r = 0; r < pidRowCount; ++r) {
                // Added from left to right, as the phase is written:
                // l j / N + h x(j) + k y(j); not reduced modulo 1.
                const std::size_t at = r * n + j;
                theta[at] = twoPi * ((height + hx[at]) + ky[at]);
                // |l j / N| < 99 and |h x| + |k y| <= 8/3: |theta| < 640, well
                // inside the fast path of the sine and cosine.
                assert(std::fabs(theta[at]) < sinCosFastBound);
            }
        }
        sinCos(theta, sine, cosine);
        for (std::size_t r = 0; r < pidRowCount; ++r) {
            float re = 0.0f;
            float im = 0.0f;
            for (std::size_t j = 0; j < n; ++j) {
                re += cosine[r * n + j];
                im += sine[r * n + j];
            }
            const double re2 = static_cast<double>(re) * re;
            const double im2 = static_cast<double>(im) * im;
            table.row(static_cast<int>(r))[static_cast<std::size_t>(l)] = static_cast<float>(std::sqrt(re2 + im2));
        }
    }
    return table;
}

}  // namespace kerv
