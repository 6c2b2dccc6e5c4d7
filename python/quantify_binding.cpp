// kerv._quantify: the whole-pattern fit of `kerv quantify`, its numbers as
// a dict and its curves as numpy arrays; kerv.quantify (kerv/__init__.py)
// wraps them in a Quantification.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bindings.h"
#include "run/quantify_run.h"

namespace kerv::python {

namespace {

// Copies into a fresh array of the same length, so the curves stay valid after the QuantifyRun
// they come from is gone.
py::array_t<double> arrayOf(const std::vector<double>& values) {
    py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// The name is left out of the dict because the caller uses it as the key under which this dict is
// stored.
py::dict valueOf(const FitValue& v) {
    py::dict d;
    d["value"] = v.value;
    d["uncertainty"] = v.uncertainty;
    d["fitted"] = v.fitted;
    return d;
}

}  // namespace

void bindQuantify(py::module_& module) {
    // No argument has a default here, so the caller must supply each one; None is accepted for
    // two_theta and radiation, which are optional.
    module.def(
        "_quantify",
        [](const std::string& observed, const std::string& components, const std::string& layer, const std::string& fit,
           int background, bool lowAngleRise, std::optional<std::pair<double, double>> twoTheta,
           const std::vector<std::pair<double, double>>& exclude, std::optional<std::variant<std::string, double>> radiation,
           const std::string& weights, const std::vector<std::string>& references,
           const std::vector<std::string>& phases) {
            QuantifyRequest request;
            request.references = references;
            request.phases = phases;
            request.observed = observed;
            request.layer = layer;
            // Both calls parse text from the user, and their invalid_argument becomes a ValueError
            // with the same message.
            try {
                request.components = componentNames(components);
                request.fit = fitChoiceNamed(fit);
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            }
            if (background < 1 || background > 40) throw py::value_error("background: 1 to 40 Chebyshev terms");
            request.chebyshevTerms = background;
            request.lowAngleRise = lowAngleRise;
            request.range = twoTheta;
            request.excluded = exclude;
            // The flag records that the radiation was named by the caller. With None neither it
            // nor the radiation is touched, and the request keeps its defaults.
            if (radiation) {
                request.radiationGiven = true;
                if (const std::string* tube = std::get_if<std::string>(&*radiation)) {
                    const std::optional<PowderRadiation> lines = tubeRadiation(*tube);
                    if (!lines) throw py::value_error("radiation '" + *tube + "': " + tubeNames() + " or a wavelength in Å");
                    request.radiation = *lines;
                } else {
                    request.radiation = PowderRadiation::single(std::get<double>(*radiation));
                }
            }
            // 'auto' assigns nothing, so the request keeps the weighting it was constructed with;
            // only an unknown word reaches the error.
            if (weights == "sigma") request.weighting = PowderWeighting::Sigma;
            else if (weights == "counts") request.weighting = PowderWeighting::Counts;
            else if (weights == "uniform") request.weighting = PowderWeighting::Uniform;
            else if (weights != "auto") throw py::value_error("weights '" + weights + "': auto, sigma, counts or uniform");

            // The fit reports through a status and a stream of messages, and fills `run`. It works
            // on C++ records alone, so the GIL is released and other Python threads can run
            // meanwhile.
            QuantifyRun run;
            std::ostringstream messages;
            int status = 0;
            {
                py::gil_scoped_release release;
                status = runQuantify(request, KERV_VERSION, run, messages);
            }
            std::vector<std::string> warnings;
            std::istringstream lines(messages.str());
            std::string problem;
            for (std::string line; std::getline(lines, line);) {
                // The warning prefix has to be tested first, since such a line also begins with
                // 'kerv: '. The lengths cut off are those of the prefixes, 15 and 6 characters.
                // Lines with neither prefix are dropped, and of several problem lines the last one
                // is kept.
                if (line.rfind("kerv: warning: ", 0) == 0) warnings.push_back(line.substr(15));
                else if (line.rfind("kerv: ", 0) == 0) problem = line.substr(6);
            }
            // The kind of Python error is told from the status and the wording: status 2 with a
            // message that begins 'cannot read ' is an OSError, and any other non-zero status a
            // ValueError. Rewording that message in the run would change the exception type seen
            // here.
            if (status == 2 && problem.rfind("cannot read ", 0) == 0) {
                PyErr_SetString(PyExc_OSError, problem.c_str());
                throw py::error_already_set();
            }
            if (status != 0) throw py::value_error(problem);
            const PowderFit& f = run.fit;
            py::dict out;
            py::dict fractions, parameters;
            // Keyed by name, so two values of the same name would leave only the later one in the
            // dict.
            for (const FitValue& v : f.fractions) fractions[py::str(v.name)] = valueOf(v);
            for (const FitValue& v : f.parameters) parameters[py::str(v.name)] = valueOf(v);
            out["fractions"] = fractions;
            out["parameters"] = parameters;
            out["names"] = f.names;
            // A square matrix whose rows and columns both follow the order of `names`: with names
            // [p, q], element (0, 1) is the correlation of p with q. f.correlation must therefore
            // have at least that many rows and columns.
            py::array_t<double> correlation({static_cast<py::ssize_t>(f.names.size()), static_cast<py::ssize_t>(f.names.size())});
            for (std::size_t i = 0; i < f.names.size(); ++i) {
                for (std::size_t j = 0; j < f.names.size(); ++j) correlation.mutable_at(i, j) = f.correlation[i][j];
            }
            out["correlation"] = correlation;
            py::list indistinct;
            for (const Correlated& c : f.correlated) indistinct.append(py::make_tuple(c.first, c.second, c.correlation));
            out["indistinct"] = indistinct;
            py::list shifts;
            for (const FractionShift& s : f.shifts) {
                py::dict d;
                d["parameter"] = s.parameter;
                d["held"] = s.held;
                d["from"] = s.from;
                d["fractions"] = s.fractions;
                d["r_wp"] = s.rwp;
                shifts.append(d);
            }
            out["shifts"] = shifts;
            out["r_wp"] = f.rwp;
            out["r_exp"] = f.rexp;
            out["chi_squared"] = f.chiSquared;
            out["converged"] = f.converged;
            out["weighting"] = run.description.weighting;
            out["two_theta"] = arrayOf(f.twoTheta);
            out["observed"] = arrayOf(f.observed);
            out["calculated"] = arrayOf(f.calculated);
            out["background"] = arrayOf(f.backgroundCurve);
            out["difference"] = arrayOf(f.difference);
            py::dict curves;
            // Names and curves are parallel lists: componentNames[c] must belong to
            // componentCurves[c], and each curve needs a name.
            for (std::size_t c = 0; c < f.componentCurves.size(); ++c) {
                curves[py::str(f.componentNames[c])] = arrayOf(f.componentCurves[c]);
            }
            out["components"] = curves;
            // Handed back as data; this function raises no Python warning itself.
            out["warnings"] = warnings;
            return out;
        },
        py::arg("observed"), py::arg("components"), py::arg("layer"), py::arg("fit"), py::arg("background"),
        py::arg("low_angle_rise"), py::arg("two_theta"), py::arg("exclude"), py::arg("radiation"), py::arg("weights"),
        py::arg("references"), py::arg("phases"));
}

}  // namespace kerv::python
