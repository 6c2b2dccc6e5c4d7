// The ideal structure of a polytype and its space group, found by spglib.
//
// The classic symbol follows from a few operations of the orientation
// sequence. The ideal structure is an independent check: a periodic crystal
// built from the orientation sequence alone, whose full symmetry spglib
// determines.
//
// Each layer is a centrosymmetric unit of symmetry 2/m on a hexagonal net
// a1 = (a, 0, 0), a2 = (a/2, a√3/2, 0), a = 5.3 Å, layers 10 Å apart. Layer i
// is turned by 60° × orientation(i) counter-clockwise from a1, and its
// stagger s_i, of length a/3, points along that angle; the origin of layer
// i + 1 is that of layer i plus s_i/2 + s_(i+1)/2, so that the cell vector c
// is the sum of all s_i plus N × 10 Å along z (less whole vectors of the net,
// which changes the cell but not the lattice).
//
// The cell holds one period of the sequence (N layers, or fewer when the
// orientations repeat within N), started at the layer and turned by the
// multiple of 60° that give the smallest sequence of orientations: the same
// crystal, turned and shifted, for every way of writing it down.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerv/analysis.h"

namespace kerv {

struct IdealStructure {
    // Cell vectors a1, a2 and c, Cartesian, in Å.
    std::array<std::array<double, 3>, 3> cell{};
    // Atom positions as fractions of the cell vectors, in [0, 1).
    std::vector<std::array<double, 3>> positions;
    // Kind of each atom (1 or 2).
    std::vector<int> kinds;
};

// The structure of the layers with the given orientations (layer 1 first;
// any integer, taken modulo 6).
IdealStructure idealStructure(std::span<const int> orientations);

struct SpaceGroup {
    int number = 0;      // 1..230, of the International Tables
    std::string symbol;  // its standard Hermann-Mauguin symbol, plain text: "P3_112"

    bool operator==(const SpaceGroup&) const = default;
};

// The space group of a structure built by idealStructure, with a tolerance
// of 1e-3 Å: kerv finds every symmetry operation (each point operation of the
// hexagonal net, with each translation that takes an atom onto an atom of its
// kind, kept when it takes every atom onto one) and spglib names the space
// group they form. Nothing if spglib names none. Remembered per thread for
// structures seen before (a few MB at most).
std::optional<SpaceGroup> spaceGroupOf(const IdealStructure& structure);

// The same by spglib's own search of the symmetry: slower, the reference
// that spaceGroupOf is checked against.
std::optional<SpaceGroup> spaceGroupBySpglibSearch(const IdealStructure& structure);

// The space group of the ideal structure of the layers with these
// orientations: spaceGroupOf(idealStructure(orientations)), found without a
// search of the atoms. The operations of the structure follow from the
// orientations alone (each takes layers onto layers), and its space-group
// type from those operations, whatever the origin they are written from:
// a type is named (as spaceGroupOf names it) once per thread for each set of
// operations, period and tilt of the cell, and remembered.
std::optional<SpaceGroup> stackingSpaceGroup(std::span<const int> orientations);

// Forgets the remembered space groups, e.g. to time the search itself.
void forgetSpaceGroups();

// The number of the space group that a classic symbol (as in the report,
// trailing blanks allowed) names; 0 for an unknown symbol.
int classicSpaceGroupNumber(std::string_view symbol);

// The space group of the ideal structure of an analysed polytype (of its
// first pass's orientations), beside its classic symbol.
struct IdealSpaceGroup {
    SpaceGroup group;
    bool agrees = false;  // the classic symbol names the same space group
};

// Nothing for symbols that do not close, or when spglib names no group.
std::optional<IdealSpaceGroup> idealSpaceGroupOf(const Analysis& analysis);

// The same for the polytype of RTW symbols `rtw`, given its classic symbol
// (classify's): nothing for symbols that do not close (or are not 1..99).
std::optional<IdealSpaceGroup> idealSpaceGroupOf(std::span<const int> rtw, std::string_view classicSymbol);

// The standard Hermann-Mauguin symbol of space group `number` (1..230) in
// spglib's database, in plain text: "P3_112", "P-3m1", "P6_3/mmc", "Ama2".
std::string standardSpaceGroupSymbol(int number);

// The number of the space group written as `text`: its number, 1..230, or a
// Hermann-Mauguin symbol of any setting in spglib's database, short or full,
// with or without spaces ("P3_112", "P 3_1 1 2", "P2_1/a"), screw axes also
// written as in the classic symbols ("P3(1)12") or as in a CIF ("P 31 1 2").
// 0 when it names none.
int spaceGroupNumberNamed(std::string_view text);

}  // namespace kerv
