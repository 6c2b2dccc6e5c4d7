// kerv.read_pattern: a measured powder pattern read with xylib, as numpy
// arrays; kerv.powder: the pattern of an ordered polytype, or of stacking
// chains and their mixtures, as `kerv powder` computes it.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "files/layer_cif.h"
#include "files/powder_file.h"
#include "files/input_reader.h"
#include "kerv/polytype_powder.h"
#include "run/rows.h"

namespace kerv::python {

namespace {

const char* const readPatternDoc =
    "read_pattern(path)\n"
    "\n"
    "The measured powder pattern in the file at `path`, in any format that\n"
    "`kerv powder --observed` reads (Bruker RAW, PANalytical XRDML, Rigaku,\n"
    "Philips UDF and RD, GSAS, CSV, two or three columns of text): a\n"
    "Pattern(two_theta, counts, sigma, wavelengths). two_theta (degrees,\n"
    "increasing) and counts are numpy arrays, sigma one too or None when the file\n"
    "gives none, wavelengths (alpha1, alpha2, ratio) in Angstrom as the file\n"
    "states them, or None (alpha2 and ratio 0 for a single wavelength).\n"
    "OSError for a file that cannot be read, ValueError, naming the file and the\n"
    "point, for one that holds no usable pattern.\n";

// Generated signatures are off, so this one is kept by hand: a default changed in the py::arg list
// of bindPowder must be changed here too. The sizes in the examples follow from the ranges: (65 -
// 5) / 0.02 is 3000 steps, hence 3001 points, and (40 - 15) / 0.05 is 500 steps, hence 501.
const char* const powderDoc =
    "powder(polytype=None, layer='dioctahedral', *, chain=None, fractions=None,\n"
    "       thickness='inf', components=False, relation='rotation', radiation='Cu',\n"
    "       two_theta=(5, 65, 0.02), fwhm=0.1, eta=0.0, caglioti=None,\n"
    "       march_dollase=1.0, zero=0.0, polarisation='bragg-brentano',\n"
    "       monochromator=0.0)\n"
    "\n"
    "The X-ray powder pattern, as `kerv powder` computes it: (two_theta, counts),\n"
    "numpy arrays. Either polytype, an ordered one by name ('1M', '2M1', '2M2',\n"
    "'2Or', '3T', '6H') or by its RTW symbols, its layers reaching their\n"
    "orientations by relation ('rotation' or 'reflection'); or chain, a stacking\n"
    "chain (a Chain or its text, as `kerv powder --chain` takes it) or a list of\n"
    "them, a mixture whose shares of the layers are fractions (default equal,\n"
    "taken relative to their sum), of crystals thickness thick (a number of\n"
    "layers, 'inf' or 'lognormal:MEAN:SIGMA'); with components=True the result is\n"
    "(two_theta, counts, components), components an array of one line per chain,\n"
    "its share of counts. radiation a tube ('Cu', 'Co', 'Mo', 'Fe', 'Cr', 'Ag':\n"
    "Kalpha1 + Kalpha2) or one wavelength in Angstrom; two_theta (from, to, step)\n"
    "in degrees; the profile a pseudo-Voigt of constant fwhm (degrees) or\n"
    "caglioti=(U, V, W), with Lorentzian share eta; polarisation\n"
    "'bragg-brentano', 'debye-scherrer' or 'none', with a monochromator at\n"
    "2theta_M degrees.\n"
    "\n"
    ">>> two_theta, counts = kerv.powder('2M1')\n"
    ">>> len(two_theta), round(float(two_theta[counts.argmax()]), 2)\n"
    "(3001, 19.9)\n"
    ">>> t, counts, parts = kerv.powder(chain=['2M1', '1Md'], fractions=[0.6, 0.4],\n"
    "...                                two_theta=(15, 40, 0.05), components=True)\n"
    ">>> parts.shape\n"
    "(2, 501)\n";

// The text of a chain given as a str or a kerv.Chain.
std::string chainText(const py::handle& chain) {
    if (py::isinstance<py::str>(chain)) return chain.cast<std::string>();
    // A Chain is recognised by having both text and reichweite, not by its class, so no Python
    // class has to be looked up here; an object with text alone gets the TypeError below.
    if (py::hasattr(chain, "text") && py::hasattr(chain, "reichweite")) return chain.attr("text").cast<std::string>();
    throw py::type_error("chain: a kerv.Chain, its text, or a list of them");
}

PowderChain powderChainOf(const std::string& text) { return {text, chainRuleNamed(text), 1}; }

// The chains of `chain` (one, or a list), with their shares.
std::vector<PowderChain> chainsOf(const py::object& chain, const std::optional<std::vector<double>>& fractions) {
    std::vector<PowderChain> chains;
    // A str is neither list nor tuple, so '2M1' is one chain and not three characters. A generator
    // is not taken as a list either and ends in chainText's TypeError.
    if (py::isinstance<py::list>(chain) || py::isinstance<py::tuple>(chain)) {
        for (const py::handle item : chain) chains.push_back(powderChainOf(chainText(item)));
    } else {
        chains.push_back(powderChainOf(chainText(chain)));
    }
    if (chains.empty()) throw py::value_error("chain: at least one chain");
    std::vector<double> shares(chains.size(), 1.0);
    if (fractions) {
        double sum = 0;
        for (const double f : *fractions) {
            // Written as a negation so that NaN, for which each comparison is false, is refused
            // along with negative shares.
            if (!(f >= 0)) throw py::value_error("fractions: each a share of 0 or more");
            sum += f;
        }
        // The count must match before the shares are indexed by chain below, and a positive sum
        // keeps the division from being 0 / 0. A single chain may have share 0 as long as another
        // has more.
        if (fractions->size() != chains.size() || !(sum > 0)) {
            throw py::value_error("fractions: one share of 0 or more for each of the " + std::to_string(chains.size()) +
                                  " chains, not all 0");
        }
        shares = *fractions;
    }
    const double total = std::accumulate(shares.begin(), shares.end(), 0.0);
    // Only the ratios count: [3, 1] and [0.75, 0.25] both give 0.75 and 0.25, and without
    // fractions the shares of 1 give three chains 1/3 each.
    for (std::size_t i = 0; i < chains.size(); ++i) chains[i].fraction = shares[i] / total;
    return chains;
}

// Copies the values into a new array that owns its data, so it can outlive the C++ record they
// came from. The unchecked view skips bounds checks, which the loop makes up for by running to the
// array's own length. The GIL must be held, since a Python object is made.
py::array_t<double> arrayOf(const std::vector<double>& values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    auto a = array.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < a.shape(0); ++i) a(i) = values[static_cast<std::size_t>(i)];
    return array;
}

}  // namespace

