// kerv.match: every polytype of N layers ranked against intensities measured
// along reflection rows, with the groups that `kerv match --json` writes.
#include <pybind11/numpy.h>

#include <cmath>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "bindings.h"
#include "cli/match.h"
#include "kerv/enumeration.h"
#include "kerv/matching.h"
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

// The groups of the ranking as dicts, each one line of the JSON Lines past
// the summary, read by Python's json.
py::list groupsOf(const MatchSummary& summary, const Ranking& ranking) {
    const py::object loads = py::module_::import("json").attr("loads");
    const std::string lines = rankingJsonLines(summary, ranking);
    py::list groups;
    std::size_t start = lines.find('\n') + 1;  // past the summary
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        groups.append(loads(py::str(lines.substr(start, end - start))));
        start = end + 1;
    }
    return groups;
}

constexpr const char* matchDoc =
    "match(observations: Sequence[Sequence[float]] | numpy.ndarray, layers: int,\n"
    "      top: int = 10) -> list[dict]\n"
    "\n"
    "Every polytype of N layers ranked by how well its stacking factor |G|^2 fits\n"
    "intensities measured along reflection rows, as `kerv match` ranks them.\n"
    "\n"
    "observations: one reflection per row, (h, k, zeta, I) or (h, k, zeta, I, sigma),\n"
    "as tuples or a numpy array of 4 or 5 columns: (h k) on any orthohexagonal\n"
    "C-cell of the layer net (integers, h + k even), zeta along c* in units of the\n"
    "reciprocal layer spacing (any sign), I the raw intensity, sigma its positive\n"
    "uncertainty. Rows with k divisible by 3 are alike for every polytype and are\n"
    "skipped.\n"
    "layers: N, 1 to 14 (all the polytypes are ranked).\n"
    "top: the number of groups returned, 1 to 1000000.\n"
    "\n"
    "Returns the best groups, best first, each the dict of one line of\n"
    "`kerv match --json`: {'rank': ..., 'r1': ..., 'members': [{'rtw': [...],\n"
    "'space_group': ..., 'class': ...}, ...]}, with 'more_members' when a group\n"
    "lists only its first 1000. Candidates that no intensities on the observed\n"
    "rows tell apart share a group; groups of equal R1 share a rank.\n"
    "\n"
    "Raises ValueError, in the command's words, for a malformed table, N or top\n"
    "out of range, no usable observation, or no polytype with every observation\n"
    "on its lattice. Ctrl-C interrupts a long ranking.\n"
    "\n"
    "The intensities of 2M1 on the rows (0 2) and (-1 1), 1 and 3 in turn:\n"
    "\n"
    ">>> rows = [(h, k, (l + shift) / 2, 3 if l % 2 else 1)\n"
    "...         for h, k, shift in [(0, 2, 2 / 3), (-1, 1, 0)] for l in range(-2, 3)]\n"
    ">>> kerv.match(rows, 2)\n"
    "[{'rank': 1, 'r1': 0.0, 'members': [{'rtw': [2, 4], 'space_group': 'C2/c', 'class': 'a'}]}]";

}  // namespace

void bindMatch(py::module_& module) {
    module.def(
        "match",
        [](const py::object& table, int layers, int top) {
            if (layers < 1 || layers > maxLayers) {
                throw py::value_error("layers " + std::to_string(layers) + ": a polytype has 1 to 99 layers");
            }
            if (layers > maxEnumeratedLayers) {
                throw py::value_error("the polytypes of " + std::to_string(layers) + " layers are " +
                                      count(layers).nonCongruent.get_str() + ", too many to rank them all (up to " +
                                      std::to_string(maxEnumeratedLayers) + " layers)");
            }
            if (top < 1 || top > 1000000) {
                throw py::value_error("top " + std::to_string(top) + ": the number of groups is 1 to 1000000");
            }
            const std::vector<Observation> observations = observationsOf(table, layers);
            const ObservedPattern pattern(layers, observations);
            if (const auto problem = unusablePattern(pattern, observationsName)) throw py::value_error(*problem);

            RankingOptions options;
            options.top = top;
            // Called on this thread, now and then, while the GIL is released.
            options.progress = [](std::uint64_t) {
                const py::gil_scoped_acquire acquire;
                if (PyErr_CheckSignals() != 0) throw Interrupted{};  // KeyboardInterrupt is set
            };
            Ranking ranking;
            bool interrupted = false;
            {
                const py::gil_scoped_release release;
                try {
                    ranking = rankPolytypes(pattern, options);
                } catch (const Interrupted&) {
                    interrupted = true;
                }
            }
            if (interrupted) throw py::error_already_set();
            if (ranking.placed == 0) throw py::value_error(noCandidatePlaced);

            MatchSummary summary;
            summary.layers = layers;
            summary.used = pattern.used();
            summary.onFamilyRows = pattern.onFamilyRows();
            summary.offEveryLattice = pattern.offEveryLattice();
            return groupsOf(summary, ranking);
        },
        py::arg("observations"), py::arg("layers"), py::arg("top") = 10, matchDoc);
}

}  // namespace kerv::python
