// The Python module `kerv`: a thin layer over the engine, the listing of
// polytypes and the classic run. Each part binds its functions and classes in
// a file of its own; module.cpp calls them in the order help(kerv) shows them.
// A new part is one more file here, one more line in module.cpp and in
// python/CMakeLists.txt, and its entries in kerv/__init__.pyi.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kerv/layer.h"
#include "kerv/stacking_rule.h"
#include "run/observations.h"

namespace kerv::python {

namespace py = pybind11;

// kerv.analyse and its classes Analysis, Pass and IdealSpaceGroup.
void bindAnalysis(py::module_& module);

// kerv.enumerate, its iterator Polytypes, kerv.count and Counts.
void bindEnumeration(py::module_& module);

// kerv.match.
void bindMatch(py::module_& module);

// kerv.read_reflections and its named tuple Reflections.
void bindReflections(py::module_& module);

// The observations of the file `path` (str or os.PathLike) with its period,
// read as `kerv match` reads OBSERVED, for the keywords format, cell,
// cell_from, layers, layer and l_units; ValueError or OSError in the
// command's words, and its warnings as UserWarning.
ObservedData observedFromFile(const py::handle& path, const py::handle& format, const py::handle& cell,
                              const py::handle& cellFrom, const py::handle& layers, const std::string& layer,
                              bool lUnits);

// kerv.report.
void bindReport(py::module_& module);

// kerv.structure.
void bindStructure(py::module_& module);

// kerv.read_pattern, its Pattern, and kerv.powder.
void bindPowder(py::module_& module);
// kerv.Chain, kerv.rows and Rows.
void bindRows(py::module_& module);

// The rule of a chain as written or of a chain file, as kerv rows reads
// --chain, the notes of reading the file as UserWarning; ValueError in the
// command's words.
StackingRule chainRuleNamed(const std::string& text);

// kerv._quantify, which kerv.quantify wraps.
void bindQuantify(py::module_& module);

// The one real layer that `layer=` names (dioctahedral, trioctahedral or
// FILE.cif[:i]), the notes of reading a CIF as UserWarning; ValueError for
// "auto", "points" or a file that gives no layer.
LayerModel realLayerNamed(const std::string& name);

// A class of collections.namedtuple with these fields and docstring, added to
// the module under `name`; results that are plain records (counts, a space
// group) are returned as such tuples, which unpack, compare and print well.
py::object addNamedTuple(py::module_& module, const char* name, std::initializer_list<const char*> fields,
                         const char* doc);

// The notes of reading a file ("FILE: what"), each a UserWarning.
inline void warnOfReading(const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        if (PyErr_WarnEx(PyExc_UserWarning, note.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace kerv::python
