#include "run/powder_ranking.h"

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "kerv/enumeration.h"
#include "kerv/polytype_reflections.h"
#include "kerv/polytype_structure.h"
#include "kerv/stacking_rule.h"
#include "kerv/standard_polytypes.h"
#include "report/powder_views.h"
#include "run/measured_pattern.h"
#include "run/named_layer.h"
#include "run/quantify_run.h"
#include "run/run.h"

namespace kerv {

namespace {

// How many of the best candidates the instrument is fitted on, and how many
// of the best polytypes are paired with each other.
constexpr std::size_t instrumentTrials = 2;
constexpr std::size_t pairedBest = 6;
// How much lower the R_wp of finite crystals must be than without end.
constexpr double thinnerGain = 0.98;

struct Polytype {
    const LayerModel* layer = nullptr;
    std::vector<int> rtw;  // none for a disordered stacking
    std::string name;
    // Its component: crystals without end, or lognormal crystals of the
    // given thickness.
    std::function<PowderComponent(std::optional<ChainThickness>)> make;
    PowderComponent component;
};

PowderFitSetup setupOf(const std::vector<const Polytype*>& members, const FitState& start, bool fitInstrument,
                       const PowderRankingRequest& request) {
    PowderFitSetup setup;
    for (const Polytype* p : members) setup.components.push_back(p->component);
    setup.start = start;
    if (fitInstrument) setup.instrument = {true, false, true, false, true};
    setup.chebyshevTerms = request.chebyshevTerms;
    setup.weighting = request.weighting;
    setup.moveAssumptions = false;
    return setup;
}

PowderCandidate candidateOf(const std::vector<const Polytype*>& members, const PowderFit& fit) {
    PowderCandidate candidate;
    candidate.layer = members.front()->layer->name;
    for (const Polytype* p : members) {
        candidate.names.push_back(p->name);
        candidate.rtw.push_back(p->rtw);
    }
    for (const FitValue& f : fit.fractions) candidate.fractions.push_back(f.value);
    candidate.rwp = fit.rwp;
    candidate.chiSquared = fit.chiSquared;
    return candidate;
}

// The rotationally disordered stackings of a layer: 1Md, each layer turned
// by 0 or ±120° at random (the common disorder of illite, whose pattern lies
// between those of the ordered polytypes), and 1Md60, turned by any
// multiple of 60°.
void addDisordered(const LayerModel& layer, std::vector<Polytype>& polytypes) {
    const std::pair<const char*, std::array<double, 6>> kinds[] = {
        {"1Md", {1.0 / 3, 0, 1.0 / 3, 0, 1.0 / 3, 0}},
        {"1Md60", {1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6}},
    };
    for (const auto& kind : kinds) {
        // Named copies, not structured bindings: clang before 16 cannot
        // capture those.
        const char* const name = kind.first;
        const std::array<double, 6> turns = kind.second;
        Polytype p;
        p.layer = &layer;
        p.name = name;
        p.make = [&layer, name, turns](std::optional<ChainThickness> thickness) {
            return chainComponent(name, layer, [turns](double) { return randomStacking(turns); }, std::nullopt,
                                  thickness);
        };
        polytypes.push_back(std::move(p));
    }
}

// The mean thickness a fit of one chain component gives, in layers.
double fittedThickness(const PowderFit& fit) {
    for (const FitValue& v : fit.parameters) {
        if (v.name.ends_with(" thickness")) return v.value;
    }
    return 0;
}

// Best first; R_wp alike by the order of the candidates, which is fixed.
void rank(std::vector<std::pair<double, std::size_t>>& order) { std::stable_sort(order.begin(), order.end()); }

}  // namespace

std::string polytypeNameOf(const std::vector<int>& rtw) {
    const std::vector<int> form = canonicalForm(rtw);
    const std::optional<std::vector<int>> mirror = enantiomorphOf(rtw);
    std::istringstream names(polytypeNames());
    for (std::string name; std::getline(names, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        const std::vector<int> symbols = canonicalForm(*polytypeSymbols(name));
        if (symbols == form || (mirror && symbols == *mirror)) return name;
    }
    std::string text = "RTW";
    for (const int r : form) {
        text += ' ';
        text += std::to_string(r);
    }
    return text;
}

int runPowderRanking(const PowderRankingRequest& request, PowderRanking& ranking, std::ostream& err) {
    std::vector<LayerModel> layers;
    if (request.layer == "auto") {
        layers = {dioctahedralLayer(), trioctahedralLayer()};
    } else {
        const std::optional<LayerModel> layer = layerNamed(request.layer, err);
        if (!layer) return EXIT_FILE_FAULT;
        layers.push_back(*layer);
    }
    PowderPattern measured;
    if (const int status = readMeasuredPattern(request.observed, measured, err); status != EXIT_OK) return status;
    const PowderRadiation radiation =
        radiationFor(request.radiationGiven, request.radiation, measured, request.observed, err);
    const PowderPattern kept = keptPoints(measured, request.range, request.excluded);
    ranking.radiation = radiationText(radiation);
    try {
        if (kept.twoTheta.size() < 2) {
            throw std::invalid_argument("the pattern has fewer than two points in the range of 2θ kept for the fit");
        }
        const double reach = reflectionReach(radiation, kept.twoTheta.back());
        std::vector<Polytype> polytypes;
        for (const LayerModel& layer : layers) {
            for (int n = 1; n <= request.layers; ++n) {
                EnumerationOptions options;
                options.mergeEnantiomorphs = true;  // a powder cannot tell them apart
                forEachPolytype(n, options, [&](std::span<const int> rtw) {
                    Polytype p;
                    p.layer = &layer;
                    p.rtw.assign(rtw.begin(), rtw.end());
                    p.name = polytypeNameOf(p.rtw);
                    p.make = [&layer, rtw = p.rtw, name = p.name, reach](std::optional<ChainThickness> thickness) {
                        if (!thickness) return orderedComponent(name, polytypeReflections(stackLayers(layer, rtw), reach));
                        // Finite crystals of the period: its chain without faults.
                        return chainComponent(name, layer,
                                              [rtw](double) { return faultedStacking(rtw, 0, FaultKinds::Thirds); },
                                              std::nullopt, thickness);
                    };
                    polytypes.push_back(std::move(p));
                    return true;
                });
            }
            if (request.disordered) addDisordered(layer, polytypes);
        }
        // Crystals without end for the first look and the instrument (the
        // quick sharp reflections of the ordered polytypes).
        for (Polytype& p : polytypes) p.component = p.make(std::nullopt);
        FitState start;
        start.conditions.radiation = radiation;
        start.conditions.profile = PowderProfile::caglioti(0, 0, 0.01, 0.5);
        start.conditions.marchDollase = 0.9;

        const auto fitAll = [&](const FitState& instrument) {
            std::vector<std::pair<double, std::size_t>> order;
            std::vector<PowderFit> fits;
            for (std::size_t i = 0; i < polytypes.size(); ++i) {
                fits.push_back(fitPowder(setupOf({&polytypes[i]}, instrument, false, request), kept.twoTheta,
                                         kept.counts, kept.sigma));
                order.emplace_back(fits.back().rwp, i);
            }
            rank(order);
            return std::pair{order, fits};
        };
        // The instrument, fitted on the few that fit best with its start.
        const auto first = fitAll(start).first;
        double bestRwp = 0;
        std::size_t bestTrial = 0;
        for (std::size_t t = 0; t < std::min(instrumentTrials, first.size()); ++t) {
            const Polytype& p = polytypes[first[t].second];
            const PowderFit fit = fitPowder(setupOf({&p}, start, true, request), kept.twoTheta, kept.counts, kept.sigma);
            if (t == 0 || fit.rwp < bestRwp) {
                bestRwp = fit.rwp;
                bestTrial = first[t].second;
                ranking.instrument = fit.state;
                ranking.instrumentFrom = p.layer->name + " " + p.name;
            }
        }
        // The crystals' mean thickness, fitted with the instrument on the
        // best of those from its instrument; kept where it fits clearly
        // better than crystals without end (the rows of finite crystals are
        // slower to make for every candidate).
        if (request.thickness) {
            Polytype p = polytypes[bestTrial];
            // Up to 100 layers: thicker crystals are as good as without end
            // here, and their patterns slower to make.
            ChainThickness fitted;
            fitted.upper = 100;
            p.component = p.make(fitted);
            const PowderFit fit =
                fitPowder(setupOf({&p}, ranking.instrument, true, request), kept.twoTheta, kept.counts, kept.sigma);
            if (fit.rwp < thinnerGain * bestRwp) {
                ranking.instrument = fit.state;
                ranking.thickness = fittedThickness(fit);
            }
        }
        if (ranking.thickness > 0) {
            // That thickness held for every candidate.
            ChainThickness held;
            held.mean = ranking.thickness;
            held.fitted = false;
            for (Polytype& p : polytypes) p.component = p.make(held);
        }
        // Every candidate on that instrument.
        auto [order, fits] = fitAll(ranking.instrument);
        ranking.weighting = fits.front().weighting;
        ranking.points = fits.front().points;
        std::vector<PowderCandidate> candidates;
        for (const auto& [rwp, i] : order) candidates.push_back(candidateOf({&polytypes[i]}, fits[i]));
        if (request.mixtures >= 2) {
            const std::size_t best = std::min(pairedBest, order.size());
            for (std::size_t a = 0; a < best; ++a) {
                for (std::size_t b = a + 1; b < best; ++b) {
                    const Polytype* one = &polytypes[order[a].second];
                    const Polytype* other = &polytypes[order[b].second];
                    if (one->layer != other->layer) continue;  // one layer per sample
                    const PowderFit fit = fitPowder(setupOf({one, other}, ranking.instrument, false, request),
                                                    kept.twoTheta, kept.counts, kept.sigma);
                    candidates.push_back(candidateOf({one, other}, fit));
                }
            }
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const PowderCandidate& x, const PowderCandidate& y) { return x.rwp < y.rwp; });
        }
        ranking.candidates = std::move(candidates);
    } catch (const std::invalid_argument& e) {
        err << "kerv: " << request.observed << ": " << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
