// kerv.analyse: the analysis of one polytype, as the engine returns it.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "run/polytype_filters.h"
#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"
#include "report/json_lines.h"

namespace kerv::python {

namespace {

using AnalysisHandle = std::shared_ptr<const Analysis>;

// One pass as Python sees it: the analysis it belongs to, kept alive, and
// its place among the passes.
struct PassView {
    AnalysisHandle analysis;
    std::size_t index = 0;

    // The index is not checked: views are built by the `passes` property of Analysis, which counts
    // up to passes.size(). The reference points into the shared analysis, so it holds as long as
    // some handle to that analysis does.
    const Pass& pass() const { return analysis->passes[index]; }
};

// Joins the symbols with single spaces, putting one before a symbol only when text is already
// there: {2, 4} gives "2 4", and no symbols give an empty string. The closure message and the
// reprs of both classes use it.
std::string symbolsText(const std::vector<int>& rtw) {
    std::string text;
    for (const int symbol : rtw) {
        if (!text.empty()) text += ' ';
        text += std::to_string(symbol);
    }
    return text;
}

// The closure warning of the report, as a sentence with the sum that fails it.
std::string closureProblem(const std::vector<int>& rtw) {
    // The symbols come from Python as plain ints and are not range-checked here, so the sum is
    // taken in 64 bits: two symbols of 2147483647 add up to 4294967294, past what a 32-bit int
    // holds.
    std::int64_t sum = 0;
    for (const int symbol : rtw) sum += symbol;
    // The sentence states the failure without testing for it, so callers check `closes` first. For
    // {2, 2, 1} it ends "2 2 1 add up to 5, not a multiple of 6".
    return "the RTW symbols do not obey the closure property: " + symbolsText(rtw) + " add up to " +
           std::to_string(sum) + ", not a multiple of 6";
}

// The cast makes a Python list, which is then turned into a tuple. A tuple cannot be changed by
// the caller and can be hashed, which `__hash__` of Analysis relies on.
py::tuple tupleOf(const std::vector<int>& values) { return py::tuple(py::cast(values)); }

py::tuple stackingOffsetsOf(const Pass& pass) {
    // A tuple made by size starts with empty slots, so the loop has to fill every one before the
    // tuple reaches Python.
    py::tuple offsets(pass.tsSymbols.size());
    for (std::size_t i = 0; i < pass.tsSymbols.size(); ++i) {
        const StackingOffset& offset = pass.tsSymbols[i].offset;
        // The components go out as they are stored, undivided; a caller divides by
        // Analysis.offset_denominator to get fractions of the cell edges.
        offsets[i] = py::make_tuple(offset.x, offset.y);
    }
    return offsets;
}

py::tuple tsSymbolsOf(const Pass& pass) {
    py::tuple symbols(pass.tsSymbols.size());
    for (std::size_t i = 0; i < pass.tsSymbols.size(); ++i) {
        const TsSymbol& symbol = pass.tsSymbols[i];
        // The count-and-character constructor gives a text of one character, to which the star can
        // be added: 'D' becomes 'D*' for a starred symbol.
        std::string kind(1, symbol.kind);
        if (symbol.starred) kind += '*';
        symbols[i] = py::make_tuple(kind, symbol.offset.x, symbol.offset.y);
    }
    return symbols;
}

// The PID rows that the report shows, as a read-only float32 array of shape
// (rows, N) over the pass's own values (no copy); the array keeps the pass
// alive. None for an analysis without PID.
py::object pidOf(const py::object& self) {
    // The function takes the Python object and not the PassView, because the array made below
    // needs that object as its owner.
    const PassView& view = self.cast<const PassView&>();
    const PidTable& pid = view.pass().pid;
    // A table without layers marks an analysis made with pid=False. Leaving here also keeps row(0)
    // from being asked of an empty table.
    if (pid.layers() == 0) return py::none();
    const py::ssize_t rows = view.analysis->shownRows();
    const py::ssize_t layers = pid.layers();
    // numpy counts strides in bytes and in a signed type; the cast keeps the products below signed
    // too.
    const auto item = static_cast<py::ssize_t>(sizeof(float));
    // The strides take the rows to lie one after another in memory, N floats each. With N = 6 and
    // floats of 4 bytes they are 24 and 4, so pid[2, 3] is read at byte 2 × 24 + 3 × 4 = 60.
    // Passing `self` as the base makes pybind11 wrap the memory where it would otherwise copy it,
    // and the references then run from the array to the Pass to the Analysis.
    py::array_t<float> array({rows, layers}, {layers * item, item}, pid.row(0).data(), self);
    // pybind11 leaves an array writeable when its base is not itself an array. The memory is
    // shared with every other view of this pass, and analyses are compared and hashed as fixed
    // values, so writing has to be turned off here.
    array.attr("flags").attr("writeable") = false;
    return array;
}

// Takes the leading shownRows() rows of the setting, the same count that pidOf uses, so label r
// belongs to row r of the array.
py::tuple rowLabelsOf(const Analysis& analysis) {
    py::tuple labels(static_cast<std::size_t>(analysis.shownRows()));
    for (std::size_t r = 0; r < labels.size(); ++r) labels[r] = py::str(std::string(analysis.setting.rows[r].label));
    return labels;
}

// Runs over the same rows in the same order as rowLabelsOf; the two and pidOf have to stay in
// step, since Python code pairs them by index.
py::tuple rowIndicesOf(const Analysis& analysis) {
    py::tuple indices(static_cast<std::size_t>(analysis.shownRows()));
    for (std::size_t r = 0; r < indices.size(); ++r) {
        indices[r] = py::make_tuple(analysis.setting.rows[r].h, analysis.setting.rows[r].k);
    }
    return indices;
}

// Whether the analysis was made with its PID.
bool withPid(const Analysis& a) { return a.passes.front().pid.layers() != 0; }

// " (ideal structure Pm, No. 6)" after a classic symbol that the ideal
// structure contradicts; nothing when they agree.
std::string idealNote(const Analysis& a) {
    const auto ideal = idealSpaceGroupOf(a);
    // No group found and a group that agrees both give an empty note, so a repr without a note
    // does not prove that the two symbols agree.
    if (!ideal || ideal->agrees) return {};
    return " (ideal structure " + ideal->group.symbol + ", No. " + std::to_string(ideal->group.number) + ")";
}

constexpr const char* analysisDoc =
    "The analysis of one polytype, as analyse() returns it.\n"
    "\n"
    "Its classification (space_group, polytype_class, subfamily, series,\n"
    "subclass, k), the setting it is reported in, and its passes: the\n"
    "orientations in which it is reported, each with its stacking symbols and\n"
    "PID rows.\n"
    "\n"
    "Analyses compare by value (two of the same symbols, both with or both\n"
    "without PID, are equal), hash, pickle (by their symbols: unpickling\n"
    "analyses again) and turn into the JSON Lines object with to_dict().";

constexpr const char* passDoc =
    "One orientation in which a polytype is reported: the Z, OD and TS symbols\n"
    "of its layers and its PID rows.\n"
    "\n"
    "pid[r, l] is the value of the row row_labels[r] (h, k = row_indices[r]) at\n"
    "L = l, for l = 0 .. N-1; the rows are those that the report shows (all\n"
    "twelve for a class a or b polytype whose N is divisible by 3, otherwise\n"
    "three).";

// The signature in the first line is written by hand: a change to the arguments in module.def at
// the end of bindAnalysis has to be repeated here.
constexpr const char* analyseDoc =
    "analyse(rtw: Sequence[int], *, pid: bool = True) -> Analysis\n"
    "\n"
    "Analyse the polytype of the RTW symbols `rtw`.\n"
    "\n"
    "rtw: 1 to 99 integers (a list, a tuple or a numpy array); symbol i is the\n"
    "rotation, in steps of 60 degrees, from layer i to layer i + 1.\n"
    "pid: compute the PID of every pass. The PID is by far the costliest part\n"
    "(12 * N**2 sine-cosine pairs per pass); with pid=False every pass's pid is\n"
    "None and everything else is the same.\n"
    "\n"
    "Raises ValueError when the symbols do not close (do not add up to a\n"
    "multiple of 6) or are not 1 to 99.\n"
    "\n"
    ">>> kerv.analyse([2, 2, 2]).space_group\n"
    "'P3(1)12'";

}  // namespace

// Registers the types and analyse() in the module. An analysis lives in a shared_ptr that its
// Python object holds; the passes handed out share that pointer, and the arrays of a pass hold the
// pass, so any of them may outlive the variable the analysis was first bound to.
void bindAnalysis(py::module_& module) {
    // The class has to exist before Analysis is bound, because the lambda of ideal_space_group
    // captures it by value to build its results.
    const py::object idealSpaceGroup = addNamedTuple(
        module, "IdealSpaceGroup", {"number", "symbol", "agrees"},
        "The space group of the ideal structure of a polytype, found by spglib.\n"
        "\n"
        "number: 1..230; symbol: the international symbol, e.g. 'P3_112';\n"
        "agrees: whether the number is that of the classic symbol.");

    // There is no constructor for Python: a Pass comes from Analysis.passes, which builds new
    // objects on every read. No `__eq__` is defined either, so equality is identity, and
    // a.passes[0] == a.passes[0] is False.
    py::class_<PassView>(module, "Pass", passDoc)
        .def_property_readonly(
            "number", [](const PassView& p) { return p.pass().number; }, "The pass: 1, 2 or 3.")
        .def_property_readonly(
            "orientations", [](const PassView& p) { return tupleOf(p.pass().orientations); },
            "The Z symbol of each layer, 1..6: its orientation, in steps of 60 degrees.")
        .def_property_readonly(
            "od_symbols", [](const PassView& p) { return tupleOf(p.pass().odValues); },
            "The OD symbol of each layer, 0..5.")
        .def_property_readonly(
            "ts_symbols", [](const PassView& p) { return tsSymbolsOf(p.pass()); },
            "The TS symbol of each layer as (kind, X, Y): kind 'D' after an even\n"
            "rotation, 'T' after an odd one, with '*' for a layer whose orientation\n"
            "before the setting's adjustment was even; (X, Y) as in stacking_offsets.")
        .def_property_readonly(
            "stacking_offsets", [](const PassView& p) { return stackingOffsetsOf(p.pass()); },
            "The TS components (X, Y) of the stacking vector accumulated up to each\n"
            "layer, in units of 1 / Analysis.offset_denominator of the cell edges.")
        .def_property_readonly("pid", &pidOf,
                               "The PID rows the report shows: a read-only float32 numpy array of\n"
                               "shape (rows, N), or None for an analysis made with pid=False.")
        .def_property_readonly(
            "row_labels", [](const PassView& p) { return rowLabelsOf(*p.analysis); },
            "The label of each PID row as the report writes it, e.g. ' 0-2 L' (h = 0, k = -2).")
        .def_property_readonly(
            "row_indices", [](const PassView& p) { return rowIndicesOf(*p.analysis); },
            "(h, k) of each PID row.")
        .def("__reduce_ex__",
             [](const PassView&, const py::object&) -> py::object {
                 // Both pickle and the copy module go through `__reduce_ex__`, so copy.copy of a
                 // Pass raises this error as well.
                 throw py::type_error("cannot pickle 'kerv.Pass' object; pickle its Analysis");
             })
        .def("__repr__", [](const PassView& p) {
            return "<kerv.Pass " + std::to_string(p.pass().number) + " of " + std::to_string(p.analysis->passes.size()) +
                   ", Z " + symbolsText(p.pass().orientations) + ">";
        });

    // The shared_ptr holder is required: the `passes` getter receives the holder itself and stores
    // it in each view, which pybind11's default unique_ptr holder would not allow.
    py::class_<Analysis, std::shared_ptr<Analysis>>(module, "Analysis", analysisDoc)
        .def_property_readonly(
            "rtw", [](const Analysis& a) { return tupleOf(a.rtw); }, "The RTW symbols as given.")
        .def_property_readonly("layers", &Analysis::layers, "N, the number of layers.")
        .def_property_readonly(
            "space_group", [](const Analysis& a) { return a.spaceGroup; },
            "The classic space-group symbol as the report prints it, e.g. 'C2/c' or\n"
            "'P3(1)12'; ideal_space_group() gives the symmetry of the ideal structure,\n"
            "which for a few polytypes is another (the repr then names it).")
        .def_property_readonly(
            "polytype_class", [](const Analysis& a) { return std::string(wordOf(a.polytypeClass())); },
            "'orthogonal', 'a' or 'b': the net stacking displacement of the period is\n"
            "zero, along a or along b.")
        .def_property_readonly(
            "subfamily", [](const Analysis& a) { return std::string(wordOf(a.subfamily)); },
            "'A' (even rotations only), 'B' (odd rotations only) or 'mixed'.")
        .def_property_readonly(
            "setting", [](const Analysis& a) { return std::string(a.setting.text); },
            "The setting the polytype is reported in, e.g. 'aF SETTING [4]'.")
        .def_property_readonly(
            "series", [](const Analysis& a) { return a.period.series; },
            "The exponent of the largest power of 3 that divides N: N = 3**series * m.")
        .def_property_readonly(
            "subclass", [](const Analysis& a) { return a.period.subclass; }, "m mod 3: 1 or 2.")
        .def_property_readonly(
            "k", [](const Analysis& a) { return a.period.k; }, "K = (m - subclass) / 3.")
        .def_property_readonly(
            "offset_denominator", [](const Analysis& a) { return a.period.offsetDenominator(); },
            "The stacking offsets count in units of 1 / offset_denominator of the cell\n"
            "edges: 3 * 3**series.")
        .def_property_readonly(
            "orientations", [](const Analysis& a) { return tupleOf(a.passes.front().orientations); },
            "The Z symbol of each layer in the first pass (passes[0].orientations).")
        .def_property_readonly(
            "stacking_offsets", [](const Analysis& a) { return stackingOffsetsOf(a.passes.front()); },
            "The stacking offsets of the first pass (passes[0].stacking_offsets).")
        .def_property_readonly(
            "passes",
            [](const std::shared_ptr<Analysis>& a) {
                py::tuple passes(a->passes.size());
                // Each view gets its own share of the ownership, so a pass stays valid after the
                // last Python name for its analysis is gone.
                for (std::size_t i = 0; i < a->passes.size(); ++i) passes[i] = py::cast(PassView{a, i});
                return passes;
            },
            "The orientations in which the polytype is reported: one, or three for a\n"
            "class b polytype whose N is divisible by 3 and whose symbol is C1 or C-1.")
        .def(
            "ideal_space_group",
            [idealSpaceGroup](const Analysis& a) -> py::object {
                // Declared outside the inner block so that the result outlives the release of the
                // GIL.
                std::optional<IdealSpaceGroup> ideal;
                {
                    // Other Python threads may run during the search, so nothing in this block may
                    // touch a Python object. The analysis stays alive because the call holds a
                    // reference to it.
                    py::gil_scoped_release release;
                    ideal = idealSpaceGroupOf(a);
                }
                if (!ideal) return py::none();
                // The values are passed by position and must follow the field order given to
                // addNamedTuple: number, symbol, agrees.
                return idealSpaceGroup(ideal->group.number, ideal->group.symbol, ideal->agrees);
            },
            "ideal_space_group() -> IdealSpaceGroup | None\n"
            "\n"
            "The space group of the ideal structure of the first pass's orientations,\n"
            "found by spglib (computed on each call), as IdealSpaceGroup(number, symbol,\n"
            "agrees); None if spglib finds none.\n"
            "\n"
            "An independent check of space_group: layers of symmetry 2/m on a hexagonal\n"
            "net (a = 5.3 A, 10 A apart), each staggered by a/3 along its orientation.\n"
            "\n"
            ">>> kerv.analyse([0, 2, 0, 2, 0, 2]).ideal_space_group()\n"
            "IdealSpaceGroup(number=151, symbol='P3_112', agrees=False)")
        .def(
            "to_dict",
            [](const Analysis& a) {
                std::string line;
                {
                    py::gil_scoped_release release;
                    // The empty title and the number 1 merely fill fields of the record that are
                    // removed below.
                    line = jsonLine("", a, 1);
                }
                // Parsing the text of the JSON writer keeps this dictionary in step with the JSON
                // Lines output without a second list of fields. It needs the GIL, hence its place
                // after the block.
                py::dict record = py::module_::import("json").attr("loads")(py::str(line));
                // Those of a record of a run, not of the polytype.
                PyDict_DelItemString(record.ptr(), "polytype");
                PyDict_DelItemString(record.ptr(), "title");
                return record;
            },
            "to_dict() -> dict\n"
            "\n"
            "The object that `kerv --json` writes for the polytype, less the record's\n"
            "polytype number and title: layers, rtw, closes, subfamily, class, series,\n"
            "subclass, K, setting, space_group (classic), ideal_structure\n"
            "(space_group_number, space_group, agrees) and passes (z, od, ts and pid:\n"
            "label, h, k and values per row, the values [] with pid=False).\n"
            "\n"
            ">>> kerv.analyse([0, 1, 3, 5, 0, 3]).to_dict()['ideal_structure']\n"
            "{'space_group_number': 6, 'space_group': 'Pm', 'agrees': False}")
        .def("__eq__",
             [](const Analysis& a, const py::object& other) -> py::object {
                 // NotImplemented lets Python try the other operand and then fall back to
                 // identity, so comparing with a number gives False and not an exception. It is a
                 // shared object, so a new reference is taken for the return.
                 if (!py::isinstance<Analysis>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 const Analysis& b = other.cast<const Analysis&>();
                 // The symbols and the presence of the PID are the whole input of analyse(), so
                 // the results need no comparing. `__hash__` and the pickled state use the same
                 // pair; a further option of analyse() would have to enter all three.
                 return py::bool_(a.rtw == b.rtw && withPid(a) == withPid(b));
             })
        .def("__hash__",
             [](const Analysis& a) { return py::hash(py::make_tuple(tupleOf(a.rtw), withPid(a))); })
        // The state, as pickles have always held it, for every protocol: 0
        // and 1 would otherwise go through copyreg._reduce_ex, which builds
        // the object from pybind11's base class, and that aborts.
        .def("__reduce__",
             [](const py::object& self) {
                 // On loading, `__newobj__` makes an empty object of the class, and the state in
                 // third place goes to the `__setstate__` that py::pickle defines below.
                 return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                       py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
             })
        .def(py::pickle(
            [](const Analysis& a) { return py::make_tuple(tupleOf(a.rtw), withPid(a)); },
            [](const py::tuple& state) {
                if (state.size() != 2) throw py::value_error("not the state of a pickled kerv.Analysis");
                // Both values are copied out of the Python tuple here, while the GIL is held, so
                // that the analysis below can run without it.
                const auto rtw = state[0].cast<std::vector<int>>();
                const bool pid = state[1].cast<bool>();
                std::shared_ptr<Analysis> analysis;
                {
                    py::gil_scoped_release release;
                    analysis = std::make_shared<Analysis>(analyse(rtw, {.pid = pid}));
                }
                // analyse() reports symbols that do not close through `closes`, so the check is
                // made here as in the module's own analyse: no Analysis that Python gets from
                // either fails to close.
                if (!analysis->closes) throw py::value_error(closureProblem(rtw));
                return analysis;
            }))
        .def("__repr__", [](const Analysis& a) {
            // The note calls for the ideal space group, so each repr runs that search anew.
            return "<kerv.Analysis of RTW " + symbolsText(a.rtw) + ": " + a.spaceGroup + idealNote(a) + ", class " +
                   std::string(wordOf(a.polytypeClass())) + ", subfamily " + std::string(wordOf(a.subfamily)) + ">";
        });

    module.def(
        "analyse",
        [](const std::vector<int>& rtw, bool pid) {
            // The pointer is declared outside the block so that the result is still there once the
            // GIL is held again; `rtw` is already a C++ copy, so other threads changing the
            // caller's list cannot affect the run.
            std::shared_ptr<Analysis> analysis;
            {
                py::gil_scoped_release release;
                analysis = std::make_shared<Analysis>(analyse(rtw, {.pid = pid}));
            }
            // The symbols 2 2 1 add up to 5 and end here as a ValueError; 2 2 2 add up to 6 and
            // pass.
            if (!analysis->closes) throw py::value_error(closureProblem(rtw));
            return analysis;
        },
        py::arg("rtw"), py::kw_only(), py::arg("pid") = true, analyseDoc);
}

}  // namespace kerv::python
