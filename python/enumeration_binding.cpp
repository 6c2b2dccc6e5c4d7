// kerv.enumerate and kerv.count: every distinct polytype of N layers, listed
// lazily with the filters of `kerv enumerate`, or only counted.
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bindings.h"
#include "integers.h"
#include "run/polytype_filters.h"
#include "kerv/enumeration.h"
#include "report/json_lines.h"
#include "report/words.h"
#include "run/listing.h"

namespace kerv::python {

namespace {

using namespace std::chrono_literals;

// The listing of forEachPolytype, which calls back, turned into one that is
// asked for each polytype in turn: a thread of its own lists the polytypes
// into a bounded queue, which next() empties a whole batch at a time,
// turning the batch into Python objects at once. The listing begins at the
// first next() and ends with close(), so memory stays flat however many
// polytypes there are and however few are taken. With `details`, each
// polytype comes as its record of `kerv enumerate --json`, a dict.
//
// A process forked while the lister runs has no lister: there next()
// raises RuntimeError rather than wait for ever, and what the lister shared
// is left as it is (see Shared).
class PolytypeStream {
public:
    struct Listed {
        std::vector<int> rtw;
        std::optional<ListedPolytype> details;  // with details only; its rtw unset
    };

    PolytypeStream(std::vector<int> layers, PolytypeFilters filters, bool details)
        : layers_(std::move(layers)), filters_(std::move(filters)), details_(details) {
        if (details_) {
            for (const char* key : {"layers", "rtw", "space_group", "ideal_space_group", "ideal_space_group_number",
                                    "ideal_agrees", "class", "subfamily", "mdo", "enantiomorph"}) {
                keys_.push_back(py::reinterpret_steal<py::str>(PyUnicode_InternFromString(key)));
            }
        }
    }
    PolytypeStream(const PolytypeStream&) = delete;
    PolytypeStream& operator=(const PolytypeStream&) = delete;
    ~PolytypeStream() {
        if (forked()) {
            forsake();
            return;
        }
        end();
    }

    // The next polytype, a null object after the last. Called with the GIL
    // held; releases it while it waits, and raises KeyboardInterrupt when
    // one comes meanwhile. Like a generator, the iterator refuses a second
    // thread while one waits in it.
    py::object next() {
        if (forked()) {
            forsake();
            throw std::runtime_error(
                "this listing of kerv.enumerate() was begun in another process, before os.fork(); call "
                "kerv.enumerate() again in this one");
        }
        if (at_ == batch_.size()) {
            batch_.clear();
            at_ = 0;
            refill();
            batch_.reserve(taken_.size());
            for (const Listed& listed : taken_) batch_.push_back(pythonObject(listed));
            taken_.clear();
        }
        if (at_ == batch_.size()) return {};
        return std::move(batch_[at_++]);
    }

    // Ends the listing; next() then finds nothing. Called with the GIL held.
    void close() {
        if (forked()) {
            forsake();
            return;
        }
        requestStop();
        batch_.clear();
        at_ = 0;
        // A next() waiting in another thread ends the listing when it wakes.
        if (!waiting_) end();
    }

private:
    static constexpr std::size_t capacity = 4096;  // polytypes waiting at most

    // The tuple of symbols, or the dict of the record.
    py::object pythonObject(const Listed& listed) const {
        const auto list = [](std::span<const int> values, bool asTuple) {
            PyObject* items = asTuple ? PyTuple_New(static_cast<Py_ssize_t>(values.size()))
                                      : PyList_New(static_cast<Py_ssize_t>(values.size()));
            if (items == nullptr) throw py::error_already_set();
            for (std::size_t i = 0; i < values.size(); ++i) {
                PyObject* value = PyLong_FromLong(values[i]);
                if (value == nullptr) {
                    Py_DECREF(items);
                    throw py::error_already_set();
                }
                const auto at = static_cast<Py_ssize_t>(i);
                asTuple ? (void)PyTuple_SET_ITEM(items, at, value) : (void)PyList_SET_ITEM(items, at, value);
            }
            return py::reinterpret_steal<py::object>(items);
        };
        if (!listed.details) return list(listed.rtw, true);
        const ListedPolytype& d = *listed.details;
        const auto& ideal = d.ideal;
        const py::object none = py::none();
        py::dict record;
        const auto set = [&](std::size_t key, py::object value) { record[keys_[key]] = std::move(value); };
        set(0, py::int_(listed.rtw.size()));
        set(1, list(listed.rtw, false));
        set(2, py::str(std::string(d.spaceGroup)));
        set(3, ideal ? py::object(py::str(ideal->group.symbol)) : none);
        set(4, ideal ? py::object(py::int_(ideal->group.number)) : none);
        set(5, ideal ? py::object(py::bool_(ideal->agrees)) : none);
        set(6, py::str(std::string(wordOf(d.polytypeClass))));
        set(7, py::str(std::string(wordOf(d.subfamily))));
        set(8, py::bool_(d.mdo));
        set(9, d.enantiomorph ? list(*d.enantiomorph, false) : none);
        return record;
    }

