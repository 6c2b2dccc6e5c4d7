// Every call of kerv into spglib, made here and one at a time: spglib keeps
// the error of its last call in a variable of its own, so that calls from
// several threads (a listing in the background, the Python module's threads)
// must take turns. No other file includes spglib's header (a CTest case,
// include_direction, checks it).
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <spglib.h>

namespace kerv::spglib {

using Lattice = std::array<std::array<double, 3>, 3>;  // the cell vectors as its columns
using Rotation = std::array<std::array<int, 3>, 3>;
using Translation = std::array<double, 3>;

struct DatasetDeleter {
    void operator()(SpglibDataset* data) const;
};
using Dataset = std::unique_ptr<SpglibDataset, DatasetDeleter>;

// spglib's symmetry search of a structure: its dataset, or none and spglib's
// message of what went wrong.
struct DatasetFound {
    Dataset data;
    std::string error;
};
DatasetFound dataset(const Lattice& lattice, std::span<const std::array<double, 3>> positions,
                     std::span<const int> types, double tolerance);

// The space-group type of a set of operations on a lattice.
SpglibSpacegroupType typeFromSymmetry(std::span<const Rotation> rotations, std::span<const Translation> translations,
                                      const Lattice& lattice, double tolerance);

// The space-group type of a Hall number (1..530) of spglib's database.
SpglibSpacegroupType typeOfHallNumber(int hall);

// Every operation of a Hall number, from spglib's database.
struct Operations {
    std::vector<Rotation> rotations;
    std::vector<Translation> translations;
};
Operations operationsOfHallNumber(int hall);

}  // namespace kerv::spglib
