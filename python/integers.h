// Integers as Python users pass them: an int, a numpy integer, anything with
// __index__ (operator.index), but not a float, a string or a numpy array.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <string>

namespace kerv::python {

inline bool integerLike(const pybind11::handle& value) {
    // A numpy array has __index__ too, which fails unless it holds one value.
    return PyLong_Check(value.ptr()) || (PyIndex_Check(value.ptr()) && !PySequence_Check(value.ptr()));
}

// The value of an integer-like `value`, held at LLONG_MIN or LLONG_MAX beyond
// them; TypeError, naming it `name`, for anything else.
inline long long integerValue(const pybind11::handle& value, const std::string& name) {
    if (!integerLike(value)) {
        throw pybind11::type_error(name + " is an integer, not " + std::string(pybind11::repr(value)));
    }
    const auto index = pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(value.ptr()));
    if (!index) throw pybind11::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return number;
}

}  // namespace kerv::python
