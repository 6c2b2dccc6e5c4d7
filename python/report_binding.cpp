// kerv.report: the classic report of records, written by the run of the kerv
// command itself, so that the text is the command's to the byte.
#include <pybind11/stl.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "run/run.h"
#include "run/stamp.h"

namespace kerv::python {

namespace {

// The stamp as the command makes it: from SOURCE_DATE_EPOCH when it is set,
// otherwise the local time now.
Stamp reportStamp() {
    std::string problem;
    // An empty result means that no stamp could be made; runStamp then leaves the reason in
    // problem, which becomes the text of the ValueError.
    const std::optional<Stamp> stamp = runStamp(problem);
    if (!stamp) throw py::value_error(problem);
    return *stamp;
}

// The records as the input of a run: per record its title line, N and the
// symbols.
std::string inputOf(const py::iterable& records) {
    // The pairs ('2M1', [2, 4]) become the lines "2M1", "2" and "2 4 ", the last with a trailing
    // space. Everything is checked while the text is built, so one bad record ends the call before
    // the run starts.
    std::string text;
    int number = 0;
    for (const py::handle record : records) {
        // Counted up before any check, so messages number the records from 1.
        ++number;
        const std::string which = "record " + std::to_string(number);
        std::pair<std::string, std::vector<int>> titleAndRtw;
        try {
            // The cast takes str, as UTF-8, or bytes unchanged for the title. It also fails for a
            // symbol too large for an int, which ends in the same TypeError.
            titleAndRtw = record.cast<std::pair<std::string, std::vector<int>>>();
        } catch (const py::cast_error&) {
            throw py::type_error(which + " is not a pair (title, rtw) of a str and integers: " +
                                 std::string(py::repr(record)));
        }
        const auto& [title, rtw] = titleAndRtw;
        // The run reads its input by lines, so a line break in the title would push the rest of
        // the title into the place of N.
        if (title.find('\n') != std::string::npos) throw py::value_error(which + ": the title is not one line");
        if (!isLayerCount(static_cast<long long>(rtw.size()))) {
            throw py::value_error(which + ": " + layerCountRange + ", not " + std::to_string(rtw.size()));
        }
        text += title;
        text += '\n';
        // N is the length of rtw, so the count and the symbols that follow agree.
        text += std::to_string(rtw.size());
        text += '\n';
        for (const int symbol : rtw) {
            text += std::to_string(symbol);
            text += ' ';
        }
        text += '\n';
    }
    return text;
}

// The signature in the first line is kept by hand, as the generated ones are switched off; change
// it together with the binding.
constexpr const char* reportDoc =
    "report(records: Iterable[tuple[str | bytes, Sequence[int]]]) -> str\n"
    "\n"
    "The classic report of the records, as the kerv command writes it for the same\n"
    "input: a fixed-column text with CR LF line ends.\n"
    "\n"
    "records: (title, rtw) pairs. The title is one line (str, or bytes for another\n"
    "encoding; its first 72 bytes are shown); rtw holds 1 to 99 integers. Symbols\n"
    "that do not close get the report's warning and no polytype number, as in the\n"
    "command.\n"
    "\n"
    "The report opens with the date and time: that of SOURCE_DATE_EPOCH when it is\n"
    "set in the environment (a decimal count of seconds since 1970-01-01 UTC, shown\n"
    "in UTC), otherwise the local time now. Another value of SOURCE_DATE_EPOCH\n"
    "raises ValueError with the command's message.\n"
    "\n"
    "Bytes of a title that are not UTF-8 come back as surrogates:\n"
    "text.encode('utf-8', 'surrogateescape') gives the bytes the command writes.\n"
    "Write the text with open(path, 'w', newline='') to keep its line ends.\n"
    "\n"
    ">>> text = kerv.report([('2M1', [2, 4]), ('3T', [2, 2, 2])])\n"
    ">>> text.count('Polytype No.')\n"
    "2";

}  // namespace

void bindReport(py::module_& module) {
    module.def(
        "report",
        [](const py::iterable& records) {
            // Taken before the records are read, so a bad SOURCE_DATE_EPOCH raises before a
            // generator passed as records is consumed.
            const Stamp stamp = reportStamp();
            // Walking the records runs Python code and needs the GIL, so the whole input is copied
            // into a C++ string first.
            std::istringstream in(inputOf(records));
            std::ostringstream out;
            std::ostringstream err;
            int status = EXIT_OK;
            {
                // The run works on C++ streams alone, so other Python threads may proceed
                // meanwhile. The block's end takes the GIL back before any Python object is made.
                py::gil_scoped_release release;
                status = run(in, out, err, stamp, {"the records", "the report"});
            }
            // Reaches Python as RuntimeError, with what the run wrote to its error stream.
            if (status != EXIT_OK) throw std::runtime_error("the report failed: " + err.str());
            const std::string text = std::move(out).str();
            // Returning the std::string directly would decode strictly and raise on a title that
            // is not UTF-8. With surrogateescape the byte 0xE9, for example, becomes U+DCE9 and
            // can be encoded back.
            PyObject* decoded =
                PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "surrogateescape");
            if (decoded == nullptr) throw py::error_already_set();
            // The decoder returns a new reference, which steal takes over; borrowing it would leak
            // the string.
            return py::reinterpret_steal<py::str>(decoded);
        },
        py::arg("records"), reportDoc);
}

}  // namespace kerv::python