    // What the lister's thread shares with next(). A process forked from
    // this one has a copy of it but not the lister's thread: its lock may
    // be held and its condition waited on by threads that are not there, so
    // that locking, joining or even destroying it could wait for ever.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Listed> ready;
        std::atomic<bool> stopping = false;
        bool finished = false;
        std::exception_ptr error;
        std::thread lister;
        pid_t process = 0;  // where the lister was started
    };

    // Whether this is a process forked while the lister ran. Once the
    // listing has ended the polytypes at hand are all there is, and a
    // forked process hands them out as this one does.
    bool forked() const {
        return forsaken_ || (shared_ && !closed_ && shared_->process != 0 && shared_->process != getpid());
    }

    // Leaves the lister's share as it is, never to be touched again (the
    // memory is lost on purpose), and ends the listing here.
    void forsake() {
        (void)shared_.release();
        forsaken_ = true;
        closed_ = true;
        taken_.clear();
        batch_.clear();
        at_ = 0;
    }

    void requestStop() {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
        }
        shared_->changed.notify_all();
    }

    void end() {
        requestStop();
        closed_ = true;
        taken_.clear();
        // The lister stops at the next polytype it examines.
        if (shared_->lister.joinable()) shared_->lister.join();
    }

    // Waits for the lister's next batch, into taken_ (left empty at the end).
    void refill() {
        if (closed_) return;
        if (waiting_) throw py::value_error("the polytypes of enumerate() are being taken by another thread");
        waiting_ = true;
        const struct Waited {
            bool& waiting;
            ~Waited() { waiting = false; }
        } waited{waiting_};
        if (!shared_->lister.joinable() && !listingHere_) {
            try {
                shared_->lister = std::thread([this] { list(); });
                shared_->process = getpid();
            } catch (const std::system_error&) {
                listingHere_ = true;
                if (PyErr_WarnEx(PyExc_RuntimeWarning,
                                 "could not start a thread to list the polytypes; going on without it", 1) != 0) {
                    throw py::error_already_set();
                }
            }
        }
        if (listingHere_) {
            listHere();
            if (shared_->stopping) end();  // closed by another thread meanwhile
            return;
        }
        for (;;) {
            bool finished = false;
            std::exception_ptr error;
            {
                py::gil_scoped_release release;
                Shared& shared = *shared_;
                std::unique_lock lock(shared.mutex);
                shared.changed.wait_for(lock, 100ms,
                                        [&] { return !shared.ready.empty() || shared.finished || shared.stopping; });
                if (!shared.ready.empty() && !shared.stopping) {
                    taken_.swap(shared.ready);
                    lock.unlock();
                    shared.changed.notify_all();
                    return;
                }
                finished = shared.finished || shared.stopping;
                error = shared.error;
            }
            if (finished) {
                end();
                if (error) std::rethrow_exception(error);
                return;
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    // Where no thread can be started: the calling thread lists the next
    // batch itself, listing the polytypes of the layers at hand anew and
    // passing over those examined before. A batch grows with what is passed
    // over (a sixteenth of it), so that the listings anew cost a bounded
    // multiple of one listing, while memory stays a fraction of it. With no
    // lister, a forked process goes on listing as this one does.
    void listHere() {
        const py::gil_scoped_release release;
        const std::atomic<bool>& stopping = shared_->stopping;
        const std::size_t wanted = std::max<std::size_t>(capacity, examinedHere_ / 16);
        while (taken_.size() < wanted && layerAt_ < layers_.size() && !stopping) {
            std::uint64_t examined = 0;
            bool full = false;
            forEachPolytype(layers_[layerAt_], filters_.listingOptions(), [&](std::span<const int> rtw) {
                if (examined < examinedHere_) {
                    ++examined;
                    return true;
                }
                if (taken_.size() >= wanted || stopping) {
                    full = true;
                    return false;
                }
                ++examined;
                Listed listed{{rtw.begin(), rtw.end()}, {}};
                if (filters_.needAnalysis() || details_) {
                    std::optional<ListedPolytype> details = examinePolytype(rtw, filters_, details_);
                    if (!details) return true;
                    if (details_) {
                        details->rtw = {};
                        listed.details = std::move(details);
                    }
                }
                taken_.push_back(std::move(listed));
                return true;
            });
            if (full) {
                examinedHere_ = examined;
            } else {
                ++layerAt_;
                examinedHere_ = 0;
            }
        }
    }

    // The lister's thread: every polytype the filters keep, into the queue.
    void list() {
        Shared& shared = *shared_;
        try {
            for (const int layers : layers_) {
                forEachPolytype(layers, filters_.listingOptions(), [this, &shared](std::span<const int> rtw) {
                    Listed listed{{rtw.begin(), rtw.end()}, {}};
                    if (filters_.needAnalysis() || details_) {
                        std::optional<ListedPolytype> examined = examinePolytype(rtw, filters_, details_);
                        if (!examined) return !shared.stopping.load();
                        if (details_) {
                            examined->rtw = {};  // rtw is the listing's, gone after this call
                            listed.details = std::move(examined);
                        }
                    }
                    std::unique_lock lock(shared.mutex);
                    shared.changed.wait(lock, [&] { return shared.stopping || shared.ready.size() < capacity; });
                    if (shared.stopping) return false;
                    const bool wasEmpty = shared.ready.empty();
                    shared.ready.push_back(std::move(listed));
                    lock.unlock();
                    if (wasEmpty) shared.changed.notify_all();
                    return true;
                });
                if (shared.stopping) break;
            }
        } catch (...) {
            const std::lock_guard lock(shared.mutex);
            shared.error = std::current_exception();
        }
        {
            const std::lock_guard lock(shared.mutex);
            shared.finished = true;
        }
        shared.changed.notify_all();
    }

    const std::vector<int> layers_;
    const PolytypeFilters filters_;
    const bool details_;
    std::vector<py::str> keys_;  // of the dicts, interned

    // Under the GIL, or by the one next() that waits.
    std::deque<Listed> taken_;
    std::vector<py::object> batch_;  // taken_ as Python objects, handed out from at_
    std::size_t at_ = 0;
    bool closed_ = false;
    bool waiting_ = false;  // a next() waits for the lister, with the GIL released
    bool forsaken_ = false;  // by a forked process: see forsake()
    // Without a lister thread: the layers being listed here (an index into
    // layers_), and how many of their polytypes have been examined.
    bool listingHere_ = false;
    std::size_t layerAt_ = 0;
    std::uint64_t examinedHere_ = 0;

    std::unique_ptr<Shared> shared_ = std::make_unique<Shared>();
};

// next() of the iterator, as the type's own slot rather than a bound method:
// the step of a for loop is then a pop from the batch at hand, without the
// call machinery of a method. Nothing without an error at the end.
PyObject* nextPolytype(PyObject* self) {
    try {
        return py::handle(self).cast<PolytypeStream&>().next().release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// N from any integer-like value; TypeError for anything else, ValueError
// outside 1..99.
int checkedLayers(const py::handle& value, const char* name = "layers") {
    if (!integerLike(value)) {
        throw py::type_error(std::string(name) + " is an integer N, not " + std::string(py::repr(value)));
    }
    const long long layers = integerValue(value, name);
    if (layers < 1 || layers > maxLayers) {
        const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        throw py::value_error(std::string(name) + " " + std::string(py::str(index)) +
                              ": a polytype has 1 to 99 layers");
    }
    return static_cast<int>(layers);
}

constexpr const char* layersWords = "an integer N, a range, a tuple (first, last) or an iterable of N";

// N, a range of them as a tuple (first, last), both included, or an iterable
// of N: at most 99, so that an endless iterable (itertools.repeat(3)) is
// refused, and read with an ear for Ctrl-C.
std::vector<int> layerCounts(const py::handle& layers) {
    if (integerLike(layers)) return {checkedLayers(layers)};
    if (py::isinstance<py::tuple>(layers) && py::len(layers) == 2) {
        const py::tuple ends = py::reinterpret_borrow<py::tuple>(layers);
        const int first = checkedLayers(ends[0], "first");
        const int last = checkedLayers(ends[1], "last");
        if (first > last) {
            throw py::value_error("layers " + std::string(py::repr(layers)) +
                                  ": the range runs backwards; (first, last) needs first <= last");
        }
        std::vector<int> counts;
        for (int n = first; n <= last; ++n) counts.push_back(n);
        return counts;
    }
    if (!py::isinstance<py::iterable>(layers) || py::isinstance<py::str>(layers) ||
        py::isinstance<py::bytes>(layers)) {
        throw py::type_error(std::string("layers is ") + layersWords + ", not " + std::string(py::repr(layers)));
    }
    std::vector<int> counts;
    for (const py::handle n : layers) {
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (counts.size() == static_cast<std::size_t>(maxLayers)) {
            throw py::value_error("layers: more than 99 values of N; each N from 1 to 99 once is the most");
        }
        counts.push_back(checkedLayers(n));
    }
    return counts;
}

void applyFilter(PolytypeFilters& filters, FilterKind kind, const std::optional<std::string>& value,
                 const char* name) {
    if (!value) return;
    if (auto problem = setFilter(filters, kind, *value, name)) throw py::value_error(*problem);
}

py::int_ pythonInt(const mpz_class& value) {
    return py::reinterpret_steal<py::int_>(PyLong_FromString(value.get_str().c_str(), nullptr, 10));
}

// The filter of the ideal space group from its number (any integer-like
// value) or symbol.
void applyIdealSpaceGroup(PolytypeFilters& filters, const py::object& value) {
    if (value.is_none()) return;
    std::string text;
    if (integerLike(value) && !py::isinstance<py::bool_>(value)) {
        text = py::str(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
    } else if (py::isinstance<py::str>(value)) {
        text = value.cast<std::string>();
    } else {
        throw py::type_error("ideal_space_group is a number, 1 to 230, or a Hermann-Mauguin symbol, not " +
                             std::string(py::repr(value)));
    }
    if (auto problem = setFilter(filters, FilterKind::IdealSpaceGroup, text, "ideal_space_group")) {
        throw py::value_error(*problem);
    }
}

constexpr const char* enumerateDoc =
    "enumerate(layers: int | tuple[int, int] | Iterable[int], *,\n"
    "          space_group: str | None = None, ideal_space_group: int | str | None = None,\n"
    "          polytype_class: str | None = None, subfamily: str | None = None,\n"
    "          mdo: bool = False, merge_enantiomorphs: bool = False,\n"
    "          details: bool = False) -> Polytypes\n"
    "\n"
    "Every distinct polytype of N layers, lazily, as tuples of RTW symbols, or with\n"
    "details=True as the records of `kerv enumerate --json`.\n"
    "\n"
    "layers: N (1 to 99, any integer: int, numpy.int64), a range of them as\n"
    "(first, last), both included, as `kerv enumerate first-last`, or several, e.g.\n"
    "range(1, 7), listed in that order. Within one N the polytypes come in\n"
    "increasing order of their canonical form: the smallest sequence over 0..5\n"
    "among the cyclic shifts and reversals of the symbols. A sequence that repeats\n"
    "a shorter closing block is that shorter polytype and is not listed again.\n"
    "\n"
    "The filters are those of `kerv enumerate`; all must hold:\n"
    "space_group: a classic symbol, e.g. 'C2/c' or 'P3(1)12';\n"
    "ideal_space_group: the space group of the ideal structure, by its number or\n"
    "its Hermann-Mauguin symbol, e.g. 151 or 'P3_112';\n"
    "polytype_class: 'orthogonal', 'a' or 'b';\n"
    "subfamily: 'A', 'B' or 'mixed';\n"
    "mdo: only polytypes of maximum degree of order (quick for any N);\n"
    "merge_enantiomorphs: one polytype of each mirror-image pair, the one with\n"
    "the smaller canonical form; it acts before the other filters.\n"
    "\n"
    "details: each polytype as a dict with the keys of `kerv enumerate --json`:\n"
    "layers, rtw, space_group (classic), ideal_space_group, ideal_space_group_number\n"
    "and ideal_agrees (the ideal structure's, found by spglib, and whether the\n"
    "classic symbol names it), class, subfamily, mdo and enantiomorph;\n"
    "pandas.DataFrame(kerv.enumerate(6, details=True)) is a table.\n"
    "\n"
    "The polytypes are listed in the background as they are taken, with flat\n"
    "memory; close() the iterator, or drop it, to stop early. A process forked\n"
    "while the iterator lists gets RuntimeError from it: call enumerate() there\n"
    "again. The iterator does not pickle. Raises ValueError\n"
    "for an N outside 1..99, more than 99 values of N, or an unknown filter value,\n"
    "TypeError for layers of another kind.\n"
    "\n"
    ">>> list(kerv.enumerate(2))\n"
    "[(1, 5), (2, 4), (3, 3)]\n"
    ">>> list(kerv.enumerate((1, 6), mdo=True, merge_enantiomorphs=True))\n"
    "[(0,), (1, 5), (2, 4), (3, 3), (2, 2, 2), (1, 1, 1, 1, 1, 1)]\n"
    ">>> [p['rtw'] for p in kerv.enumerate(6, details=True) if not p['ideal_agrees']][:2]\n"
    "[[0, 1, 2, 0, 1, 2], [0, 1, 3, 5, 0, 3]]";

constexpr const char* countDoc =
    "count(layers: int | tuple[int, int] | Iterable[int]) -> Counts | dict[int, Counts]\n"
    "\n"
    "How many polytypes of N layers (1 to 99) there are, exactly, without listing\n"
    "them, as Counts(non_congruent, non_equivalent); for a range (first, last),\n"
    "both included, or an iterable of N such as range(1, 7), a dict from each N\n"
    "to its Counts, as `kerv enumerate --count first-last`.\n"
    "\n"
    "non_congruent counts the two polytypes of a mirror-image pair apart,\n"
    "non_equivalent once.\n"
    "\n"
    ">>> kerv.count(4)\n"
    "Counts(non_congruent=37, non_equivalent=26)\n"
    ">>> kerv.count((1, 3))\n"
    "{1: Counts(non_congruent=1, non_equivalent=1), 2: Counts(non_congruent=3, non_equivalent=3), "
    "3: Counts(non_congruent=9, non_equivalent=6)}";

}  // namespace

void bindEnumeration(py::module_& module) {
    py::class_<PolytypeStream> polytypes(module, "Polytypes",
                                         "The iterator that enumerate() returns: the canonical RTW symbols of one\n"
                                         "polytype after another, as tuples, or with details=True as dicts.");
    polytypes.def("__iter__", [](const py::object& self) { return self; })
        .def("__next__",
             [](PolytypeStream& stream) -> py::object {
                 py::object item = stream.next();
                 if (!item) throw py::stop_iteration();
                 return item;
             })
        .def("__reduce_ex__",
             [](const PolytypeStream&, const py::object&) -> py::object {
                 throw py::type_error("cannot pickle 'kerv.Polytypes' object; pickle the polytypes it lists");
             })
        .def("close", &PolytypeStream::close,
             "close() -> None\n"
             "\n"
             "Stop the listing; the iterator is then exhausted. Dropping the iterator\n"
             "does the same.");
    // next() and for loops step through the slot directly.
    auto* type = reinterpret_cast<PyTypeObject*>(polytypes.ptr());
    type->tp_iternext = &nextPolytype;
    PyType_Modified(type);

    module.def(
        "enumerate",
        [](const py::object& layers, const std::optional<std::string>& spaceGroup, const py::object& idealSpaceGroup,
           const std::optional<std::string>& polytypeClass, const std::optional<std::string>& subfamily, bool mdo,
           bool mergeEnantiomorphs, bool details) {
            PolytypeFilters filters;
            filters.onlyMdo = mdo;
            filters.mergeEnantiomorphs = mergeEnantiomorphs;
            applyFilter(filters, FilterKind::SpaceGroup, spaceGroup, "space_group");
            applyIdealSpaceGroup(filters, idealSpaceGroup);
            applyFilter(filters, FilterKind::Class, polytypeClass, "polytype_class");
            applyFilter(filters, FilterKind::Subfamily, subfamily, "subfamily");
            return std::make_unique<PolytypeStream>(layerCounts(layers), std::move(filters), details);
        },
        py::arg("layers"), py::kw_only(), py::arg("space_group") = py::none(),
        py::arg("ideal_space_group") = py::none(), py::arg("polytype_class") = py::none(),
        py::arg("subfamily") = py::none(), py::arg("mdo") = false, py::arg("merge_enantiomorphs") = false,
        py::arg("details") = false, enumerateDoc);

    const py::object countsType = addNamedTuple(
        module, "Counts", {"non_congruent", "non_equivalent"},
        "The numbers of polytypes of N layers: non_congruent counts mirror-image\n"
        "pairs as two, non_equivalent as one.");
    module.def(
        "count",
        [countsType](const py::object& layers) -> py::object {
            const auto countsOf = [&countsType](int n) {
                const Counts counts = count(n);
                return countsType(pythonInt(counts.nonCongruent), pythonInt(counts.nonEquivalent));
            };
            if (integerLike(layers)) return countsOf(checkedLayers(layers));
            py::dict counts;
            for (const int n : layerCounts(layers)) counts[py::int_(n)] = countsOf(n);
            return counts;
        },
        py::arg("layers"), countDoc);
}

}  // namespace kerv::python
