/*
 * Wraps spglib so that one process-wide mutex covers each call into it, the freeing of a dataset
 * included. Each wrapper copies or casts its arguments to the bare arrays of the C interface,
 * takes the lock, calls and hands back a C++ value. A dataset outlives the lock it was made under,
 * so its deleter takes the lock again.
 */
#include "engine/spglib_calls.h"

#include <mutex>

namespace kerv::spglib {

namespace {

// A function-local static is built on first use, even when several threads arrive together.
std::mutex& turn() {
    static std::mutex mutex;
    return mutex;
}

// spglib's lattice argument, copied: its C interface takes a bare array (and
// pointers without const, which it only reads).
struct LatticeArray {
    double values[3][3];
    explicit LatticeArray(const Lattice& lattice) {
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) values[r][c] = lattice[r][c];
        }
    }
};

}  // namespace

// std::mutex is not recursive: a thread that already holds turn() must not destroy or reset a
// non-empty Dataset.
void DatasetDeleter::operator()(SpglibDataset* data) const {
    const std::lock_guard lock(turn());
    spg_free_dataset(data);
}

DatasetFound dataset(const Lattice& lattice, std::span<const std::array<double, 3>> positions,
                     std::span<const int> types, double tolerance) {
    LatticeArray cell(lattice);
    const std::lock_guard lock(turn());
    SpglibDataset* data = spg_get_dataset(cell.values, const_cast<double(*)[3]>(reinterpret_cast<const double(*)[3]>(positions.data())),
                                          types.data(), static_cast<int>(types.size()), tolerance);
    DatasetFound found;
    // found.data is still empty here, so this reset runs no deleter, which would lock again.
    found.data.reset(data);  // freed under the lock when it goes, later
    // The message is fetched before the lock goes, as another thread's call could replace the
    // error. A dataset numbered below 1 is still returned, with the message beside it.
    if (data == nullptr || data->spacegroup_number < 1) found.error = spg_get_error_message(spg_get_error_code());
    return found;
}

SpglibSpacegroupType typeFromSymmetry(std::span<const Rotation> rotations, std::span<const Translation> translations,
                                      const Lattice& lattice, double tolerance) {
    LatticeArray cell(lattice);
    const std::lock_guard lock(turn());
    return spg_get_spacegroup_type_from_symmetry(const_cast<int(*)[3][3]>(reinterpret_cast<const int(*)[3][3]>(rotations.data())),
                                                 const_cast<double(*)[3]>(reinterpret_cast<const double(*)[3]>(translations.data())),
                                                 static_cast<int>(rotations.size()), cell.values, tolerance);
}

SpglibSpacegroupType typeOfHallNumber(int hall) {
    const std::lock_guard lock(turn());
    return spg_get_spacegroup_type(hall);
}

Operations operationsOfHallNumber(int hall) {
    Operations operations;
    // 192 is the most operations a space group has in its conventional cell (48 times 4
    // centrings), so the buffers hold any Hall number's set.
    operations.rotations.resize(192);
    operations.translations.resize(192);
    int count = 0;
    {
        const std::lock_guard lock(turn());
        count = spg_get_symmetry_from_database(reinterpret_cast<int(*)[3][3]>(operations.rotations.data()),
                                               reinterpret_cast<double(*)[3]>(operations.translations.data()), hall);
    }
    // A negative count would become a huge size in the cast, so it gives empty lists, as 0 does.
    operations.rotations.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
    operations.translations.resize(operations.rotations.size());
    return operations;
}

}  // namespace kerv::spglib
