// Synthetic observations of a polytype built of a real layer, as kerv match
// reads them: the layer stacked by the RTW symbols with a given stagger,
// turned by 120° and upside down, its structure factor summed atom by atom
// (X-ray scattering factors), times 8% noise, sigma 8%. With --twin T F a
// fraction F of the crystal is turned by a further T × 60° about c*: the
// reflections of both domains, summed where they meet.
//
//     synthesise dioctahedral 0.39 0.0 0 0 2 4 > observed-muscovite-4layer.txt
//     synthesise --twin 2 0.3 dioctahedral 0.39 0.0 2 4 > observed-twinned-2M1.txt
//
// These made examples/observed-muscovite-4layer.txt and
// examples/observed-twinned-2M1.txt. With --mix F RTW... a fraction F is
// another polytype of the same layer, grown together with it (a shorter
// period repeats):
//
//     synthesise --mix 0.4 2 4 dioctahedral 0.39 0.0 0 0 > observed-1M-2M1.txt
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/form_factor.h"
#include "kerv/layer.h"
#include "kerv/matching.h"

int main(int argc, char** argv) {
    using Complex = std::complex<double>;
    struct Domain {
        std::vector<int> rtw;  // empty: the crystal's own
        int turns = 0;
        double fraction = 1;
    };
    std::vector<Domain> others;
    while (argc > 3 && (std::string(argv[1]) == "--twin" || std::string(argv[1]) == "--mix")) {
        if (std::string(argv[1]) == "--twin") {
            others.push_back({{}, std::atoi(argv[2]), std::atof(argv[3])});
            argv += 3;
            argc -= 3;
        } else {
            Domain mixed{{}, 0, std::atof(argv[2])};
            int used = 3;
            for (; used < argc && std::isdigit(static_cast<unsigned char>(argv[used][0])); ++used) {
                mixed.rtw.push_back(std::atoi(argv[used]));
            }
            others.push_back(mixed);
            argv += used - 1;
            argc -= used - 1;
        }
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: synthesise [--twin TURNS FRACTION] [--mix FRACTION RTW...] "
                             "dioctahedral|trioctahedral SX SY RTW...\n");
        return 2;
    }
    const kerv::LayerModel& layer =
        std::string(argv[1]) == "trioctahedral" ? kerv::trioctahedralLayer() : kerv::dioctahedralLayer();
    const Complex stagger(std::atof(argv[2]) * layer.a, std::atof(argv[3]) * std::sqrt(3.0) * layer.a);
    std::vector<int> rtw;
    for (int i = 4; i < argc; ++i) rtw.push_back(std::atoi(argv[i]));
    const int n = static_cast<int>(rtw.size());
    const double a = layer.a, d = layer.spacing;
    const Complex half = (stagger - Complex(layer.stagger.x * a, layer.stagger.y * std::sqrt(3.0) * a)) / 2.0;

    // The atoms of one period of a stacking, Cartesian, Å: turned by 120°,
    // flipped about a; and the in-plane part of its period, upwards.
    struct Atom {
        kerv::FormFactor f;
        double occupancy, u;
        Complex at;
        double z;
    };
    const auto stacked = [&](const std::vector<int>& symbols, std::vector<Atom>& atoms) {
        Complex cation = 0;
        int orientation = 0;
        const Complex spin = std::polar(1.0, 2 * std::numbers::pi / 3);
        for (std::size_t j = 0; j < symbols.size(); ++j) {
            const Complex turn = std::polar(1.0, std::numbers::pi / 3 * orientation);
            for (const kerv::LayerAtom& atom : layer.atoms) {
                // The layer between its cations moves by half the change of stagger.
                const Complex within =
                    Complex(atom.x * a, atom.y * std::sqrt(3.0) * a) + (kerv::onLowerCationPlane(atom) ? 0.0 : half);
                const Complex at = cation + turn * within;
                atoms.push_back({kerv::formFactorOf(atom.element, kerv::Radiation::XRay), atom.occupancy, atom.uIso,
                                 std::conj(at) * spin, -(static_cast<double>(j) + atom.z) * d});
            }
            cation += turn * stagger;
            orientation += symbols[j];
        }
        return -std::conj(cation) * spin;
    };

    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 0.08);
    std::printf("# %s layer, stagger %s %s, RTW", argv[1], argv[2], argv[3]);
    for (const int r : rtw) std::printf(" %d", r);
    std::printf(": synthetic, turned by 120 degrees and upside down");
    double own = 1;
    for (const Domain& other : others) {
        own -= other.fraction;
        if (other.rtw.empty()) {
            std::printf(", %g of it turned by a further %d degrees", other.fraction, 60 * other.turns);
        } else {
            std::printf(", grown together with %g of RTW", other.fraction);
            for (const int r : other.rtw) std::printf(" %d", r);
        }
    }
    std::printf(", 8%% noise\nN %d\n", n);
    std::vector<Domain> domains = {{rtw, 0, own}};
    for (Domain other : others) {
        if (other.rtw.empty()) other.rtw = rtw;
        domains.push_back(other);
    }
    const std::vector<kerv::ReciprocalRow> rows = {{0, 2}, {1, 1}, {-1, 1}, {2, 0}, {1, 3}, {-1, 3}, {0, 4}, {2, 2}};
    // The reflections of each domain, by row and position (ζ to 10^-6); a
    // reflection's intensity goes as the volume over the cell's squared, so
    // that domains of other periods compare per layer².
    std::map<std::tuple<int, int, long long>, double> intensities;
    for (const Domain& domain : domains) {
        if (domain.fraction <= 0) continue;
        std::vector<Atom> atoms;
        const Complex period = stacked(domain.rtw, atoms);
        const int layers = static_cast<int>(domain.rtw.size());
        const double perCell = (double(n) / layers) * (double(n) / layers);
        const Complex domainSpin = std::polar(1.0, std::numbers::pi / 3 * domain.turns);
        for (const kerv::ReciprocalRow row : rows) {
            const double qx = row.h / a, qy = row.k / (std::sqrt(3.0) * a);
            const Complex turnedPeriod = period * domainSpin;
            const double offset = qx * turnedPeriod.real() + qy * turnedPeriod.imag();
            for (int l = -3 * layers - 2; l <= 3 * layers + 2; ++l) {
                const double zeta = (l - offset) / layers;
                if (std::abs(zeta) > 3) continue;
                const double qz = zeta / d, stol2 = (qx * qx + qy * qy + qz * qz) / 4;
                Complex f = 0;
                for (const Atom& atom : atoms) {
                    const double amplitude = atom.f(stol2) * atom.occupancy *
                                             std::exp(-8 * std::numbers::pi * std::numbers::pi * atom.u * stol2);
                    const Complex at = atom.at * domainSpin;
                    f += std::polar(amplitude, 2 * std::numbers::pi * (qx * at.real() + qy * at.imag() + qz * atom.z));
                }
                intensities[{row.h, row.k, std::llround(zeta * n * 1e6)}] += domain.fraction * perCell * std::norm(f) / 100;
            }
        }
    }
    for (const kerv::ReciprocalRow row : rows) {
        for (const auto& [key, intensity] : intensities) {
            if (std::get<0>(key) != row.h || std::get<1>(key) != row.k) continue;
            std::printf("%3d %3d %8.4f %10.1f %8.1f\n", row.h, row.k, static_cast<double>(std::get<2>(key)) / 1e6 / n,
                        std::max(0.0, intensity * (1 + noise(random))), 0.08 * intensity + 1);
        }
    }
    return 0;
}
