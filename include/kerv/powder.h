// The powder pattern of sharp reflections: Debye rings on a scale of 2θ, as
// a diffractometer records them.
//
// A reflection of |G| = s = 1/d (Å⁻¹) and multiplicity m, of intensity w =
// |F|² / V² (F the structure factor of a cell of volume V, electrons and Å;
// the same whatever the cell chosen), gives a ring whose intensity,
// integrated over 2θ in degrees, is
//
//     K · P(2θ) · T(α) · m w / (4π s² ds/d2θ),   ds/d2θ = cos θ / λ · π/180,
//
// the Lorentz factor of a discrete reflection in a powder (it goes as
// λ³ / (sin²θ cos θ)), P the polarisation and
// T the March–Dollase factor of preferred orientation along c*, α the angle
// between G and c*. Each line of the radiation gives its own ring, at
// sin θ = λ s / 2, with its share of the intensity. The ring is spread by a
// pseudo-Voigt profile and moved by the zero shift and the displacement of
// the sample; each point of the pattern is the mean of the profile over the
// interval it stands for (half way to each neighbour), so that the
// intensity is kept whatever the width and the step.
//
//     kerv::PowderConditions conditions;                       // Cu Kα1 + Kα2, Bragg–Brentano
//     conditions.profile = kerv::PowderProfile::constant(0.1);  // FWHM 0.1° 2θ
//     const std::vector<double> counts = kerv::powderPattern(source, conditions, angles);
//
// The source is sharp reflections; the diffuse intensity along the rows of
// a disordered stacking is spread by the same profile in chain_powder.h.
// Nothing here reads or writes anything.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kerv {

// One line of the radiation: its wavelength (Å) and its weight.
struct SpectralLine {
    double wavelength = 0;
    double weight = 1;
};

// The lines of the radiation; their weights are taken relative to their sum.
struct PowderRadiation {
    std::vector<SpectralLine> lines;
    std::string name;  // "Cu", or empty for a wavelength given as a number

    static PowderRadiation single(double wavelength);
};

// The Kα1 + Kα2 doublet of the anode named `anode` ("Cu", "Co", "Mo", "Fe",
// "Cr", "Ag"; case ignored): the wavelengths of International Tables for
// Crystallography Vol. C, Table 4.2.2.1, Kα2 with half the weight of Kα1.
// None for another name.
std::optional<PowderRadiation> tubeRadiation(std::string_view anode);

// The names tubeRadiation takes, for messages: "Cu, Co, Mo, Fe, Cr, Ag".
std::string tubeNames();

// The polarisation of the diffracted beam. Bragg–Brentano and Debye–Scherrer
// with an unpolarised beam have (1 + cos²2θ) / 2; a monochromator (of the
// diffracted beam, or of the incident beam in the plane of diffraction) at
// 2θ_M makes it (1 + cos²2θ_M cos²2θ) / (1 + cos²2θ_M). None is 1.
struct Polarisation {
    bool applied = true;
    double monochromatorTwoTheta = 0;  // degrees; 0 for none

    double operator()(double twoTheta) const;  // degrees
};

// The pseudo-Voigt profile: its full width at half maximum H (degrees of 2θ)
// is Caglioti's H² = U tan²θ + V tan θ + W, or a constant, and η the share
// of the Lorentzian (0 Gaussian, 1 Lorentzian).
struct PowderProfile {
    double u = 0, v = 0, w = 0;  // degrees²
    double eta = 0;
    std::optional<double> constantWidth;  // degrees, instead of Caglioti's

    static PowderProfile caglioti(double u, double v, double w, double eta);
    static PowderProfile constant(double width, double eta = 0);
    // H at the Bragg angle 2θ (degrees); 0 where Caglioti's sum is not positive.
    double width(double twoTheta) const;
};

// What the powder and the diffractometer do to the rings.
struct PowderConditions {
    PowderRadiation radiation = *tubeRadiation("Cu");
    Polarisation polarisation;
    PowderProfile profile = PowderProfile::constant(0.1);
    // March–Dollase: T(α) = (r² cos²α + sin²α / r)^(−3/2), 1 for none; r < 1
    // for platelets lying flat (their c* along the diffraction vector of the
    // 00l reflections in Bragg–Brentano).
    double marchDollase = 1;
    double zeroShift = 0;  // degrees: added to every 2θ
    // The displacement of the sample from the goniometer's axis in
    // Bragg–Brentano (mm, positive below it: away from the tube and the
    // detector, which moves the rings to lower angles), on a
    // goniometer of `radius` (mm): 2θ moves by −2 s cos θ / R (radians).
    double displacement = 0;
    double radius = 217.5;
    double scale = 1;  // K
};

// A sharp reflection of a powder: the ring of all its equivalents.
struct PowderStick {
    double inverseD = 0;      // s = |G| = 1/d, Å⁻¹
    double multiplicity = 1;  // the reflections of the ring
    double intensity = 0;     // |F|² / V², electrons² Å⁻⁶
    double cosToStacking = 1; // cos α, α the angle between G and c*
};

// What makes the pattern: the sharp reflections of a stacking. The diffuse
// intensity along a row of a disordered stacking is a continuum of such
// rings, one at each ζ of the row (at s(ζ) = √(g² + (ζ/d)²), at cos α =
// ζ/(d s)): its intensity per layer I_hk(ζ), on the C-centred cell of the
// net of area A, is a density along ζ of sticks of intensity I_hk(ζ)/(d A)²,
// with the multiplicity of its orbit of rows.
struct PowderSource {
    std::vector<PowderStick> sticks;
};

// The March–Dollase factor of a reflection at cos α to c*.
double marchDollaseFactor(double ratio, double cosToStacking);

// The Lorentz factor of a discrete reflection at s for a wavelength λ: the
// ring's integral over 2θ (degrees) per unit of m w, 1 / (4π s² ds/d2θ).
double lorentzFactor(double inverseD, double wavelength);

// Where the ring of s for the wavelength λ stands: its Bragg angle and its
// angle as measured (zero shift and displacement added), degrees; none
// beyond 2θ = 180°.
struct RingPlace {
    double bragg = 0;
    double measured = 0;
};
std::optional<RingPlace> ringPlace(double inverseD, double wavelength, const PowderConditions& conditions);

// The intensity at every angle of `twoTheta` (degrees, strictly increasing,
// at least two). Throws std::invalid_argument, in words, for angles that are
// too few, not finite or not increasing, a radiation without lines or with
// a wavelength or weight that is not positive, a profile without width, or
// a March–Dollase ratio that is not positive.
std::vector<double> powderPattern(const PowderSource& source, const PowderConditions& conditions,
                                  std::span<const double> twoTheta);

// The integrated intensity of a stick over 2θ, all lines of the radiation
// together: the area of its rings in powderPattern (of those that lie below
// 180°), the intensity listed beside a reflection.
double stickIntensity(const PowderStick& stick, const PowderConditions& conditions);

}  // namespace kerv
