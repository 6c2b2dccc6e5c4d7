// kerv.enumerate and kerv.count: every distinct polytype of N layers, listed
// lazily with the filters of `kerv enumerate`, or only counted.
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "run/polytype_filters.h"
#include "kerv/enumeration.h"

namespace kerv::python {

namespace {

using namespace std::chrono_literals;

// The listing of forEachPolytype, which calls back, turned into one that is
// asked for each polytype in turn: a thread of its own lists the polytypes
// into a bounded queue, which next() empties. The listing begins at the first
// next() and ends with close(), so memory stays flat however many polytypes
// there are and however few are taken.
class PolytypeStream {
public:
    PolytypeStream(std::vector<int> layers, PolytypeFilters filters)
        : layers_(std::move(layers)), filters_(std::move(filters)) {}
    PolytypeStream(const PolytypeStream&) = delete;
    PolytypeStream& operator=(const PolytypeStream&) = delete;
    ~PolytypeStream() { end(); }

    // The canonical form of the next polytype, nothing after the last. Called
    // with the GIL held; releases it while it waits, and raises
    // KeyboardInterrupt when one comes meanwhile. Like a generator, the
    // iterator refuses a second thread while one waits in it.
    std::optional<std::vector<int>> next() {
        if (taken_.empty()) refill();
        if (taken_.empty()) return std::nullopt;
        std::vector<int> rtw = std::move(taken_.front());
        taken_.pop_front();
        return rtw;
    }

    // Ends the listing; next() then finds nothing. Called with the GIL held.
    void close() {
        requestStop();
        // A next() waiting in another thread ends the listing when it wakes.
        if (!waiting_) end();
    }

private:
    static constexpr std::size_t capacity = 4096;  // polytypes waiting at most

    void requestStop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    void end() {
        requestStop();
        closed_ = true;
        taken_.clear();
        // The lister stops at the next polytype it examines.
        if (lister_.joinable()) lister_.join();
    }

