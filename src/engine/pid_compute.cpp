#include "engine/pid_compute.h"

#include <cmath>

namespace kerv {

namespace {
constexpr float ONE_THIRD = 1.0f / 3.0f;
constexpr float TWO_PI = 6.2831855f;
}  // namespace

void computePID(RecordState& s) {
    const int N = s.N;
    // In-plane offsets in fractions of the cell edges; the component of class
    // a (X) or class b (Y) is in units of 1/M3 of the edge.
    const float xScale = s.ICLASS == 1 ? s.RNP3 : 1.0f;
    const float yScale = s.ICLASS == 2 ? s.RNP3 : 1.0f;
    for (int j = 1; j <= N; ++j) {
        s.XS[j] = static_cast<float>(s.IX[j]) * ONE_THIRD * xScale;
        s.YS[j] = static_cast<float>(s.IY[j]) * ONE_THIRD * yScale;
    }

    // h x(j) and k y(j) for every row and layer; they do not change with l.
    // The products by h and k (0, ±1, ±2, ±4) are exact.
    std::array<LayerArray<float>, NROWS + 1> hx;
    std::array<LayerArray<float>, NROWS + 1> ky;
    for (int r = 1; r <= NROWS; ++r) {
        const auto h = static_cast<float>(PIDROWS[r].h);
        const auto k = static_cast<float>(PIDROWS[r].k);
        for (int j = 1; j <= N; ++j) {
            hx[r][j] = h * s.XS[j];
            ky[r][j] = k * s.YS[j];
        }
    }

    LayerArray<float> p;
    for (int L = 0; L < N; ++L) {
        const float q = static_cast<float>(L) * s.RN;
        for (int j = 1; j <= N; ++j) p[j] = static_cast<float>(j) * q;  // height phase l j / N
        for (int r = 1; r <= NROWS; ++r) {
            float re = 0.0f;
            float im = 0.0f;
            for (int j = 1; j <= N; ++j) {
                // Added from left to right, as the phase is written:
                // l j / N + h x(j) + k y(j); not reduced modulo 1.
                const float t = (p[j] + hx[r][j]) + ky[r][j];
                const float theta = TWO_PI * t;
                float sine;
                float cosine;
                ::sincosf(theta, &sine, &cosine);
                re += cosine;
                im += sine;
            }
            const double re2 = static_cast<double>(re) * re;
            const double im2 = static_cast<double>(im) * im;
            s.PIDTAB[r][L + 1] = static_cast<float>(std::sqrt(re2 + im2));
        }
    }
}

}  // namespace kerv
