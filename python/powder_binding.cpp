// kerv.read_pattern: a measured powder pattern read with xylib, as numpy
// arrays; kerv.powder: the pattern of an ordered polytype, as `kerv powder`
// computes it.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "files/layer_cif.h"
#include "files/powder_file.h"
#include "kerv/polytype_powder.h"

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

const char* const powderDoc =
    "powder(polytype, layer='dioctahedral', *, radiation='Cu', two_theta=(5, 65, 0.02),\n"
    "       fwhm=0.1, eta=0.0, caglioti=None, march_dollase=1.0, zero=0.0,\n"
    "       polarisation='bragg-brentano', monochromator=0.0)\n"
    "\n"
    "The X-ray powder pattern of an ordered polytype, as `kerv powder` computes\n"
    "it: (two_theta, counts), numpy arrays. polytype is a name ('1M', '2M1',\n"
    "'2M2', '2Or', '3T', '6H') or the RTW symbols; radiation a tube ('Cu', 'Co',\n"
    "'Mo', 'Fe', 'Cr', 'Ag': Kalpha1 + Kalpha2) or one wavelength in Angstrom;\n"
    "two_theta (from, to, step) in degrees; the profile a pseudo-Voigt of\n"
    "constant fwhm (degrees) or caglioti=(U, V, W), with Lorentzian share eta;\n"
    "polarisation 'bragg-brentano', 'debye-scherrer' or 'none', with a\n"
    "monochromator at 2theta_M degrees.\n"
    "\n"
    ">>> two_theta, counts = kerv.powder('2M1')\n"
    ">>> len(two_theta), round(float(two_theta[counts.argmax()]), 2)\n"
    "(3001, 19.9)\n";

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
    module.def(
        "read_pattern",
        [patternType](const std::string& path) {
            PowderPattern pattern;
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
        [](const std::variant<std::string, std::vector<int>>& polytype, const std::string& layerName,
           const std::variant<std::string, double>& radiation, std::tuple<double, double, double> twoTheta,
           double fwhm, double eta, std::optional<std::tuple<double, double, double>> caglioti, double marchDollase,
           double zero, const std::string& polarisation, double monochromator) {
            PowderSetup setup;
            if (const std::string* name = std::get_if<std::string>(&polytype)) {
                const std::optional<std::vector<int>> symbols = polytypeSymbols(*name);
                if (!symbols) throw py::value_error("polytype '" + *name + "': " + polytypeNames() + ", or RTW symbols");
                setup.name = *name;
                setup.rtw = *symbols;
            } else {
                setup.rtw = std::get<std::vector<int>>(polytype);
            }
            PowderConditions& conditions = setup.conditions;
            if (const std::string* tube = std::get_if<std::string>(&radiation)) {
                const std::optional<PowderRadiation> lines = tubeRadiation(*tube);
                if (!lines) throw py::value_error("radiation '" + *tube + "': " + tubeNames() + " or a wavelength in Å");
                conditions.radiation = *lines;
            } else {
                conditions.radiation = PowderRadiation::single(std::get<double>(radiation));
            }
            conditions.profile = caglioti ? PowderProfile::caglioti(std::get<0>(*caglioti), std::get<1>(*caglioti),
                                                                    std::get<2>(*caglioti), eta)
                                          : PowderProfile::constant(fwhm, eta);
            if (polarisation == "none") {
                conditions.polarisation = {false, 0};
            } else if (polarisation == "bragg-brentano" || polarisation == "debye-scherrer") {
                conditions.polarisation = {true, monochromator};
            } else {
                throw py::value_error("polarisation '" + polarisation + "': bragg-brentano, debye-scherrer or none");
            }
            conditions.marchDollase = marchDollase;
            conditions.zeroShift = zero;
            const auto [from, to, step] = twoTheta;
            if (!(to > from) || !(step > 0) || (to - from) / step > 1e6) {
                throw py::value_error("two_theta: (from, to, step) in degrees, from < to, at most a million steps");
            }
            setup.range = AngleRange{from, to, step};
            const LayerModel layer = realLayerNamed(layerName);
            PowderResult result;
            {
                py::gil_scoped_release release;
                try {
                    result = computePowder(setup, layer, nullptr);
                } catch (const std::invalid_argument& e) {
                    py::gil_scoped_acquire acquire;
                    throw py::value_error(e.what());
                }
            }
            return py::make_tuple(arrayOf(result.twoTheta), arrayOf(result.calculated));
        },
        py::arg("polytype"), py::arg("layer") = "dioctahedral", py::kw_only(), py::arg("radiation") = "Cu",
        py::arg("two_theta") = std::make_tuple(5.0, 65.0, 0.02), py::arg("fwhm") = 0.1, py::arg("eta") = 0.0,
        py::arg("caglioti") = py::none(), py::arg("march_dollase") = 1.0, py::arg("zero") = 0.0,
        py::arg("polarisation") = "bragg-brentano", py::arg("monochromator") = 0.0, powderDoc);
}

}  // namespace kerv::python
