// kerv.match: every polytype of N layers ranked against intensities measured
// along reflection rows, with the groups that `kerv match --json` writes.
#include <pybind11/numpy.h>

#include <cmath>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "files/input_reader.h"
#include "run/ranking_limits.h"
#include "files/layer_cif.h"
#include "kerv/enumeration.h"
#include "kerv/layer_matching.h"
#include "kerv/matching.h"
#include "report/layer_ranking.h"
#include "report/ranking_report.h"

namespace kerv::python {

namespace {

// How messages about the observations name them.
const std::string observationsName = "the table of observations";

// Thrown from the ranking's progress when Ctrl-C has set KeyboardInterrupt.
struct Interrupted {};

std::string shown(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rows (h, k, zeta, I[, sigma]) as observations, l = zeta N.
std::vector<Observation> observationsOf(const py::handle& table, int layers) {
    using Table = py::array_t<double, py::array::forcecast>;
    const Table values = Table::ensure(table);
    if (!values) {
        throw py::value_error("observations: not a table of numbers; a reflection is h k zeta I [sigma]");
    }
    if (values.ndim() == 1 && values.size() == 0) return {};
    if (values.ndim() != 2 || values.shape(1) < 4 || values.shape(1) > 5) {
        std::string shape;
        for (py::ssize_t d = 0; d < values.ndim(); ++d) shape += (d == 0 ? "" : ", ") + std::to_string(values.shape(d));
        if (values.ndim() == 1) shape += ",";
        throw py::value_error("observations of shape (" + shape +
                              "): a reflection is h k zeta I [sigma], a row of 4 or 5 values");
    }
    const auto cells = values.unchecked<2>();
    const bool withSigma = values.shape(1) == 5;
    std::vector<Observation> observations;
    for (py::ssize_t r = 0; r < values.shape(0); ++r) {
        const std::string place = "observation " + std::to_string(r + 1) + ": ";
        for (py::ssize_t c = 0; c < values.shape(1); ++c) {
            static constexpr const char* words[] = {"h", "k", "zeta", "I", "sigma"};
            if (!std::isfinite(cells(r, c))) {
                throw py::value_error(place + words[c] + " is " + shown(cells(r, c)) + ", not a finite number");
            }
        }
        const auto index = [&](py::ssize_t c, const char* what) {
            const double value = cells(r, c);
            if (value != std::round(value) || std::abs(value) > 1000000) {
                throw py::value_error(place + what + " is " + shown(value) + " where an integer index was expected");
            }
            return static_cast<int>(value);
        };
        Observation o;
        o.row = {index(0, "h"), index(1, "k")};
        if ((o.row.h + o.row.k) % 2 != 0) {
            throw py::value_error(place + "h + k is odd in (" + std::to_string(o.row.h) + " " +
                                  std::to_string(o.row.k) + "); the rows (h k) of the C-centred cell have h + k even");
        }
        o.l = cells(r, 2) * layers;
        o.intensity = cells(r, 3);
        if (withSigma) {
            o.sigma = cells(r, 4);
            if (!(o.sigma > 0)) throw py::value_error(place + "sigma " + shown(o.sigma) + " is not positive");
        }
        observations.push_back(o);
    }
    return observations;
}

// The summary and the groups of the ranking as dicts, the lines of the JSON
// Lines read by Python's json.
// The intergrowths that follow the groups go into the summary, as its
// "mixtures": {"of_best": K, "pairs": [...]}.
py::tuple linesOf(const MatchSummary& summary, const Ranking& ranking, const CompositeResults* composites = nullptr) {
    const py::object loads = py::module_::import("json").attr("loads");
    const std::string lines = rankingJsonLines(summary, ranking, composites);
    std::size_t start = lines.find('\n') + 1;  // past the summary
    const py::object head = loads(py::str(lines.substr(0, start - 1)));
    py::list groups, pairs;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        const py::dict line = loads(py::str(lines.substr(start, end - start)));
        if (line.contains("mixture")) {
            pairs.append(line["mixture"]);
        } else {
            groups.append(line);
        }
        start = end + 1;
    }
    if (head.contains("mixtures")) head["mixtures"]["pairs"] = pairs;
    return py::make_tuple(head, groups);
}

// How the crystal is modelled, from the keywords, as `kerv match` takes its
// options.
struct ModelWords {
    std::string layer;
    LayerScoringOptions scoring;
    bool envelope = false;
    bool twins = false;
    int mixtures = 0;
};

ModelWords modelOf(const std::string& layer, const std::string& radiation, const std::string& stagger,
                   double tolerance, bool envelope) {
    ModelWords words;
    if (layer.empty()) throw py::value_error("layer \"\": auto, trioctahedral, dioctahedral, points or FILE.cif[:i]");
    words.layer = layer;
    if (radiation == "xray" || radiation == "x-ray") {
        words.scoring.radiation = Radiation::XRay;
    } else if (radiation == "electron") {
        words.scoring.radiation = Radiation::Electron;
    } else {
        throw py::value_error("radiation " + quoted(radiation) + ": xray or electron");
    }
    if (stagger != "fit" && stagger != "own") throw py::value_error("stagger " + quoted(stagger) + ": fit or own");
    words.scoring.fitStagger = stagger == "fit";
    if (!(tolerance > 0) || !(tolerance < 0.5)) {
        throw py::value_error("tolerance " + shown(tolerance) + ": a distance in zeta N between 0 and 0.5");
    }
    words.scoring.tolerance = tolerance;
    words.envelope = envelope;
    return words;
}

// Runs `rank` with the GIL released; Ctrl-C, seen by the progress that
// `rank` is handed, raises KeyboardInterrupt.
template <typename Result, typename Rank>
Result interruptibly(const Rank& rank) {
    // Called on this thread, now and then, while the GIL is released.
    const auto progress = [](std::uint64_t) {
        const py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) throw Interrupted{};  // KeyboardInterrupt is set
    };
    Result result;
    bool interrupted = false;
    {
        const py::gil_scoped_release release;
        try {
            result = rank(progress);
        } catch (const Interrupted&) {
            interrupted = true;
        }
    }
    if (interrupted) throw py::error_already_set();
    return result;
}

// The ranking with the stacking factor of point layers.
py::tuple rankedWithPoints(const std::vector<Observation>& observations, int layers, int top) {
    const ObservedPattern pattern(layers, observations);
    if (const auto problem = unusablePattern(pattern, observationsName)) throw py::value_error(*problem);
    RankingOptions options;
    options.top = top;
    const Ranking ranking = interruptibly<Ranking>([&](const auto& progress) {
        RankingOptions told = options;
        told.progress = progress;
        return rankPolytypes(pattern, told);
    });
    if (ranking.placed == 0) throw py::value_error(noCandidatePlaced);

    MatchSummary summary;
    summary.layers = layers;
    summary.used = pattern.used();
    summary.onFamilyRows = pattern.onFamilyRows();
    summary.offEveryLattice = pattern.offEveryLattice();
    return linesOf(summary, ranking);
}

// The ranking with the structure factor of real layers, the one that fits
// best shown; the command's warnings as Python's.
py::tuple rankedWithLayers(const std::vector<Observation>& observations, int layers, int top,
                           const ModelWords& model) {
    std::vector<LayerModel> models;
    try {
        models = layerModelsNamed(model.layer);
    } catch (const std::exception& e) {
        throw py::value_error(std::string("layer: ") + e.what());  // the message names the file
    }
    RankingOptions options;
    options.top = groupsToRankFor(model.twins, model.mixtures, top);
    std::string problem;
    LayerRanking ranked = interruptibly<LayerRanking>([&](const auto& progress) {
        try {
            return rankWithLayers(layers, observations, models, model.scoring, options, model.envelope,
                                  observationsName, std::nullopt,
                                  [&progress](std::uint64_t ranked, std::uint64_t) { progress(ranked); });
        } catch (const std::invalid_argument& e) {
            problem = e.what();
            return LayerRanking{};
        }
    });
    if (!problem.empty()) throw py::value_error(problem);
    for (const std::string& warning : layerRankingWarnings(*ranked.pattern)) {
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    }
    if (ranked.ranking.placed == 0) throw py::value_error(noCandidatePlaced);
    if (model.twins || model.mixtures) {
        const CompositeResults composites =
            fitComposites(ranked, observations, model.scoring, model.twins, model.mixtures, top);
        return linesOf(ranked.summary, ranked.ranking, &composites);
    }
    return linesOf(ranked.summary, ranked.ranking);
}

constexpr const char* matchDoc =
    "match(observations: Sequence[Sequence[float]] | numpy.ndarray, layers: int,\n"
    "      top: int = 10, *, layer: str = 'auto', radiation: str = 'xray',\n"
    "      stagger: str = 'fit', tolerance: float = 0.1, envelope: bool = False,\n"
    "      twins: bool = False, mixtures: int = 0,\n"
    "      summary: bool = False) -> list[dict] | tuple[dict, list[dict]]\n"
    "\n"
    "Every polytype of N layers ranked by how well it explains intensities\n"
    "measured along reflection rows, as `kerv match` ranks them: by default the\n"
    "structure factor of a real mica layer stacked by the polytype's RTW symbols,\n"
    "its stagger fitted to the observed positions.\n"
    "\n"
    "observations: one reflection per row, (h, k, zeta, I) or (h, k, zeta, I, sigma),\n"
    "as tuples or a numpy array of 4 or 5 columns: (h k) on any orthohexagonal\n"
    "C-cell of the layer net (integers, h + k even), zeta along c* in units of the\n"
    "reciprocal layer spacing (any sign), I the raw intensity, sigma its positive\n"
    "uncertainty. With a real layer every row is used but those with h and k both\n"
    "divisible by 3; with 'points', rows with k divisible by 3 are skipped.\n"
    "layers: N, 1 to 14 (all the polytypes are ranked).\n"
    "top: the number of groups returned, 1 to 1000000.\n"
    "layer: the layer the crystal is built of: 'auto' (both kinds below, the one\n"
    "that fits reported), 'dioctahedral' (2M1 muscovite), 'trioctahedral' (1M\n"
    "phlogopite), 'FILE.cif' or 'FILE.cif:i' (layer i of a refined mica structure,\n"
    "1 by default), or 'points' (the stacking factor |G|^2 of point layers,\n"
    "staggers a/3; the keywords below then change nothing).\n"
    "radiation: 'xray' or 'electron' scattering factors.\n"
    "stagger: 'fit' (fitted to the positions, within 0.1 a of the layer's own)\n"
    "or 'own' (the layer's own stagger).\n"
    "tolerance: how far (in zeta N) a position may lie from a reflection after\n"
    "the fit, between 0 and 0.5.\n"
    "envelope: fit a smooth exp(-B zeta^2) per row with its scale, for\n"
    "uncorrected Lorentz, polarisation and absorption (applied to the best groups).\n"
    "twins: fit twins by rotation about c* to the best groups (at least 50) and\n"
    "rank them anew; each group then has 'twins' (its domains and fractions).\n"
    "mixtures: K, 2 to 100: fit every pair of the best K groups as an intergrowth;\n"
    "the summary's 'mixtures' lists the pairs that fit better than the best single\n"
    "candidate by more than the noise (0: none fitted).\n"
    "summary: also return the summary.\n"
    "\n"
    "Returns the best groups, best first, each the dict of one line of\n"
    "`kerv match --json`: {'rank': ..., 'r1': ..., 'members': [{'rtw': [...],\n"
    "'space_group': ..., 'class': ...}, ...]}, with 'stagger' (the fitted stagger\n"
    "of the group's first member, in fractions of a and b of the layer's own\n"
    "frame) with a real layer, and 'more_members' when a group lists only its\n"
    "first 1000. Candidates that no intensities on the observed rows tell apart\n"
    "share a group; groups of equal R1 share a rank. With summary=True,\n"
    "(summary, groups): the summary is the first line of `kerv match --json`,\n"
    "{'layers': ..., 'observations': {'used': ..., 'on_family_rows': ...,\n"
    "'on_no_lattice': ...}, 'candidates': ..., 'placed': ..., 'groups': ...}, with\n"
    "'model' (the layer reported, its source, radiation, stagger, envelope,\n"
    "tolerance, and every kind tried with its best R1) for a real layer.\n"
    "\n"
    "Raises ValueError, in the command's words, for a malformed table, N or top\n"
    "out of range, an unknown radiation or stagger, a tolerance out of range, a\n"
    "layer that names no readable mica CIF, no usable observation, or no\n"
    "polytype with every observation on its lattice. Warns (UserWarning) as the\n"
    "command does when the intensities cannot decide, many reflections lie off\n"
    "the lattice, or a shorter period fits as well. Ctrl-C interrupts a long\n"
    "ranking.\n"
    "\n"
    "The intensities of 2M1 on the rows (0 2) and (-1 1), 1 and 3 in turn, ranked\n"
    "with point layers:\n"
    "\n"
    ">>> rows = [(h, k, (l + shift) / 2, 3 if l % 2 else 1)\n"
    "...         for h, k, shift in [(0, 2, 2 / 3), (-1, 1, 0)] for l in range(-2, 3)]\n"
    ">>> kerv.match(rows, 2, layer='points')\n"
    "[{'rank': 1, 'r1': 0.0, 'members': [{'rtw': [2, 4], 'space_group': 'C2/c', 'class': 'a'}]}]";

}  // namespace

