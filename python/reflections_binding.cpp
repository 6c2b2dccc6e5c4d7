// kerv.read_reflections: a reflection file (SHELX HKLF 4, XDS_ASCII, a
// reflection CIF, a CSV table or kerv's own format) read as `kerv match`
// reads OBSERVED, placed in the standard frame through the crystal's cell,
// with the period N from the cell; kerv.match reads a path the same way.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "integers.h"
#include "files/input_reader.h"
#include "files/line_reader.h"
#include "kerv/polytype_words.h"

namespace kerv::python {

namespace {

// The messages name the keywords, as the command's name its options.
ObservationOptionWords keywordWords() {
    // The two give... entries are worded as Python keyword arguments, so that a message can tell
    // the caller what to type in the call.
    ObservationOptionWords words;
    words.cell = "cell";
    words.cellFrom = "cell_from";
    words.giveCell = "cell=(a, b, c, alpha, beta, gamma) or cell_from='FILE.cif'";
    words.layers = "layers";
    words.giveLayers = "layers=N";
    words.layer = "layer";
    words.observed = "a file";
    words.help = "";
    return words;
}

// A path as str or os.PathLike, as open() takes it.
std::string pathOf(const py::handle& path, const char* what) {
    // Checked before os.fspath is called, so that the TypeError can name the keyword concerned.
    if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__")) {
        throw py::type_error(std::string(what) + " is a path (str or os.PathLike), not " + std::string(py::repr(path)));
    }
    const py::object text = py::module_::import("os").attr("fspath")(path);
    // An object's __fspath__ may return bytes, which would pass the first test, hence this second
    // one on the result.
    if (!py::isinstance<py::str>(text)) throw py::type_error(std::string(what) + " is a path as str, not bytes");
    return text.cast<std::string>();
}

// An OSError of the kind that errno `code` names (FileNotFoundError, ...)
// for `path`.
[[noreturn]] void raiseOsError(int code, const std::string& path) {
    // PyErr_SetFromErrnoWithFilename takes the code from errno and picks the subclass of OSError
    // from it, ENOENT giving FileNotFoundError. error_already_set then carries the pending Python
    // error through the C++ frames.
    errno = code;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

std::optional<CrystalCell> cellOf(const py::handle& given) {
    if (given.is_none()) return std::nullopt;
    std::vector<double> numbers;
    // A str is a sequence too and is excluded by name. Anything that is no sequence leaves
    // `numbers` empty and is refused below.
    if (py::isinstance<py::sequence>(given) && !py::isinstance<py::str>(given)) {
        for (const py::handle item : given) {
            // Stops at the first item that is not a plain number, which leaves the count short and
            // leads to the TypeError below.
            if (!PyNumber_Check(item.ptr()) || py::isinstance<py::sequence>(item)) break;
            numbers.push_back(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(item))));
        }
    }
    // Both lengths are needed. With six numbers followed by 'x' the loop stops at the seventh item
    // with six numbers in hand, and only py::len, which is 7, shows the excess. The count comes
    // first so that py::len is not called on an object without a length, such as 5 or an empty
    // result of the loop.
    if (numbers.size() != 6 || py::len(given) != 6) {
        throw py::type_error("cell is six numbers, (a, b, c, alpha, beta, gamma) in angstrom and degrees, not " +
                             std::string(py::repr(given)));
    }
    // Six numbers of which one is NaN or infinite have the right type but a wrong value, hence
    // ValueError and not TypeError.
    for (const double number : numbers) {
        if (!std::isfinite(number)) {
            throw py::value_error("cell " + std::string(py::repr(given)) + ": six finite numbers");
        }
    }
    return CrystalCell{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

constexpr const char* readReflectionsDoc =
    "read_reflections(path: str | os.PathLike, *, format: str | None = None,\n"
    "                 cell: Sequence[float] | None = None,\n"
    "                 cell_from: str | os.PathLike | None = None,\n"
    "                 layers: int | None = None, layer: str = 'auto',\n"
    "                 l_units: bool = False) -> Reflections\n"
    "\n"
    "The reflections of a file as `kerv match` reads OBSERVED: SHELX HKLF 4,\n"
    "XDS_ASCII, a reflection CIF, a CSV table or kerv's own format ('hklf4',\n"
    "'xds', 'cif', 'csv', 'kerv'; by default told from the content and the\n"
    "name). A file indexed on the crystal's cell is placed in the standard frame\n"
    "through that cell: cell (a, b, c, alpha, beta, gamma), the cell of the CIF\n"
    "cell_from, or the file's own; HKLF 4 needs one of the first two. The period\n"
    "N is the cell's height in layers of the layer (as match's layer= names it),\n"
    "or layers, which must then agree; kerv's own format gives it by a line\n"
    "\"N n\" or takes layers.\n"
    "\n"
    "Returns Reflections(observations, layers, format, cell, read, rejected):\n"
    "observations, a numpy array of one row (h, k, zeta, I[, sigma]) per\n"
    "reflection kept, in file order, as match() takes it with layers; the cell\n"
    "that placed them (None when they were in the standard frame already); the\n"
    "records read and those rejected (a negative or null sigma).\n"
    "\n"
    "Raises ValueError, in the command's words, for a malformed file, a cell\n"
    "that is not a mica cell, N not known or not agreed, or a layer that names\n"
    "no readable mica CIF; OSError\n"
    "(FileNotFoundError, ...) for a file that cannot be read; TypeError for a\n"
    "path or a cell of another type. Warns (UserWarning) as the command does\n"
    "when the cell's height is not a whole number of layers and layers is given.";

}  // namespace

// Turns the Python arguments into an ObservationsRequest, then opens the file, reads its head and
// leaves the rest to readObservations. The keywords are checked before the file is touched, so a
// wrong one is reported even when the path is wrong too. The GIL is held throughout, as Python
// objects are read and errors raised along the way.
ObservedData observedFromFile(const py::handle& path, const py::handle& format, const py::handle& cell,
                              const py::handle& cellFrom, const py::handle& layers, const std::string& layer,
                              bool lUnits) {
    ObservationsRequest request;
    request.words = keywordWords();
    if (!format.is_none()) {
        const std::string name = py::cast<std::string>(format);
        request.format = formatNamed(name);
        if (!request.format) throw py::value_error("format " + kerv::quoted(name) + ": " + formatNames);
    }
    request.cell = cellOf(cell);
    if (!cellFrom.is_none()) request.cellFrom = pathOf(cellFrom, "cell_from");
    if (request.cell && request.cellFrom) throw py::value_error("cell and cell_from both give the cell; give one of them");
    if (!layers.is_none()) {
        // The range is tested on the long long, before the cast: narrowed first to a 32-bit int,
        // 4294967297 would become 1 and pass as a valid count.
        const long long n = integerValue(layers, "layers");
        if (!isLayerCount(n)) throw py::value_error("layers " + std::string(py::str(layers)) + ": " + layerCountRange);
        request.layers = static_cast<int>(n);
    }
    request.lUnits = lUnits;
    request.layer = layer;
    const std::string name = pathOf(path, "path");
    std::ifstream in(name, std::ios::binary);
    // The C++ standard does not require a failed open to set errno, so ENOENT stands in when it is
    // 0.
    if (!in) raiseOsError(errno != 0 ? errno : ENOENT, name);
    std::error_code ec;
    // On some platforms a directory opens like a file and fails only when read; this test gives
    // IsADirectoryError instead. The overload with `ec` reports a failed query as false and does
    // not throw.
    if (std::filesystem::is_directory(name, ec)) raiseOsError(EISDIR, name);
    bool failed = false;
    // The stream is not rewound after this read, so the bytes taken for telling the format go on
    // to readObservations together with the stream.
    std::string head = readHead(in, formatSniffBytes, failed);
    if (failed) {
        PyErr_SetString(PyExc_OSError, ("cannot read " + name).c_str());
        throw py::error_already_set();
    }
    ObservedData data;
    try {
        data = readObservations(request, in, std::move(head), name);
    } catch (const ObservationsError& e) {
        // Only the kind Unreadable becomes an OSError; the other kinds fall through to ValueError.
        if (e.kind() == ObservationsError::Kind::Unreadable) {
            PyErr_SetString(PyExc_OSError, e.what());
            throw py::error_already_set();
        }
        // A layer that cannot be read is a ValueError, as in match().
        throw py::value_error(e.what());
    }
    for (const std::string& warning : data.warnings) {
        // PyErr_WarnEx returns non-zero when the warning filters turn the warning into an
        // exception. That error is then pending and has to be thrown on, and the data read are
        // given up.
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    }
    return data;
}

void bindReflections(py::module_& module) {
    const py::object reflectionsType = addNamedTuple(
        module, "Reflections", {"observations", "layers", "format", "cell", "read", "rejected"},
        "What read_reflections() returns: the observations (h, k, zeta, I[, sigma])\n"
        "in the standard frame as a numpy array, N, the format's name, the cell\n"
        "that placed them or None, and the counts of records read and rejected.");
    module.def(
        "read_reflections",
        [reflectionsType](const py::object& path, const py::object& format, const py::object& cell,
                          const py::object& cellFrom, const py::object& layers, const std::string& layer,
                          bool lUnits) {
            const ObservedData data = observedFromFile(path, format, cell, cellFrom, layers, layer, lUnits);
            // One non-zero sigma is enough for a fifth column, in which observations without one
            // show 0. If all are 0 the table has four columns.
            const bool withSigma = std::any_of(data.observations.begin(), data.observations.end(),
                                               [](const Observation& o) { return o.sigma != 0; });
            const py::ssize_t rows = static_cast<py::ssize_t>(data.observations.size());
            py::array_t<double> table({rows, static_cast<py::ssize_t>(withSigma ? 5 : 4)});
            auto cells = table.mutable_unchecked<2>();
            for (py::ssize_t r = 0; r < rows; ++r) {
                const Observation& o = data.observations[static_cast<std::size_t>(r)];
                cells(r, 0) = o.row.h;
                cells(r, 1) = o.row.k;
                // l counts along the cell of N layers, and dividing by N refers it to a single
                // layer: l = 3 with N = 2 gives zeta = 1.5.
                cells(r, 2) = o.l / data.layers;
                cells(r, 3) = o.intensity;
                if (withSigma) cells(r, 4) = o.sigma;
            }
            // These values stand when data.reflections is empty: the format is kerv's own, no cell
            // was used, and the records read are those kept, with none rejected.
            py::object cellUsed = py::none();
            std::string formatWord = "kerv";
            std::size_t read = data.observations.size();
            std::size_t rejected = 0;
            if (data.reflections) {
                formatWord = data.reflections->format;
                read = data.reflections->read;
                rejected = data.reflections->rejected;
                // The cell stays None when the reader reports a format but no cell.
                if (const auto& c = data.reflections->cell) cellUsed = py::make_tuple(c->a, c->b, c->c, c->alpha, c->beta, c->gamma);
            }
            return reflectionsType(table, data.layers, formatWord, cellUsed, read, rejected);
        },
        py::arg("path"), py::kw_only(), py::arg("format") = py::none(), py::arg("cell") = py::none(),
        py::arg("cell_from") = py::none(), py::arg("layers") = py::none(), py::arg("layer") = "auto",
        py::arg("l_units") = false, readReflectionsDoc);
}

}  // namespace kerv::python
