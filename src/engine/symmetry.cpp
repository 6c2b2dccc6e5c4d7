#include "engine/symmetry.h"

#include <array>
#include <vector>

#include "engine/orientation.h"
#include "engine/sequence_tests.h"

namespace kerv {

namespace {

enum class Pairing { Mirror, Glide };

// Tries three reflection constants in turn: the image of layer i under the
// plane of constant c has the orientation c - o. A mirror maps the sequence
// onto itself; a glide maps the first half onto the second.
std::optional<int> planeTest(std::span<const int> orientations, const std::array<int, 3>& constants,
                             Pairing pairing) {
    const int layers = static_cast<int>(orientations.size());
    const int half = static_cast<int>(static_cast<float>(layers) * 0.5f);
    const int offset = pairing == Pairing::Mirror ? 0 : half;
    const int length = pairing == Pairing::Mirror ? layers : half;
    for (int stage = 0; stage < 3; ++stage) {
        // Layer i against the image of layer offset + i, up to the first that differs.
        const int constant = constants[static_cast<std::size_t>(stage)];
        int i = 0;
        while (i < length && orientations[static_cast<std::size_t>(i)] ==
                                 reduceOrientation(constant - orientations[static_cast<std::size_t>(offset + i)])) {
            ++i;
        }
        if (i == length) return stage < 2 ? -(stage + 1) : 0;
    }
    return std::nullopt;
}

// Every layer, the last one included (followed by layer 1), is turned by
// `steps` against the layer below it.
bool constantRotation(std::span<const int> orientations, int steps) {
    const std::size_t n = orientations.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (orientations[(i + 1) % n] != reduceOrientation(orientations[i] + steps)) return false;
    }
    return true;
}

// The sequence being examined, turned as the tests find their elements.
class Examination {
public:
    explicit Examination(std::span<const int> orientations) : current_(orientations.begin(), orientations.end()) {}

    // Applies the turn of a found element; whether it was found.
    bool found(std::optional<int> turn) {
        if (!turn) return false;
        if (*turn != 0) {
            current_ = turned(current_, *turn);
            turn_ += *turn;
        }
        return true;
    }
    std::span<const int> current() const { return current_; }
    SymmetryVerdict verdict(std::string_view spaceGroup) const { return {spaceGroup, turn_}; }

private:
    Orientations current_;
    int turn_ = 0;
};

}  // namespace

std::optional<int> findMirror(std::span<const int> orientations) {
    return planeTest(orientations, {8, 4, 6}, Pairing::Mirror);
}
std::optional<int> findGlideA(std::span<const int> orientations) {
    return planeTest(orientations, {8, 4, 6}, Pairing::Glide);
}
std::optional<int> findGlideB(std::span<const int> orientations) {
    return planeTest(orientations, {5, 7, 3}, Pairing::Glide);
}

std::optional<int> findTwoFoldAxis(std::span<const int> orientations, int first, int second, int third) {
    if (isReversible(orientations, first)) return -1;
    if (isReversible(orientations, second)) return -2;
    if (isReversible(orientations, third)) return 0;
    return std::nullopt;
}

std::string_view monoclinicSymbol(std::span<const int> orientations, bool twoFoldAxis, bool glidePlane,
                                  bool mirrorPlane) {
    if (twoFoldAxis && glidePlane) return "C2/c";
    if (twoFoldAxis && mirrorPlane) return "C2/m";
    if (twoFoldAxis) return "C2";
    if (glidePlane) return "Cc";
    if (mirrorPlane) return "Cm";
    return hasInversionCentre(orientations) ? "C-1" : "C1";
}

SymmetryVerdict orthogonalSymmetry(std::span<const int> orientations) {
    Examination e(orientations);
    const std::size_t layers = orientations.size();
    // Hexagonal: a six-fold screw axis.
    if (layers % 6 == 0) {
        if (constantRotation(e.current(), 1)) return e.verdict("P6(1)22");
        if (constantRotation(e.current(), 5)) return e.verdict("P6(5)22");
    }
    // Trigonal: a three-fold screw axis.
    if (layers % 3 == 0) {
        if (constantRotation(e.current(), 2)) return e.verdict("P3(1)12");
        if (constantRotation(e.current(), 4)) return e.verdict("P3(2)12");
    }
    // Orthorhombic with a mirror plane parallel to the layers.
    if (hasMirrorParallelToLayers(e.current()) && layers % 2 == 0) {
        if (e.found(findGlideB(e.current()))) {
            return e.verdict(e.found(findMirror(e.current())) ? "Ccmm" : "Cc2m");
        }
        e.found(findGlideA(e.current()));  // brings the polytype into the standard position
        return e.verdict("C2cm");
    }
    // Two-fold axes parallel to the layers, of the odd and the even family.
    const bool oddAxis = e.found(findTwoFoldAxis(e.current(), 5, 7, 3));
    const bool evenAxis = e.found(findTwoFoldAxis(e.current(), 8, 4, 6));
    if (oddAxis && evenAxis) return e.verdict("C222(1)");

    // Monoclinic and triclinic.
    bool glide = false;
    if (layers % 2 == 0) {
        const bool glideB = e.found(findGlideB(e.current()));
        const bool glideA = e.found(findGlideA(e.current()));
        glide = glideB || glideA;
    }
    const bool mirror = e.found(findMirror(e.current()));
    return e.verdict(monoclinicSymbol(e.current(), oddAxis || evenAxis, glide, mirror));
}

SymmetryVerdict classASymmetry(std::span<const int> orientations) {
    Examination e(orientations);
    const bool twoFold = isReversible(e.current(), 6);
    const bool evenLayers = orientations.size() % 2 == 0;
    const bool glide = evenLayers && e.found(findGlideA(e.current()));
    const bool mirror = (!evenLayers || !glide) && e.found(findMirror(e.current()));
    return e.verdict(monoclinicSymbol(e.current(), twoFold, glide, mirror));
}

SymmetryVerdict classBSymmetry(std::span<const int> orientations) {
    Examination e(orientations);
    const bool twoFold = e.found(findTwoFoldAxis(e.current(), 5, 7, 3));
    const bool glide = orientations.size() % 2 == 0 && e.found(findGlideB(e.current()));
    return e.verdict(monoclinicSymbol(e.current(), twoFold, glide, false));
}

}  // namespace kerv
