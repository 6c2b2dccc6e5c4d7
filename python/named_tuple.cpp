// The named tuples of the module's plain records, kept apart from module.cpp
// so that the parts depend on this file and module.cpp on the parts, and
// nothing runs in a circle.
#include "bindings.h"

namespace kerv::python {

py::object addNamedTuple(py::module_& module, const char* name, std::initializer_list<const char*> fields,
                         const char* doc) {
    py::list names;
    for (const char* field : fields) names.append(field);
    py::object type = py::module_::import("collections").attr("namedtuple")(name, names);
    type.attr("__doc__") = doc;
    type.attr("__module__") = module.attr("__name__");
    module.attr(name) = type;
    return type;
}

}  // namespace kerv::python