void bindMatch(py::module_& module) {
    module.def(
        "match",
        [](const py::object& table, int layers, int top, const std::string& layer, const std::string& radiation,
           const std::string& stagger, double tolerance, bool envelope, bool twins, int mixtures,
           bool withSummary) -> py::object {
            if (!isLayerCount(layers)) {
                throw py::value_error("layers " + std::to_string(layers) + ": " + layerCountRange);
            }
            if (layers > maxEnumeratedLayers) {
                throw py::value_error("the polytypes of " + std::to_string(layers) + " layers are " +
                                      count(layers).nonCongruent.get_str() + ", too many to rank them all (up to " +
                                      std::to_string(maxEnumeratedLayers) + " layers)");
            }
            if (top < 1 || top > 1000000) {
                throw py::value_error("top " + std::to_string(top) + ": the number of groups is 1 to 1000000");
            }
            ModelWords model = modelOf(layer, radiation, stagger, tolerance, envelope);
            if ((twins || mixtures != 0) && layer == "points") {
                throw py::value_error(std::string(twins ? "twins" : "mixtures") +
                                      " fits the structure factor of a real layer; layer 'points' has none");
            }
            if (mixtures != 0 && (mixtures < 2 || mixtures > 100)) {
                throw py::value_error("mixtures " + std::to_string(mixtures) + ": the pairs of the best K groups, K 2 to 100");
            }
            model.twins = twins;
            model.mixtures = mixtures;
            const std::vector<Observation> observations = observationsOf(table, layers);
            const py::tuple lines = layer == "points" ? rankedWithPoints(observations, layers, top)
                                                      : rankedWithLayers(observations, layers, top, model);
            if (withSummary) return lines;
            return lines[1];
        },
        py::arg("observations"), py::arg("layers"), py::arg("top") = 10, py::kw_only(), py::arg("layer") = "auto",
        py::arg("radiation") = "xray", py::arg("stagger") = "fit", py::arg("tolerance") = 0.1,
        py::arg("envelope") = false, py::arg("twins") = false, py::arg("mixtures") = 0, py::arg("summary") = false,
        matchDoc);
}

}  // namespace kerv::python
