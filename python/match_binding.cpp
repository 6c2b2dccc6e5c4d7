// kerv.match: every polytype of N layers ranked against intensities measured
// along reflection rows, with the groups that `kerv match --json` writes.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "integers.h"
#include "files/input_reader.h"
#include "run/ranking_limits.h"
#include "run/thread_count.h"
#include "run/usable_cpus.h"
#include "files/layer_cif.h"
#include "kerv/enumeration.h"
#include "kerv/layer_matching.h"
#include "kerv/matching.h"
#include "report/layer_ranking.h"
#include "run/command_error.h"
#include "run/match_run.h"
#include "report/ranking_report.h"
#include "run/rows.h"

namespace kerv::python {

namespace {

// How messages about the observations name them.
const std::string observationsName = "the table of observations";

// The observations to rank with their period: a table, or a file read as
// the command reads it, whose summary says how it was read.
struct Observed {
    // A table keeps this default; for a file, bindMatch puts the path in its place, so that
    // messages name the file instead.
    std::string name = observationsName;
    std::vector<Observation> observations;
    int layers = 0;
    std::optional<MatchSummary::ReflectionsRead> reflections;
    std::optional<MatchSummary::PeriodFromCell> periodFromCell;
};

// Thrown from the ranking's progress when Ctrl-C has set KeyboardInterrupt.
struct Interrupted {};

// The stream's default format gives six significant digits and drops trailing zeros: 0.5 is shown
// as 0.5 and 1234567 as 1.23457e+06. std::to_string would write 0.5 as 0.500000.
std::string shown(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rows (h, k, zeta, I[, sigma]) as observations, l = zeta N; with
// lUnits the third value is l itself.
std::vector<Observation> observationsOf(const py::handle& table, int layers, bool lUnits) {
    using Table = py::array_t<double, py::array::forcecast>;
    // ensure() converts what it is given (lists of tuples, integer arrays) to doubles. On failure
    // it clears numpy's own error and returns an empty handle, so the test below has to come
    // before any use of the array.
    const Table values = Table::ensure(table);
    if (!values) {
        throw py::value_error("observations: not a table of numbers; a reflection is h k zeta I [sigma]");
    }
    // numpy turns an empty list into a one-dimensional array of size 0, which the shape test below
    // would refuse. It counts as a table without observations, as does an array of shape (0, 4),
    // whose loop over the rows runs no times.
    if (values.ndim() == 1 && values.size() == 0) return {};
    if (values.ndim() != 2 || values.shape(1) < 4 || values.shape(1) > 5) {
        std::string shape;
        // The shape is spelt as Python prints a tuple: (3, 7) for two dimensions, and (4,) for
        // one, with the comma added below.
        for (py::ssize_t d = 0; d < values.ndim(); ++d) shape += (d == 0 ? "" : ", ") + std::to_string(values.shape(d));
        if (values.ndim() == 1) shape += ",";
        throw py::value_error("observations of shape (" + shape +
                              "): a reflection is h k zeta I [sigma], a row of 4 or 5 values");
    }
    // Elements are read without bounds checks from here on, so the shape test above is what keeps
    // the column numbers valid: columns 0 to 3 exist in every row, column 4 only if withSigma.
    const auto cells = values.unchecked<2>();
    const bool withSigma = values.shape(1) == 5;
    std::vector<Observation> observations;
    for (py::ssize_t r = 0; r < values.shape(0); ++r) {
        // Rows are counted from 1 in messages, so the first row of the array is "observation 1".
        const std::string place = "observation " + std::to_string(r + 1) + ": ";
        // Every column is tested before any is used. An infinite sigma would otherwise pass the
        // test for a positive value below, and a NaN intensity would be stored unnoticed.
        for (py::ssize_t c = 0; c < values.shape(1); ++c) {
            const char* words[] = {"h", "k", lUnits ? "l" : "zeta", "I", "sigma"};
            if (!std::isfinite(cells(r, c))) {
                throw py::value_error(place + words[c] + " is " + shown(cells(r, c)) + ", not a finite number");
            }
        }
        // Turns column c of this row into an integer index. Floating values that are whole are
        // taken, since the whole table is held as doubles: -1.0 gives -1, while 1.5 raises
        // ValueError.
        const auto index = [&](py::ssize_t c, const char* what) {
            const double value = cells(r, c);
            // The bound of 1000000 keeps the value within an int, because converting a double
            // beyond that range is undefined. It also keeps h + k below from overflowing.
            if (value != std::round(value) || std::abs(value) > 1000000) {
                throw py::value_error(place + what + " is " + shown(value) + " where an integer index was expected");
            }
            return static_cast<int>(value);
        };
        Observation o;
        o.row = {index(0, "h"), index(1, "k")};
        // The remainder of a negative odd sum is -1 in C++, so the test is against 0 and not for
        // 1: (-2 1) gives -1 and is refused, (-1 1) gives 0 and is taken.
        if ((o.row.h + o.row.k) % 2 != 0) {
            throw py::value_error(place + "h + k is odd in (" + std::to_string(o.row.h) + " " +
                                  std::to_string(o.row.k) + "); the rows (h k) of the C-centred cell have h + k even");
        }
        // An observation holds l whichever way it was given, so the units matter no further than
        // here. With 2 layers, zeta 0.5 becomes l = 1; with lUnits the 1 is given directly. This
        // is why the period has to be known before a table is read.
        o.l = lUnits ? cells(r, 2) : cells(r, 2) * layers;
        o.intensity = cells(r, 3);
        // With four columns o.sigma keeps the default of Observation. With five, zero and negative
        // values are refused.
        if (withSigma) {
            o.sigma = cells(r, 4);
            if (!(o.sigma > 0)) throw py::value_error(place + "sigma " + shown(o.sigma) + " is not positive");
        }
        observations.push_back(o);
    }
    return observations;
}

// The summary and the groups of the ranking as dicts, the lines of the JSON
// Lines read by Python's json.
// The intergrowths that follow the groups go into the summary, as its
// "mixtures": {"of_best": K, "pairs": [...]}.
py::tuple linesOf(const MatchSummary& summary, const Ranking& ranking, const CompositeResults* composites = nullptr,
                  const BestFits* fits = nullptr) {
    // Going through the JSON text gives Python the same keys and values that the report writes,
    // with no second conversion to keep in step with it.
    const py::object loads = py::module_::import("json").attr("loads");
    const std::string lines = rankingJsonLines(summary, ranking, composites, fits);
    // Relies on the summary being the first line and ending in a newline. start is then the first
    // character of the next line, and start - 1 the length of the summary without its newline.
    std::size_t start = lines.find('\n') + 1;  // past the summary
    const py::object head = loads(py::str(lines.substr(0, start - 1)));
    py::list groups, pairs;
    while (start < lines.size()) {
        // Each line has to end in a newline, the last included: start moves to just past it, and
        // the loop ends once that reaches the size of the text.
        const std::size_t end = lines.find('\n', start);
        const py::dict line = loads(py::str(lines.substr(start, end - start)));
        // A line with the key "mixture" is an intergrowth, and only the value under that key is
        // kept. Other lines are groups and are kept whole, in the order written.
        if (line.contains("mixture")) {
            pairs.append(line["mixture"]);
        } else {
            groups.append(line);
        }
        start = end + 1;
    }
    // The pairs are collected while the lines are read and attached at the end. A summary with
    // "mixtures" gets the list even when no pair was written, so "pairs" is then present, if
    // empty.
    if (head.contains("mixtures")) head["mixtures"]["pairs"] = pairs;
    return py::make_tuple(head, groups);
}

// The candidates given instead of every polytype of N layers: the RTW
// sequences of N symbols that close, one after another, and the summary's
// count of those left out, as `kerv match --candidates` counts the records of
// its file.
struct CandidateList {
    // All sequences lie end to end without separators: with N = 3, candidate 0 is symbols 0 to 2
    // and candidate 1 is symbols 3 to 5. Only whole sequences of N symbols may be appended, or all
    // later ones shift.
    std::vector<int> symbols;
    // Sequences left out because their length is not N; those of the right length that do not
    // close are counted in notClosing, so none is counted twice.
    std::uint64_t otherLayers = 0;
    std::uint64_t notClosing = 0;

    // The division is exact only for the N that candidatesOf was given, since the list does not
    // store it. 12 symbols at N = 3 are 4 candidates. layers must not be 0.
    std::size_t size(int layers) const { return symbols.size() / static_cast<std::size_t>(layers); }
};

// How the summary names the candidates given.
const std::string candidatesName = "<candidates>";

// Goes through the iterable once, so a generator will do, and copies the symbols, so nothing of
// Python's is needed once the GIL is released. Order and duplicates are kept as given. Something
// that is not a sequence of integers ends the call with TypeError, while one of the wrong length
// or not closing is only counted.
CandidateList candidatesOf(const py::handle& given, int layers) {
    CandidateList candidates;
    // A string is iterable too, so it needs its own test; otherwise the message would complain of
    // its first character instead of the argument.
    if (!py::isinstance<py::iterable>(given) || py::isinstance<py::str>(given)) {
        throw py::type_error("candidates is an iterable of RTW sequences, not " + std::string(py::repr(given)));
    }
    std::size_t index = 0;
    for (const py::handle sequence : given) {
        // Counts every item from 1, those left out included, so that the number in a message is
        // the place in the caller's iterable.
        ++index;
        // Python runs its signal handlers only when asked to from C++, so a long list would hold
        // off Ctrl-C without this call.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        std::vector<int> rtw;
        try {
            rtw = sequence.cast<std::vector<int>>();
        } catch (const py::cast_error&) {
            throw py::type_error("candidate " + std::to_string(index) + ": " + std::string(py::repr(sequence)) +
                                 " is not a sequence of integer RTW symbols");
        }
        // The length is tested before closing, so a sequence that fails both counts under
        // otherLayers alone.
        if (rtw.size() != static_cast<std::size_t>(layers)) {
            ++candidates.otherLayers;
        } else if (!closes(rtw)) {
            ++candidates.notClosing;
        } else {
            candidates.symbols.insert(candidates.symbols.end(), rtw.begin(), rtw.end());
        }
    }
    return candidates;
}

// The candidates given, for the plan, with the summary's account of those
// left out.
GivenCandidates givenCandidates(const CandidateList& list) {
    // The function refers to the list instead of copying it, and the spans it hands out point into
    // list.symbols. The list therefore has to outlive the plan that holds this function and must
    // not change while the ranking runs.
    return {candidatesName, [&list](int layers, SkippedCandidates& skipped, const GivenCandidates::Visit& visit) {
                // The counts are filled in before the first visit, so they are complete even when
                // the visitor stops early.
                skipped = {list.otherLayers, list.notClosing};
                const std::span<const int> all(list.symbols);
                const auto n = static_cast<std::size_t>(layers);
                for (std::size_t c = 0; c < list.size(layers); ++c) {
                    // A visitor that returns false ends the walk; the remaining candidates are not
                    // handed out.
                    if (!visit(all.subspan(c * n, n))) return;
                }
            }};
}

// How the crystal is modelled, from the keywords, as `kerv match` takes its
// options.
struct ModelWords {
    std::string layer;
    // Radiation, stagger, relation and tolerance go in here; the fields below are handed to the
    // plan separately.
    LayerScoringOptions scoring;
    bool envelope = false;
    bool twins = false;
    int mixtures = 0;
    // disorder=True: the fault probability of the best groups, with these
    // faults and crystals.
    bool disorder = false;
    FaultKinds faults = FaultKinds::Thirds;
    // Kept as text because it may be a number, 'inf' or a distribution. disorderOf checks it
    // before it is stored.
    std::string thickness = "40";
};

// Checks the keywords that say how a layer is scored and throws ValueError at the first bad one.
// The twins, mixtures and disorder fields keep their defaults here; bindMatch and disorderOf set
// them on the result.
ModelWords modelOf(const std::string& layer, const std::string& radiation, const std::string& stagger,
                   const std::optional<std::string>& relation, double tolerance, bool envelope) {
    ModelWords words;
    if (layer.empty()) throw py::value_error("layer \"\": auto, trioctahedral, dioctahedral, points or FILE.cif[:i]");
    words.layer = layer;
    if (radiation == "xray" || radiation == "x-ray") {
        words.scoring.radiation = Radiation::XRay;
    } else if (radiation == "electron") {
        words.scoring.radiation = Radiation::Electron;
    } else {
        throw py::value_error("radiation " + kerv::quoted(radiation) + ": xray or electron");
    }
    if (stagger != "fit" && stagger != "own") {
        throw py::value_error("stagger " + kerv::quoted(stagger) + ": fit or own");
    }
    // Only the two words get past the test above, so anything but "fit" here is "own".
    words.scoring.fitStagger = stagger == "fit";
    // Without a relation the default of LayerScoringOptions stands. With one, 'points' is refused
    // before the word itself is looked at.
    if (relation) {
        if (layer == "points") {
            throw py::value_error("relation says how a real layer reaches its orientations; layer 'points' has none");
        }
        const std::optional<RelationChoice> choice = relationNamed(*relation);
        if (!choice) throw py::value_error("relation " + kerv::quoted(*relation) + ": rotation, reflection or fit");
        words.scoring.relation = *choice;
    }
    // Written as negations so that NaN, for which every comparison is false, is refused too. Both
    // ends are excluded: 0 and 0.5 raise ValueError.
    if (!(tolerance > 0) || !(tolerance < 0.5)) {
        throw py::value_error("tolerance " + shown(tolerance) + ": a distance in zeta N between 0 and 0.5");
    }
    words.scoring.tolerance = tolerance;
    if (envelope && layer == "points") {
        throw py::value_error("envelope fits the rows of a real layer; layer 'points' has none");
    }
    words.envelope = envelope;
    return words;
}

// Ctrl-C, seen by the ranking's progress while the GIL is released,
// raises KeyboardInterrupt.
class Interruptible : public MatchProgress {
public:
    void update(std::uint64_t, std::uint64_t) override {
        // The ranking runs with the GIL released, and no Python call may be made without it. It is
        // held for this one check and given back on return.
        const py::gil_scoped_acquire acquire;
        // Interrupted carries no Python object, so it can unwind through code that does not hold
        // the GIL. The KeyboardInterrupt stays set in the thread state until ranked() picks it up.
        if (PyErr_CheckSignals() != 0) throw Interrupted{};  // KeyboardInterrupt is set
    }
    void finish() override {}
};

// The threads a ranking could start when they were fewer than it wanted;
// told while the GIL is released, warned of once the ranking is done.
class FewerThreads {
public:
    // Tells this of fewer threads.
    std::function<void(int, int)> teller() {
        // The function holds a pointer to this object, so the object has to outlive the plan it is
        // given to. Telling makes no Python call, which is what allows it while the GIL is
        // released.
        return [this](int started, int wanted) {
            // Only the first report is kept, so however many stages start fewer threads, there is
            // one warning, with the numbers of the first.
            if (!told_) told_ = std::pair(started, wanted);
        };
    }

    // A RuntimeWarning, in the command's words, if fewer were started.
    void warn() const {
        // Needs the GIL, so ranked() calls it only after the block that releases it.
        if (!told_) return;
        const std::string message = fewerThreadsMessage(told_->first, told_->second);
        // A nonzero result means that the caller's warning filters turn this warning into an
        // exception, which is then already set and has to be passed on.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    }

private:
    std::optional<std::pair<int, int>> told_;
};

void warnAll(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        // Where the filters make warnings errors, the first one is raised and those after it are
        // not given.
        if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
    }
}

// The ranking as the command makes it, with the GIL released; the command's
// warnings as Python's, and its faults as ValueError.
py::tuple ranked(const Observed& observed, int top, int threads, const ModelWords& model,
                 const std::optional<CandidateList>& candidates) {
    MatchPlan plan;
    plan.observed.layers = observed.layers;
    plan.observed.observations = observed.observations;
    plan.observed.reflections = observed.reflections;
    plan.observed.periodFromCell = observed.periodFromCell;
    plan.observedName = observed.name;
    plan.layerWord = model.layer;
    // Point layers have no structure to load, so plan.models stays empty for them. For other words
    // the layer is read here, while the GIL is still held, and failures become ValueError.
    if (model.layer != "points") {
        NamedLayers named;
        try {
            named = layerModelsNamed(model.layer);
        } catch (const std::exception& e) {
            throw py::value_error(std::string("layer: ") + e.what());  // the message names the file
        }
        warnOfReading(named.notes);
        plan.models = std::move(named.models);
    }
    plan.scoring = model.scoring;
    plan.envelope = model.envelope;
    plan.twins = model.twins;
    plan.mixtures = model.mixtures;
    plan.disorder = model.disorder;
    plan.faults = model.faults;
    plan.thickness = model.thickness;
    plan.top = top;
    // The plan refers to the caller's list, which lives until ranked() returns. Without candidates
    // the field stays unset, which is how the plan tells "every polytype" from a list.
    if (candidates) plan.candidates = givenCandidates(*candidates);
    FewerThreads fewer;
    // fewer is declared before the ranking starts and read after it, since plan.fewerThreads
    // points back to it.
    plan.threads = threads;
    plan.fewerThreads = fewer.teller();
    // The fits of the groups that `kerv match --svg` draws, observation by
    // observation, as its --json gives them.
    plan.groupsFitted = static_cast<std::size_t>(std::min(maxGroupsPictured, top));
    // The result and both signs of failure are declared outside the block, so that they can be
    // turned into Python exceptions once the GIL is held again.
    MatchResult result;
    std::string problem;
    bool interrupted = false;
    {
        // From here to the end of the block no Python object may be touched. The destructor takes
        // the GIL back on every way out, including an exception that neither handler below
        // catches.
        const py::gil_scoped_release release;
        Interruptible progress;
        try {
            result = runMatch(plan, &progress);
        } catch (const Interrupted&) {
            interrupted = true;
        } catch (const CommandError& e) {
            problem = e.what();
        }
    }
    // Takes up the KeyboardInterrupt that update() left set. It has to come before the warnings,
    // as Python's functions are not to be called with an exception pending.
    if (interrupted) throw py::error_already_set();
    // Comes before the problem is raised, so the caller hears of the missing threads even when the
    // ranking failed.
    fewer.warn();
    if (!problem.empty()) throw py::value_error(problem);
    // With point layers nothing placed is said before the warnings, with a
    // real layer after them.
    if (plan.pointLayers() && result.ranking.placed == 0) throw py::value_error(noCandidatePlaced);
    warnAll(result.warnings);
    // Only a real layer gets here with nothing placed; its warnings have been given by now and may
    // help to explain why.
    if (result.ranking.placed == 0) throw py::value_error(noCandidatePlaced);
    // The fits are passed on only for a real layer; for point layers the report gets a null
    // pointer in their place.
    return linesOf(result.summary, result.ranking, result.compositesOrNull(),
                   plan.pointLayers() ? nullptr : &result.fits);
}

// disorder=, faults= and thickness= as `kerv match --disorder --faults
// --thickness` take them.
void disorderOf(ModelWords& model, const std::string& layer, bool disorder, const py::object& faults,
                const py::object& thickness) {
    // Both faults and thickness are checked even when disorder is False, so a bad value never
    // passes silently. An integer too large for long long comes back as its limit and is refused
    // here like any other, and the message shows it as the caller wrote it.
    const long long degrees = integerValue(faults, "faults");
    if (degrees != 120 && degrees != 60) {
        throw py::value_error("faults " + std::string(py::str(faults)) +
                              ": 120 (faults turn by 0 or \u00b1120 degrees) or 60 (by any multiple of 60)");
    }
    // str() brings an int and a string to one form: 40 and '40' both become "40", the same as the
    // default in ModelWords.
    const std::string crystals = py::str(thickness);
    try {
        // Called only for the exception it throws on a bad word; its result is dropped and the
        // text itself goes into the model.
        thicknessNamed(crystals);
    } catch (const std::invalid_argument& e) {
        throw py::value_error("thickness " + crystals + ": " + e.what());
    }
    // Refused only when disorder is asked for, since the default faults and thickness arrive with
    // 'points' as well.
    if (disorder && layer == "points") {
        throw py::value_error("disorder fits the structure factor of a real layer; layer 'points' has none");
    }
    model.disorder = disorder;
    model.faults = degrees == 60 ? FaultKinds::Sixths : FaultKinds::Thirds;
    model.thickness = crystals;
}

// The signature at the top is written by hand, so a keyword or default changed in bindMatch has to
// be changed here too. It leaves out summary, which bindMatch still accepts.
constexpr const char* matchDoc =
    "match(observations: str | os.PathLike | Sequence[Sequence[float]] | numpy.ndarray,\n"
    "      layers: int | None = None, top: int = 10, *, layer: str = 'auto',\n"
    "      radiation: str = 'xray', stagger: str = 'fit', relation: str | None = None,\n"
    "      tolerance: float = 0.1, envelope: bool = False, twins: bool = False,\n"
    "      mixtures: int = 0, l_units: bool = False,\n"
    "      candidates: Iterable[Sequence[int]] | None = None,\n"
    "      threads: int | None = None, format: str | None = None,\n"
    "      cell: Sequence[float] | None = None,\n"
    "      cell_from: str | os.PathLike | None = None, disorder: bool = False,\n"
    "      faults: int = 120, thickness: int | str = 40) -> Ranking\n"
    "\n"
    "Every polytype of N layers (or the candidates given) ranked by how well it\n"
    "explains intensities measured along reflection rows, as `kerv match` ranks\n"
    "them: by default the structure factor of a real mica layer stacked by the\n"
    "polytype's RTW symbols, its stagger fitted to the observed positions.\n"
    "\n"
    "observations: one reflection per row, (h, k, zeta, I) or (h, k, zeta, I, sigma),\n"
    "as tuples or a numpy array of 4 or 5 columns: (h k) on any orthohexagonal\n"
    "C-cell of the layer net (integers, h + k even), zeta along c* in units of the\n"
    "reciprocal layer spacing (any sign), I the raw intensity, sigma its positive\n"
    "uncertainty. With a real layer every row is used but those with h and k both\n"
    "divisible by 3; with 'points', rows with k divisible by 3 are skipped.\n"
    "Or the path of a reflection file, read as read_reflections() reads it, with\n"
    "format, cell and cell_from (`kerv match --format, --cell, --cell-from`); the\n"
    "summary then says how it was read ('reflections', 'layers_from_cell').\n"
    "layers: N, 1 to 14 for every polytype, up to 99 with candidates (any integer:\n"
    "int, numpy.int64); needed with a table, taken from the cell or the file of a\n"
    "path when not given.\n"
    "top: the number of groups returned, 1 to 1000000.\n"
    "layer: the layer the crystal is built of: 'auto' (both kinds below, the one\n"
    "that fits reported), 'dioctahedral' (2M1 muscovite), 'trioctahedral' (1M\n"
    "phlogopite), 'FILE.cif' or 'FILE.cif:i' (layer i of a refined mica structure,\n"
    "1 by default), or 'points' (the stacking factor |G|^2 of point layers,\n"
    "staggers a/3; the keywords below then change nothing).\n"
    "radiation: 'xray' or 'electron' scattering factors.\n"
    "stagger: 'fit' (fitted to the positions, within 0.1 a of the layer's own)\n"
    "or 'own' (the layer's own stagger); where the positions leave it free\n"
    "(orientations summing to zero), 'fit' fits it to the intensities for the\n"
    "best groups.\n"
    "relation: how a real layer reaches its orientations: 'rotation' about c*,\n"
    "'reflection' (the crystal's 2-fold axis or glide plane), or 'fit' (the\n"
    "default: the better for each of the best groups, by more than the noise);\n"
    "each group then has 'relation'. Not with layer 'points'.\n"
    "tolerance: how far (in zeta N) a position may lie from a reflection after\n"
    "the fit, between 0 and 0.5.\n"
    "envelope: fit a smooth exp(-B zeta^2) per row with its scale, for\n"
    "uncorrected Lorentz, polarisation and absorption (applied to the best groups).\n"
    "twins: fit twins by rotation about c* to the best groups (at least 50) and\n"
    "rank them anew; each group then has 'twins' (its domains and fractions).\n"
    "mixtures: K, 2 to 100: fit every pair of the best K groups as an intergrowth;\n"
    "the summary's 'mixtures' lists the pairs that fit better than the best single\n"
    "candidate by more than the noise (0: none fitted).\n"
    "disorder: fit a fault probability p to each of the best groups (at most\n"
    "top), as `kerv match --disorder`: each group then has 'disorder' {'faults',\n"
    "'p', 'p_sigma', 'r1', 'ordered_r1', 'significant'}; faults: 120 (faults turn\n"
    "by 0 or +-120 degrees) or 60 (any multiple of 60); thickness: the crystals,\n"
    "M layers, 'inf' or 'lognormal:MEAN:SIGMA'.\n"
    "l_units: the third value is l on the N-layer cell (zeta = l / N), as with\n"
    "`kerv match --l-units`.\n"
    "candidates: the RTW sequences to rank instead of every polytype of N layers,\n"
    "as `kerv match --candidates FILE`; those not of N symbols or not closing are\n"
    "left out and counted in the summary's 'candidate_file' (named\n"
    "'<candidates>').\n"
    "threads: the number of scoring threads, 1 to 1024; by default the CPUs the\n"
    "process may use (its affinity mask and cgroup CPU quota). The ranking is the\n"
    "same whatever the number.\n"
    "\n"
    "Returns Ranking(summary, groups), the lines of `kerv match --json`. groups:\n"
    "the best groups, best first, each a dict {'rank': ..., 'r1': ..., 'members':\n"
    "[{'rtw': [...], 'space_group': ..., 'ideal_space_group': ...,\n"
    "'ideal_space_group_number': ..., 'ideal_agrees': ..., 'class': ...}, ...]},\n"
    "with 'stagger' (the fitted stagger of the group's first member, in fractions\n"
    "of a and b of the layer's own frame) with a real layer, and 'more_members'\n"
    "when a group lists only its first 1000. With a real layer the best 3 groups\n"
    "(at most top) have 'fit': {'rows': [...], 'observations': [...]}, each\n"
    "observation a dict of 'h', 'k', 'zeta', 'i_obs', 'sigma', 'i_calc' (after\n"
    "the row's scale), 'scale' (and 'domains' with twins, 'b' with an envelope):\n"
    "pandas.DataFrame(groups[0]['fit']['observations']) is a table of them.\n"
    "Candidates that no intensities on the\n"
    "observed rows tell apart share a group; groups of equal R1 share a rank.\n"
    "summary: {'layers': ..., 'observations': {'used': ..., 'on_family_rows': ...,\n"
    "'on_no_lattice': ...}, 'candidates': ..., 'placed': ..., 'groups': ...}, with\n"
    "'model' (the layer reported, its source, radiation, stagger, envelope,\n"
    "tolerance, and every kind tried with its best R1) for a real layer. The\n"
    "keyword summary of earlier versions is still taken, and warns.\n"
    "\n"
    "Raises ValueError, in the command's words, for a malformed table, N or top\n"
    "out of range, an unknown radiation or stagger, a tolerance out of range, a\n"
    "layer that names no readable mica CIF, no usable observation, or no\n"
    "polytype with every observation on its lattice; TypeError for candidates\n"
    "that are not sequences of integers. Warns (UserWarning) as the command does\n"
    "when the intensities cannot decide, many reflections lie off the lattice, or\n"
    "a shorter period fits as well; warns (RuntimeWarning) when fewer threads\n"
    "could be started than asked for, and goes on with those that could.\n"
    "Ctrl-C interrupts a long ranking.\n"
    "\n"
    "The intensities of 2M1 on the rows (0 2) and (-1 1), 1 and 3 in turn, ranked\n"
    "with point layers:\n"
    "\n"
    ">>> rows = [(h, k, (l + shift) / 2, 3 if l % 2 else 1)\n"
    "...         for h, k, shift in [(0, 2, 2 / 3), (-1, 1, 0)] for l in range(-2, 3)]\n"
    ">>> ranking = kerv.match(rows, 2, layer='points')\n"
    ">>> ranking.summary['candidates'], ranking.groups[0]['members'][0]['rtw']\n"
    "(3, [2, 4])";

}  // namespace

void bindMatch(py::module_& module) {
    // The function below captures this type by value and so holds its own reference to it. The
    // field order is the order in which the two results are passed at the end.
    const py::object rankingType = addNamedTuple(
        module, "Ranking", {"summary", "groups"},
        "What match() returns, the lines of `kerv match --json`: summary, the first\n"
        "line (a dict), and groups, the best groups (a list of dicts, best first).");
    // The numbers come in as plain objects so that integerValue can take numpy integers, refuse
    // floats and name the argument in its message. Cheap checks of the arguments come first, then
    // the observations are read, then the candidates, which depend on N, and last comes the
    // ranking. The parameters have to stay in the order of the py::arg list below.
    module.def(
        "match",
        [rankingType](const py::object& table, const py::object& layersGiven, const py::object& topGiven,
                      const std::string& layer, const std::string& radiation, const std::string& stagger,
                      const std::optional<std::string>& relation, double tolerance, bool envelope, bool twins, const py::object& mixturesGiven, bool lUnits,
                      const py::object& candidatesGiven, const py::object& threadsGiven,
                      const py::object& withSummary, const py::object& format, const py::object& cell,
                      const py::object& cellFrom, bool disorder, const py::object& faults,
                      const py::object& thickness) -> py::object {
            // A string or any object with __fspath__, such as pathlib.Path, is a path; everything
            // else is taken for a table.
            const bool fromFile = py::isinstance<py::str>(table) || py::hasattr(table, "__fspath__");
            if (!fromFile) {
                if (layersGiven.is_none()) {
                    throw py::type_error("match(): layers, the period N, is needed with a table of observations");
                }
                // None of the three applies to a table. If format is given the message speaks of
                // it, even when a cell is given as well.
                if (!format.is_none() || !cell.is_none() || !cellFrom.is_none()) {
                    throw py::value_error(std::string(format.is_none() ? "a cell (cell, cell_from) places the "
                                                                         "reflections of a file indexed on the "
                                                                         "crystal's cell"
                                                                       : "format names the format of a file") +
                                          "; the table of observations is in the standard frame already");
                }
                // Only a table's N is checked here. For a file, layersGiven may be None and goes
                // to observedFromFile as it came.
                const long long layersAsked = integerValue(layersGiven, "layers");
                if (layersAsked < 1 || layersAsked > maxLayers) {
                    throw py::value_error("layers " + std::string(py::str(layersGiven)) +
                                          ": a polytype has 1 to 99 layers");
                }
            }
            const long long top = integerValue(topGiven, "top");
            // The range is tested on the long long, which makes the later conversion to int
            // lossless.
            if (top < 1 || top > 1000000) {
                throw py::value_error("top " + std::string(py::str(topGiven)) +
                                      ": the number of groups is 1 to 1000000");
            }
            // The value of summary is not used beyond this test: giving anything but None, False
            // included, brings the warning.
            if (!withSummary.is_none()) {
                if (PyErr_WarnEx(PyExc_DeprecationWarning,
                                 "match(summary=...) is no longer needed: match returns Ranking(summary, groups)",
                                 1) != 0) {
                    throw py::error_already_set();
                }
            }
            int threads = 0;
            if (threadsGiven.is_none()) {
                threads = usableCpus();
            } else {
                const long long asked = integerValue(threadsGiven, "threads");
                // Zero is refused and does not stand for "choose for me"; leaving threads out, or
                // passing None, does that.
                if (asked < 1 || asked > maxThreadCount) {
                    throw py::value_error("threads " + std::string(py::str(threadsGiven)) + ": " + threadCountRange);
                }
                threads = static_cast<int>(asked);
            }
            ModelWords model = modelOf(layer, radiation, stagger, relation, tolerance, envelope);
            const long long mixtures = integerValue(mixturesGiven, "mixtures");
            // Tested before the range, so mixtures=1 with 'points' is told about the layer and not
            // about K.
            if ((twins || mixtures != 0) && layer == "points") {
                throw py::value_error(std::string(twins ? "twins" : "mixtures") +
                                      " fits the structure factor of a real layer; layer 'points' has none");
            }
            // 0 means that no pairs are fitted. A pair needs two groups, so 1 is refused, and with
            // it True, which Python counts as the integer 1.
            if (mixtures != 0 && (mixtures < 2 || mixtures > 100)) {
                throw py::value_error("mixtures " + std::string(py::str(mixturesGiven)) +
                                      ": the pairs of the best K groups, K 2 to 100");
            }
            model.twins = twins;
            model.mixtures = static_cast<int>(mixtures);
            // Has to follow modelOf, which returns a fresh ModelWords with the disorder fields at
            // their defaults.
            disorderOf(model, layer, disorder, faults, thickness);
            Observed observed;
            if (fromFile) {
                ObservedData data = observedFromFile(table, format, cell, cellFrom, layersGiven, layer, lUnits);
                // os.fspath returns a string unchanged and asks other objects for their path, so
                // messages name the file as the caller gave it.
                observed.name = py::str(py::module_::import("os").attr("fspath")(table)).cast<std::string>();
                observed.observations = std::move(data.observations);
                observed.layers = data.layers;
                observed.reflections = std::move(data.reflections);
                observed.periodFromCell = std::move(data.periodFromCell);
            } else {
                // The range was tested above, so the conversion to int loses nothing, and N is set
                // before observationsOf needs it for l = zeta N.
                observed.layers = static_cast<int>(integerValue(layersGiven, "layers"));
                observed.observations = observationsOf(table, observed.layers, lUnits);
            }
            const int layers = observed.layers;
            // Tested after reading, because a file may supply N itself. The exact number of
            // polytypes is worked out only for the message. With candidates a larger N is allowed,
            // as only those given are ranked.
            if (layers > maxEnumeratedLayers && candidatesGiven.is_none()) {
                throw py::value_error("the polytypes of " + std::to_string(layers) + " layers are " +
                                      count(layers).nonCongruent.get_str() + ", too many to rank them all (up to " +
                                      std::to_string(maxEnumeratedLayers) + " layers); give the candidates");
            }
            // An empty iterable still makes a list, with no candidates in it, so it is not
            // mistaken for None, which asks for every polytype.
            std::optional<CandidateList> candidates;
            if (!candidatesGiven.is_none()) candidates = candidatesOf(candidatesGiven, layers);
            const py::tuple lines = ranked(observed, static_cast<int>(top), threads, model, candidates);
            return rankingType(lines[0], lines[1]);
        },
        py::arg("observations"), py::arg("layers") = py::none(), py::arg("top") = 10, py::kw_only(), py::arg("layer") = "auto",
        py::arg("radiation") = "xray", py::arg("stagger") = "fit", py::arg("relation") = py::none(),
        py::arg("tolerance") = 0.1,
        py::arg("envelope") = false, py::arg("twins") = false, py::arg("mixtures") = 0, py::arg("l_units") = false,
        py::arg("candidates") = py::none(), py::arg("threads") = py::none(), py::arg("summary") = py::none(),
        py::arg("format") = py::none(), py::arg("cell") = py::none(), py::arg("cell_from") = py::none(),
        py::arg("disorder") = false, py::arg("faults") = 120, py::arg("thickness") = 40, matchDoc);
}

}  // namespace kerv::python