void bindPowder(py::module_& module) {
    const py::object patternType = addNamedTuple(
        module, "Pattern", {"two_theta", "counts", "sigma", "wavelengths"},
        "A measured powder pattern: 2theta (degrees) and counts, their standard\n"
        "uncertainties or None, and the wavelengths the file states or None.");
    // The lambda captures the type by value, and that reference keeps Pattern alive as long as the
    // function. It is called with positional arguments, so their order must stay that of the field
    // names above.
    module.def(
        "read_pattern",
        [patternType](const std::string& path) {
            PowderPattern pattern;
            // Errors leave the block below as text. PyErr_SetString needs the GIL, so the handlers
            // only store the message, and the raising waits until `release` has gone out of scope;
            // an empty string means that nothing was caught.
            std::string unreadable, fault;
            {
                py::gil_scoped_release release;
                try {
                    pattern = readPowderPattern(path);
                } catch (const PowderFileUnreadable& e) {
                    unreadable = e.what();
                } catch (const PowderFileFault& e) {
                    fault = e.what();
                }
            }
            if (!unreadable.empty()) {
                PyErr_SetString(PyExc_OSError, unreadable.c_str());
                throw py::error_already_set();
            }
            if (!fault.empty()) throw py::value_error(fault);
            // A pattern without uncertainties has an empty sigma, which becomes None and not an
            // array of length 0. Both branches are wrapped in py::object because the conditional
            // operator needs one common type.
            const py::object sigma = pattern.sigma.empty() ? py::object(py::none()) : py::object(arrayOf(pattern.sigma));
            const py::object wavelengths =
                pattern.radiation ? py::object(py::make_tuple(pattern.radiation->alpha1, pattern.radiation->alpha2,
                                                              pattern.radiation->ratio))
                                  : py::object(py::none());
            return patternType(arrayOf(pattern.twoTheta), arrayOf(pattern.counts), sigma, wavelengths);
        },
        py::arg("path"), readPatternDoc);

    module.def(
        "powder",
        [](const std::optional<std::variant<std::string, std::vector<int>>>& polytype, const std::string& layerName,
           const py::object& chain, const std::optional<std::vector<double>>& fractions,
           const py::object& thicknessGiven, bool components, const std::string& relation,
           const std::variant<std::string, double>& radiation, std::tuple<double, double, double> twoTheta,
           double fwhm, double eta, std::optional<std::tuple<double, double, double>> caglioti, double marchDollase,
           double zero, const std::string& polarisation, double monochromator) -> py::object {
            PowderSetup setup;
            // The two sides are equal when both are given (true, true) and when neither is (false,
            // false), so one test refuses both cases.
            if (polytype.has_value() == !chain.is_none()) throw py::value_error("polytype or chain, one of them");
            if (relation == "reflection") {
                setup.relation = RelationChoice::Reflection;
            } else if (relation != "rotation") {
                throw py::value_error("relation '" + relation + "': rotation or reflection");
            }
            if (!polytype) {
                setup.chains = chainsOf(chain, fractions);
                try {
                    // Going through str lets a number and a text share one parser: 20 arrives as
                    // '20'. The exception is caught here to put the keyword's name before its
                    // message.
                    setup.thickness = thicknessNamed(py::str(thicknessGiven));
                } catch (const std::invalid_argument& e) {
                    throw py::value_error("thickness: " + std::string(e.what()));
                }
            } else if (fractions || components || std::string(py::str(thicknessGiven)) != "inf") {
                throw py::value_error("fractions, thickness and components are of chains: give them with chain=");
            } else if (const std::string* name = std::get_if<std::string>(&*polytype)) {
                const std::optional<std::vector<int>> symbols = polytypeSymbols(*name);
                if (!symbols) throw py::value_error("polytype '" + *name + "': " + polytypeNames() + ", or RTW symbols");
                setup.name = *name;
                setup.rtw = *symbols;
            } else {
                setup.rtw = std::get<std::vector<int>>(*polytype);
            }
            PowderConditions& conditions = setup.conditions;
            if (const std::string* tube = std::get_if<std::string>(&radiation)) {
                const std::optional<PowderRadiation> lines = tubeRadiation(*tube);
                if (!lines) throw py::value_error("radiation '" + *tube + "': " + tubeNames() + " or a wavelength in Å");
                conditions.radiation = *lines;
            } else {
                conditions.radiation = PowderRadiation::single(std::get<double>(radiation));
            }
            // caglioti, when given, replaces fwhm, which is then not used; eta goes into either
            // profile.
            conditions.profile = caglioti ? PowderProfile::caglioti(std::get<0>(*caglioti), std::get<1>(*caglioti),
                                                                    std::get<2>(*caglioti), eta)
                                          : PowderProfile::constant(fwhm, eta);
            if (polarisation == "none") {
                // 'none' drops the monochromator angle as well; the two named geometries lead to
                // the same setting.
                conditions.polarisation = {false, 0};
            } else if (polarisation == "bragg-brentano" || polarisation == "debye-scherrer") {
                conditions.polarisation = {true, monochromator};
            } else {
                throw py::value_error("polarisation '" + polarisation + "': bragg-brentano, debye-scherrer or none");
            }
            conditions.marchDollase = marchDollase;
            conditions.zeroShift = zero;
            const auto [from, to, step] = twoTheta;
            // The negated comparisons also refuse NaN. The quotient bounds the number of points
            // before the pattern is computed: (5, 65, 0.02) gives 3000, while (0, 100, 0.00001)
            // gives ten million and is refused.
            if (!(to > from) || !(step > 0) || (to - from) / step > 1e6) {
                throw py::value_error("two_theta: (from, to, step) in degrees, from < to, at most a million steps");
            }
            setup.range = AngleRange{from, to, step};
            // Resolved while the GIL is still held, because realLayerNamed raises Python errors
            // and passes on warnings. Coming after the checks above, it lets a wrong keyword be
            // reported before a layer is looked up.
            const LayerModel layer = realLayerNamed(layerName);
            PowderResult result;
            {
                py::gil_scoped_release release;
                // The handlers run while `release` is still in force, so each takes the GIL back
                // before it throws. A domain_error gets '(thickness)' added to name the keyword
                // concerned.
                try {
                    result = computePowder(setup, layer, nullptr);
                } catch (const std::invalid_argument& e) {
                    py::gil_scoped_acquire acquire;
                    throw py::value_error(e.what());
                } catch (const std::domain_error& e) {
                    py::gil_scoped_acquire acquire;
                    throw py::value_error(std::string(e.what()) + " (thickness)");
                }
            }
            if (!components) return py::make_tuple(arrayOf(result.twoTheta), arrayOf(result.calculated));
            const auto points = static_cast<py::ssize_t>(result.twoTheta.size());
            // One line per chain, in the order of result.components. Each component must hold a
            // value for every point of twoTheta, because neither the view nor the vector access in
            // the loop checks bounds.
            py::array_t<double> parts({static_cast<py::ssize_t>(result.components.size()), points});
            auto v = parts.mutable_unchecked<2>();
            for (std::size_t c = 0; c < result.components.size(); ++c) {
                for (py::ssize_t p = 0; p < points; ++p) {
                    v(static_cast<py::ssize_t>(c), p) = result.components[c][static_cast<std::size_t>(p)];
                }
            }
            return py::make_tuple(arrayOf(result.twoTheta), arrayOf(result.calculated), parts);
        },
        py::arg("polytype") = py::none(), py::arg("layer") = "dioctahedral", py::kw_only(), py::arg("chain") = py::none(),
        py::arg("fractions") = py::none(), py::arg("thickness") = "inf", py::arg("components") = false,
        py::arg("relation") = "rotation", py::arg("radiation") = "Cu",
        py::arg("two_theta") = std::make_tuple(5.0, 65.0, 0.02), py::arg("fwhm") = 0.1, py::arg("eta") = 0.0,
        py::arg("caglioti") = py::none(), py::arg("march_dollase") = 1.0, py::arg("zero") = 0.0,
        py::arg("polarisation") = "bragg-brentano", py::arg("monochromator") = 0.0, powderDoc);
}

}  // namespace kerv::python