    void refill() {
        if (closed_) return;
        if (waiting_) throw py::value_error("the polytypes of enumerate() are being taken by another thread");
        waiting_ = true;
        const struct Waited {
            bool& waiting;
            ~Waited() { waiting = false; }
        } waited{waiting_};
        if (!lister_.joinable()) lister_ = std::thread([this] { list(); });
        for (;;) {
            bool finished = false;
            std::exception_ptr error;
            {
                py::gil_scoped_release release;
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, 100ms, [this] { return !ready_.empty() || finished_ || stopping_; });
                if (!ready_.empty() && !stopping_) {
                    taken_.swap(ready_);
                    lock.unlock();
                    changed_.notify_all();
                    return;
                }
                finished = finished_ || stopping_;
                error = error_;
            }
            if (finished) {
                end();
                if (error) std::rethrow_exception(error);
                return;
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    // The lister's thread: every polytype the filters keep, into the queue.
    void list() {
        try {
            for (const int layers : layers_) {
                forEachPolytype(layers, filters_.listingOptions(), [this](std::span<const int> rtw) {
                    if (filters_.needAnalysis() && !filters_.keep(analyse(rtw, {.pid = false}))) {
                        return !stopping_.load();
                    }
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return stopping_ || ready_.size() < capacity; });
                    if (stopping_) return false;
                    const bool wasEmpty = ready_.empty();
                    ready_.emplace_back(rtw.begin(), rtw.end());
                    lock.unlock();
                    if (wasEmpty) changed_.notify_all();
                    return true;
                });
                if (stopping_) break;
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    const std::vector<int> layers_;
    const PolytypeFilters filters_;

    // Under the GIL, or by the one next() that waits.
    std::deque<std::vector<int>> taken_;
    bool closed_ = false;
    bool waiting_ = false;  // a next() waits for the lister, with the GIL released

    // Shared with the lister.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<int>> ready_;
    std::atomic<bool> stopping_ = false;
    bool finished_ = false;
    std::exception_ptr error_;

    std::thread lister_;
};

int checkedLayers(int layers) {
    if (!isLayerCount(layers)) {
        throw py::value_error("layers " + std::to_string(layers) + ": " + layerCountRange);
    }
    return layers;
}

// An int N, or an iterable of them: at most 99, so that an endless iterable
// (itertools.repeat(3)) is refused, and read with an ear for Ctrl-C.
std::vector<int> layerCounts(const py::handle& layers) {
    try {
        if (py::isinstance<py::int_>(layers)) return {checkedLayers(layers.cast<int>())};
        std::vector<int> counts;
        for (const py::handle n : layers) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (counts.size() == static_cast<std::size_t>(maxLayers)) {
                throw py::value_error("layers: more than 99 values of N; each N from 1 to 99 once is the most");
            }
            counts.push_back(checkedLayers(n.cast<int>()));
        }
        return counts;
    } catch (const py::cast_error&) {
        throw py::type_error("layers is an int N or an iterable of them, not " + std::string(py::repr(layers)));
    }
}

void applyFilter(PolytypeFilters& filters, FilterKind kind, const std::optional<std::string>& value,
                 const char* name) {
    if (!value) return;
    if (auto problem = setFilter(filters, kind, *value, name)) throw py::value_error(*problem);
}

py::int_ pythonInt(const mpz_class& value) {
    return py::reinterpret_steal<py::int_>(PyLong_FromString(value.get_str().c_str(), nullptr, 10));
}

constexpr const char* enumerateDoc =
    "enumerate(layers: int | Iterable[int], *, space_group: str | None = None,\n"
    "          polytype_class: str | None = None, subfamily: str | None = None,\n"
    "          mdo: bool = False, merge_enantiomorphs: bool = False) -> Polytypes\n"
    "\n"
    "Every distinct polytype of N layers, lazily, as tuples of RTW symbols.\n"
    "\n"
    "layers: N (1 to 99), or several, e.g. range(1, 7), listed in that order.\n"
    "Within one N the polytypes come in increasing order of their canonical form:\n"
    "the smallest sequence over 0..5 among the cyclic shifts and reversals of the\n"
    "symbols. A sequence that repeats a shorter closing block is that shorter\n"
    "polytype and is not listed again.\n"
    "\n"
    "The filters are those of `kerv enumerate`; all must hold:\n"
    "space_group: a classic symbol, e.g. 'C2/c' or 'P3(1)12';\n"
    "polytype_class: 'orthogonal', 'a' or 'b';\n"
    "subfamily: 'A', 'B' or 'mixed';\n"
    "mdo: only polytypes of maximum degree of order (quick for any N);\n"
    "merge_enantiomorphs: one polytype of each mirror-image pair, the one with\n"
    "the smaller canonical form; it acts before the other filters.\n"
    "\n"
    "The polytypes are listed in the background as they are taken, with flat\n"
    "memory; close() the iterator, or drop it, to stop early. Raises ValueError\n"
    "for an N outside 1..99, more than 99 values of N, or an unknown filter value.\n"
    "\n"
    ">>> list(kerv.enumerate(2))\n"
    "[(1, 5), (2, 4), (3, 3)]\n"
    ">>> list(kerv.enumerate(range(1, 7), mdo=True, merge_enantiomorphs=True))\n"
    "[(0,), (1, 5), (2, 4), (3, 3), (2, 2, 2), (1, 1, 1, 1, 1, 1)]";

constexpr const char* countDoc =
    "count(layers: int) -> Counts\n"
    "\n"
    "How many polytypes of N layers (1 to 99) there are, exactly, without listing\n"
    "them, as Counts(non_congruent, non_equivalent).\n"
    "\n"
    "non_congruent counts the two polytypes of a mirror-image pair apart,\n"
    "non_equivalent once.\n"
    "\n"
    ">>> kerv.count(4)\n"
    "Counts(non_congruent=37, non_equivalent=26)";

}  // namespace

void bindEnumeration(py::module_& module) {
    py::class_<PolytypeStream>(module, "Polytypes",
                               "The iterator that enumerate() returns: the canonical RTW symbols of one\n"
                               "polytype after another, as tuples.")
        .def("__iter__", [](const py::object& self) { return self; })
        .def("__next__",
             [](PolytypeStream& stream) {
                 const std::optional<std::vector<int>> rtw = stream.next();
                 if (!rtw) throw py::stop_iteration();
                 return py::tuple(py::cast(*rtw));
             })
        .def("close", &PolytypeStream::close,
             "close() -> None\n"
             "\n"
             "Stop the listing; the iterator is then exhausted. Dropping the iterator\n"
             "does the same.");

    module.def(
        "enumerate",
        [](const py::object& layers, const std::optional<std::string>& spaceGroup,
           const std::optional<std::string>& polytypeClass, const std::optional<std::string>& subfamily, bool mdo,
           bool mergeEnantiomorphs) {
            PolytypeFilters filters;
            filters.onlyMdo = mdo;
            filters.mergeEnantiomorphs = mergeEnantiomorphs;
            applyFilter(filters, FilterKind::SpaceGroup, spaceGroup, "space_group");
            applyFilter(filters, FilterKind::Class, polytypeClass, "polytype_class");
            applyFilter(filters, FilterKind::Subfamily, subfamily, "subfamily");
            return std::make_unique<PolytypeStream>(layerCounts(layers), std::move(filters));
        },
        py::arg("layers"), py::kw_only(), py::arg("space_group") = py::none(), py::arg("polytype_class") = py::none(),
        py::arg("subfamily") = py::none(), py::arg("mdo") = false, py::arg("merge_enantiomorphs") = false,
        enumerateDoc);

    const py::object countsType = addNamedTuple(
        module, "Counts", {"non_congruent", "non_equivalent"},
        "The numbers of polytypes of N layers: non_congruent counts mirror-image\n"
        "pairs as two, non_equivalent as one.");
    module.def(
        "count",
        [countsType](int layers) {
            const Counts counts = count(checkedLayers(layers));
            return countsType(pythonInt(counts.nonCongruent), pythonInt(counts.nonEquivalent));
        },
        py::arg("layers"), countDoc);
}

}  // namespace kerv::python
