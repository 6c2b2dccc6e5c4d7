// kerv.Chain and kerv.rows: a stacking chain as written, and the intensity
// per layer along reciprocal rows of a stack that follows it, as `kerv rows`
// works it out.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bindings.h"
#include "files/input_reader.h"
#include "files/layer_cif.h"
#include "kerv/stacking_chain.h"
#include "kerv/stacking_rows.h"
#include "run/rows.h"

namespace kerv::python {

namespace {

// A chain as written, with its states.
struct Chain {
    // Kept exactly as given, because the `text` property and __repr__ hand it back.
    std::string text;
    // Shared and const, so the copy of a Chain that rows() makes from the Python object copies a
    // pointer and not the states, and nothing can change them while rows() works without the GIL.
    std::shared_ptr<const StackingChain> chain;
};

// Serves both as the Python constructor and for a plain string given to rows(), so the two raise
// the same errors and warnings. chainRuleNamed throws before a StackingChain is built, so no Chain
// exists for a text it refuses.
Chain chainOf(const std::string& text) {
    return {text, std::make_shared<const StackingChain>(chainRuleNamed(text))};
}

const char* const chainDoc =
    "Chain(chain)\n"
    "\n"
    "A stacking chain as `kerv rows --chain` takes it: '2M1', 'rtw 0 0 2 4',\n"
    "'2M1 p=0.05', '2M1 p=0.05 faults=60', '1Md', '1Md60',\n"
    "'random 0:0.5 2:0.25 4:0.25', or the name of a chain file (its histories\n"
    "never reached are UserWarnings). ValueError for one written wrong.\n"
    "\n"
    ">>> c = kerv.Chain('2M1 p=0.05')\n"
    ">>> c.states, c.reichweite\n"
    "(6, 1)\n";

const char* const rowsDoc =
    "rows(chain, rows, zeta=(-5.0, 5.0, 0.005), *, layer='dioctahedral',\n"
    "     thickness='inf', powder=False, radiation='xray', stagger=None)\n"
    "\n"
    "The intensity per layer along the rows [(h, k), ...] of a stack of real layers\n"
    "whose RTW symbols follow the chain (a Chain or its text), at the points\n"
    "zeta = (first, last, step), as `kerv rows` works it out: Rows(zeta,\n"
    "intensity, sharp). zeta is the array of the points; intensity an array of\n"
    "one line per row (for crystals without end, the diffuse part); sharp a list\n"
    "of one array per row of its sharp reflections, (zeta, weight) per line\n"
    "(empty for crystals of a thickness). thickness: a number of layers, 'inf'\n"
    "or 'lognormal:MEAN:SIGMA'. stagger=(x, y) replaces the layer's own, as\n"
    "fractions of a and b in the layer's own frame.\n"
    "\n"
    ">>> r = kerv.rows('2M1', [(0, 2)], (0.0, 1.0, 0.5))\n"
    ">>> r.intensity.shape, r.sharp[0].shape\n"
    "((1, 3), (2, 2))\n";

}  // namespace

// Parses the text with ruleNamed and turns the three kinds of failure caught here into a Python
// ValueError. It must run with the GIL held, since it can raise Python warnings at its end.
StackingRule chainRuleNamed(const std::string& text) {
    std::vector<std::string> warnings;
    StackingRule rule;
    try {
        rule = ruleNamed(text, warnings);
    } catch (const std::invalid_argument& e) {
        // Only this kind of error gets the chain's text put in front; the messages of the two
        // below are passed on as they are.
        throw py::value_error("chain '" + text + "': " + e.what());
    } catch (const InputError& e) {
        throw py::value_error(e.what());
    } catch (const InputReadError& e) {
        throw py::value_error(e.what());
    }
    // Reached only when the parse succeeded: a chain that is refused raises its ValueError alone,
    // and the warnings collected up to then are dropped.
    warnOfReading(warnings);
    return rule;
}

void bindRows(py::module_& module) {
    py::class_<Chain>(module, "Chain", chainDoc)
        .def(py::init(&chainOf), py::arg("chain"))
        .def_property_readonly("text", [](const Chain& c) { return c.text; }, "The chain as written.")
        .def_property_readonly("states", [](const Chain& c) { return c.chain->states().size(); },
                               "The states kept: (orientation, context) pairs a layer may take.")
        .def_property_readonly("reichweite", [](const Chain& c) { return c.chain->rule().reichweite; },
                               "How many symbols back a step looks.")
        .def("__repr__", [](const Chain& c) { return "kerv.Chain('" + c.text + "')"; });

    // The lambda below captures this object by value, and that reference keeps the type alive for
    // as long as the function exists.
    const py::object rowsType = addNamedTuple(
        module, "Rows", {"zeta", "intensity", "sharp"},
        "What rows() returns: the points along the rows, the intensity per layer on\n"
        "each row at them, and each row's sharp reflections (zeta, weight).");
    module.def(
        "rows",
        [rowsType](const py::object& chainGiven, const std::vector<std::pair<int, int>>& rows,
                   std::tuple<double, double, double> zeta, const std::string& layerName, const py::object& thicknessGiven,
                   bool powder, const std::string& radiation,
                   std::optional<std::pair<double, double>> stagger) -> py::object {
            // A string is parsed anew on each call, and its warnings are raised anew, while a
            // Chain brings its states ready made. An object that is neither fails in the cast to a
            // string.
            const Chain chain = py::isinstance<Chain>(chainGiven) ? chainGiven.cast<Chain>()
                                                                  : chainOf(chainGiven.cast<std::string>());
            // Has to come before the loop over the rows, where whatever is not "xray" is taken as
            // electron.
            if (radiation != "xray" && radiation != "electron") {
                throw py::value_error("radiation '" + radiation + "': xray or electron");
            }
            // These names are stopped here, before realLayerNamed sees them, with a message that
            // lists the forms rows() takes.
            if (layerName == "auto" || layerName == "points" || layerName.empty()) {
                throw py::value_error("layer '" + layerName + "': dioctahedral, trioctahedral or FILE.cif[:i]");
            }
            // Going through str() lets a caller give a number or a text: 20 becomes "20" and 'inf'
            // stays "inf", so thicknessNamed has one form to parse.
            const std::string thicknessText = py::str(thicknessGiven);
            ZetaGrid grid;
            CrystalThickness thickness;
            // The grid and the thickness come before the layer, so a bad value in either is
            // reported without the layer being looked up.
            try {
                grid = gridFrom(std::get<0>(zeta), std::get<1>(zeta), std::get<2>(zeta));
                thickness = thicknessNamed(thicknessText);
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
            const LayerModel layer = realLayerNamed(layerName);
            std::vector<RowIntensity> results;
            {
                // No Python object may be touched until this block ends. The loop uses only C++
                // values converted beforehand, and the numpy arrays are made after the block, when
                // the GIL is held again.
                py::gil_scoped_release release;
                // Results are appended in the order of `rows`, so results[r] belongs to rows[r].
                // One failing row ends the whole call, and no partial result is returned.
                for (const auto& [h, k] : rows) {
                    try {
                        // An empty stagger leaves the layer's own in use; a given pair replaces it
                        // for every row alike.
                        const LayerRow along(layer, radiation == "xray" ? Radiation::XRay : Radiation::Electron, {h, k},
                                             grid,
                                             stagger ? std::optional(InPlane{stagger->first, stagger->second})
                                                     : std::nullopt);
                        results.push_back(rowIntensity(*chain.chain, along, thickness,
                                                       {powder ? Averaging::Powder : Averaging::SingleCrystal}));
                    } catch (const std::exception& e) {
                        // On the way out this inner hold is dropped first and then `release` takes
                        // the GIL back, so pybind11 translates the error with it held. The message
                        // names the row, as in "row (0 2): ...".
                        py::gil_scoped_acquire acquire;
                        throw py::value_error("row (" + std::to_string(h) + " " + std::to_string(k) + "): " + e.what());
                    }
                }
            }
            // numpy shapes and indices are signed in pybind11, hence the casts between std::size_t
            // and py::ssize_t from here on.
            const auto points = static_cast<py::ssize_t>(grid.points);
            py::array_t<double> zetas(points);
            auto z = zetas.mutable_unchecked<1>();
            for (py::ssize_t p = 0; p < points; ++p) z(p) = grid.at(static_cast<std::size_t>(p));
            // One line per row asked for. The loop below fills them all, since a row that failed
            // has already thrown; with no rows the shape is (0, points).
            py::array_t<double> intensity({static_cast<py::ssize_t>(rows.size()), points});
            auto v = intensity.mutable_unchecked<2>();
            py::list sharp;
            for (std::size_t r = 0; r < results.size(); ++r) {
                for (py::ssize_t p = 0; p < points; ++p) {
                    // The unchecked view and the vector index test no bounds, so each result must
                    // hold at least grid.points intensities.
                    v(static_cast<py::ssize_t>(r), p) = results[r].intensity[static_cast<std::size_t>(p)];
                }
                // A row without sharp reflections gives an array of shape (0, 2), not a missing
                // entry, so sharp[r] can be indexed by column for every row.
                py::array_t<double> s({static_cast<py::ssize_t>(results[r].sharp.size()), py::ssize_t{2}});
                auto sv = s.mutable_unchecked<2>();
                for (std::size_t i = 0; i < results[r].sharp.size(); ++i) {
                    sv(static_cast<py::ssize_t>(i), 0) = results[r].sharp[i].zeta;
                    sv(static_cast<py::ssize_t>(i), 1) = results[r].sharp[i].weight;
                }
                sharp.append(s);
            }
            // The order must be that of the field names given to addNamedTuple: zeta, intensity,
            // sharp.
            return rowsType(zetas, intensity, sharp);
        },
        py::arg("chain"), py::arg("rows"), py::arg("zeta") = std::make_tuple(-5.0, 5.0, 0.005), py::kw_only(),
        py::arg("layer") = "dioctahedral", py::arg("thickness") = "inf", py::arg("powder") = false,
        py::arg("radiation") = "xray", py::arg("stagger") = py::none(), rowsDoc);
}

}  // namespace kerv::python
