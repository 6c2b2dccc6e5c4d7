// The symmetry of an orientation sequence and its space-group symbol.
//
// A test that finds a symmetry element in a non-standard position says by
// how many 60° steps the polytype must be turned (0, -1 or -2) to bring the
// element into its standard position; it never turns anything itself.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kerv {

// A mirror plane perpendicular to the layers; the turn into its standard
// position, or nothing.
std::optional<int> findMirror(std::span<const int> orientations);

// A glide plane perpendicular to the layers with a translation of half the
// period, in one of the two families of plane directions ("a" planes share
// their directions with the mirror planes, "b" planes lie between them).
std::optional<int> findGlideA(std::span<const int> orientations);
std::optional<int> findGlideB(std::span<const int> orientations);

// A two-fold axis parallel to the layers, sought with the reflection
// constants of one family: the first and second constants need a turn of
// -1 and -2, the third none.
std::optional<int> findTwoFoldAxis(std::span<const int> orientations, int first, int second, int third);

// The monoclinic or triclinic symbol of a polytype with the given elements;
// without any, its inversion centre decides between C-1 and C1.
std::string_view monoclinicSymbol(std::span<const int> orientations, bool twoFoldAxis, bool glidePlane,
                                  bool mirrorPlane);

// A space-group symbol with the turn that brings the polytype into the
// position in which the symbol holds.
struct SymmetryVerdict {
    std::string_view spaceGroup;
    int turn = 0;
};

// Polytypes with zero net stacking displacement: hexagonal, trigonal,
// orthorhombic, else monoclinic or triclinic.
SymmetryVerdict orthogonalSymmetry(std::span<const int> orientations);

// Class a polytypes: a two-fold axis, a glide plane of the "a" family or a
// mirror plane.
SymmetryVerdict classASymmetry(std::span<const int> orientations);

// Class b polytypes: a two-fold axis of the odd family or a glide plane of
// the "b" family; no mirror plane is sought.
SymmetryVerdict classBSymmetry(std::span<const int> orientations);

}  // namespace kerv
