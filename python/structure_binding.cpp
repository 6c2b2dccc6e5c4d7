// kerv.structure: the structure of a polytype built from a real layer, as the
// cell that spglib, ASE and pymatgen take and as the CIF of `kerv structure`.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "files/layer_cif.h"
#include "kerv/analysis.h"
#include "kerv/ideal_structure.h"
#include "kerv/polytype_structure.h"
#include "report/structure_cif.h"

namespace kerv::python {

namespace {

const char* const structureDoc =
    "structure(rtw, layer='dioctahedral', *, stagger=None, relation='rotation', p1=False,\n"
    "          tolerance=0.1)\n"
    "\n"
    "The structure of the polytype of the RTW symbols built from a real mica layer\n"
    "('dioctahedral', 'trioctahedral' or 'FILE.cif[:i]'), as `kerv structure`\n"
    "builds it: ((lattice, positions, numbers), cif). The tuple is the cell of\n"
    "every atom in P1 (a, b = sqrt(3) a the C-centred cell of the layer net, c =\n"
    "the net displacement plus N layers) as spglib takes it: the cell vectors as\n"
    "rows (Angstrom), fractional positions and atomic numbers, numpy arrays; two\n"
    "elements that share a site are two atoms at one place. cif is the CIF text,\n"
    "in the standard setting of the space group found with `tolerance` (Angstrom),\n"
    "or in P1 with p1=True. stagger=(x, y) replaces the layer's own, as fractions\n"
    "of a and b in the layer's own frame. relation='reflection' reflects the layers\n"
    "at orientations other than 0 through the plane of a and c* before turning\n"
    "them, as `kerv structure --relation reflection` (a real 2M1's 2-fold axis).\n"
    "\n"
    ">>> (lattice, positions, numbers), cif = kerv.structure([2, 4])\n"
    ">>> lattice.shape, positions.shape == (len(numbers), 3)\n"
    "((3, 3), True)\n"
    ">>> '_space_group_IT_number 15' in cif\n"
    "True\n";

}  // namespace

void bindStructure(py::module_& module) {
    // The lambda's parameters must stay in the order of the py::arg list at the end, as pybind11
    // pairs them by position. All after `layer` can be given by keyword only.
    module.def(
        "structure",
        [](const std::vector<int>& rtw, const std::string& layerName, std::optional<std::pair<double, double>> stagger,
           const std::string& relation, bool p1, double tolerance, bool withOccupancies) {
            // Tested here because the call of stackLayers takes anything other than "reflection"
            // as a rotation.
            if (relation != "rotation" && relation != "reflection") {
                throw py::value_error("relation '" + relation + "': rotation or reflection");
            }
            // Written as a negated range so that NaN is refused too: each comparison with NaN is
            // false, which makes the whole condition true.
            if (!(tolerance > 0 && tolerance <= maxSymmetryTolerance)) {
                throw py::value_error("the tolerance of the symmetry search is a distance above 0 and up to 0.5 Å");
            }
            const LayerModel layer = realLayerNamed(layerName);
            PolytypeStructure st;
            // Stays empty when the symmetry search fails and P1 was asked for; structureCif then
            // gets a null pointer in its place.
            std::optional<SymmetricStructure> symmetry;
            std::string cif;
            {
                // Stacking, symmetry search and CIF text all run without the GIL, on C++ values
                // only. Their results are declared before the block because the arrays are filled
                // from them after it.
                py::gil_scoped_release release;
                try {
                    st = stackLayers(layer, rtw,
                                     stagger ? std::optional(InPlane{stagger->first, stagger->second}) : std::nullopt,
                                     relation == "reflection" ? LayerRelation::Reflection : LayerRelation::Rotation);
                } catch (const std::invalid_argument& e) {
                    // Held only while the Python error is made; unwinding drops it before
                    // `release` takes the GIL back for good.
                    py::gil_scoped_acquire acquire;
                    throw py::value_error(e.what());
                }
                try {
                    symmetry = symmetryOf(st, tolerance);
                } catch (const std::runtime_error& e) {
                    // A failed search is an error only when the CIF is to be in the space group
                    // found. With p1=True the call goes on, since the atoms in `st` are enough for
                    // a P1 cell.
                    if (!p1) {
                        py::gil_scoped_acquire acquire;
                        throw py::value_error(e.what());
                    }
                }
                // For rtw = [2, 4] this gives "RTW 2 4".
                std::string symbols = "RTW";
                for (const int r : rtw) symbols += " " + std::to_string(r);
                // Worked out from the symbols alone, without the layer or the stagger, so it may
                // differ from the group that symmetryOf finds in the atoms within the tolerance.
                const std::string classic = analyse(rtw, {.pid = false}).spaceGroup;
                // The structure and the symmetry are passed by pointer; both are locals of the
                // lambda and outlive the call.
                cif = structureCif({symbols, &st, symmetry ? &*symmetry : nullptr, p1, tolerance, classic,
                                    classicSpaceGroupNumber(classic)},
                                   KERV_VERSION);
            }
            // The length shared by positions, numbers and occupancies, so index i means the same
            // atom in all three.
            const auto count = static_cast<py::ssize_t>(st.atoms.size());
            py::array_t<double> lattice({py::ssize_t{3}, py::ssize_t{3}});
            py::array_t<double> positions({count, py::ssize_t{3}});
            py::array_t<int> numbers(count);
            auto l = lattice.mutable_unchecked<2>();
            for (py::ssize_t r = 0; r < 3; ++r) {
                // Row r is the r-th cell vector, the layout that spglib expects; the transpose
                // would be a different cell.
                for (py::ssize_t c = 0; c < 3; ++c) l(r, c) = st.cell[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            }
            // Filled on every call, though it is returned only when `_occupancies` is true.
            py::array_t<double> occupancies(count);
            auto p = positions.mutable_unchecked<2>();
            auto n = numbers.mutable_unchecked<1>();
            auto o = occupancies.mutable_unchecked<1>();
            for (py::ssize_t i = 0; i < count; ++i) {
                const CrystalAtom& atom = st.atoms[static_cast<std::size_t>(i)];
                for (py::ssize_t c = 0; c < 3; ++c) p(i, c) = atom.position[static_cast<std::size_t>(c)];
                n(i) = atomicNumber(atom.element);
                // The cell tuple has no place for this, so two elements that share a site appear
                // there as two full atoms; only the occupancies tell their shares.
                o(i) = atom.occupancy;
            }
            // The package's kerv.structure asks for the occupancies too, for
            // its Structure; the tuple alone is what this module returned
            // before.
            if (withOccupancies) return py::make_tuple(py::make_tuple(lattice, positions, numbers), cif, occupancies);
            // Callers unpack this as two items, so a further result must not be added to this
            // form.
            return py::make_tuple(py::make_tuple(lattice, positions, numbers), cif);
        },
        py::arg("rtw"), py::arg("layer") = "dioctahedral", py::kw_only(), py::arg("stagger") = py::none(),
        py::arg("relation") = "rotation", py::arg("p1") = false, py::arg("tolerance") = 0.1,
        py::arg("_occupancies") = false, structureDoc);
}

}  // namespace kerv::python
