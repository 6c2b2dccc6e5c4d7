"""The structure of a polytype as kerv.structure returns it: the pair
((lattice, positions, numbers), cif) that it has always been, with the
occupancies of the atoms and the species of each site, for pymatgen's
Structure and ASE's Atoms."""

import numpy as np


class Structure(tuple):
    """((lattice, positions, numbers), cif), which unpacks as before, and:

    occupancies     the occupancy of each atom, aligned with numbers
    species         one dict {element: occupancy} per site, the atoms at one
                    place (two elements that share a site) together
    site_positions  the fractional position of each site, aligned with species

    pymatgen.core.Structure(lattice, s.species, s.site_positions) and
    ase.Atoms(numbers=numbers, scaled_positions=positions, cell=lattice,
    pbc=True) with s.occupancies take it."""

    def __new__(cls, cell, cif, occupancies):
        self = super().__new__(cls, (cell, cif))
        self._occupancies = occupancies
        self._species, self._site_positions = _sites(cell[1], cell[2], occupancies)
        return self

    @property
    def occupancies(self):
        return self._occupancies

    @property
    def species(self):
        return self._species

    @property
    def site_positions(self):
        return self._site_positions

    @property
    def cell(self):
        return self[0]

    @property
    def cif(self):
        return self[1]

    def __reduce__(self):
        return (Structure, (self[0], self[1], self._occupancies))


# Positions closer than this (in fractions of the cell) are one site.
_SAME_PLACE = 1e-6


def _sites(positions, numbers, occupancies):
    species = []
    places = []
    for position, number, occupancy in zip(positions, numbers, occupancies):
        for site, place in enumerate(places):
            if np.all(np.abs(((place - position) + 0.5) % 1 - 0.5) < _SAME_PLACE):
                species[site][_ELEMENTS[int(number)]] = float(occupancy)
                break
        else:
            places.append(np.array(position))
            species.append({_ELEMENTS[int(number)]: float(occupancy)})
    return species, np.array(places).reshape(-1, 3)


_ELEMENTS = ["X", "H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na", "Mg", "Al", "Si", "P", "S", "Cl",
             "Ar", "K", "Ca", "Sc", "Ti", "V", "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se",
             "Br", "Kr", "Rb", "Sr", "Y", "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb",
             "Te", "I", "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er",
             "Tm", "Yb", "Lu", "Hf", "Ta", "W", "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",
             "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U", "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No",
             "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"]
