"""Type stubs of the package kerv: mica polytypes, their symmetry,
stacking symbols and periodic intensity distribution (PID)."""

import os
from typing import Any, Dict, Iterable, Iterator, List, Literal, NamedTuple, Optional, Sequence, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

# What `from kerv import *` takes: every public name but enumerate, which
# would hide the builtin (it stays kerv.enumerate).
__all__ = ["Analysis", "Chain", "Counts", "Disorder", "Group", "IdealSpaceGroup", "Intergrowth", "Member", "Pass",
           "Pattern", "Polytypes", "Quantification", "Ranking", "Reflections", "Rows", "Structure", "TwinDomain", "Twins",
           "analyse", "count", "match", "powder", "quantify", "read_pattern", "read_reflections", "report", "rows",
           "structure"]

class IdealSpaceGroup(NamedTuple):
    """The space group of the ideal structure of a polytype, found by spglib."""

    number: int
    symbol: str
    agrees: bool

class Pass:
    """One orientation in which a polytype is reported: the Z, OD and TS symbols
    of its layers and its PID rows."""

    @property
    def number(self) -> int: ...
    @property
    def orientations(self) -> Tuple[int, ...]: ...
    @property
    def od_symbols(self) -> Tuple[int, ...]: ...
    @property
    def ts_symbols(self) -> Tuple[Tuple[str, int, int], ...]: ...
    @property
    def stacking_offsets(self) -> Tuple[Tuple[int, int], ...]: ...
    @property
    def pid(self) -> Optional[npt.NDArray[np.float32]]:
        """A read-only array of shape (rows, N); None with analyse(..., pid=False)."""
    @property
    def row_labels(self) -> Tuple[str, ...]: ...
    @property
    def row_indices(self) -> Tuple[Tuple[int, int], ...]: ...

class Analysis:
    """The analysis of one polytype, as analyse() returns it."""

    @property
    def rtw(self) -> Tuple[int, ...]: ...
    @property
    def layers(self) -> int: ...
    @property
    def space_group(self) -> str:
        """The classic symbol as the report prints it; see ideal_space_group()."""
    @property
    def polytype_class(self) -> str:
        """'orthogonal', 'a' or 'b'."""
    @property
    def subfamily(self) -> str:
        """'A', 'B' or 'mixed'."""
    @property
    def setting(self) -> str: ...
    @property
    def series(self) -> int: ...
    @property
    def subclass(self) -> int: ...
    @property
    def k(self) -> int: ...
    @property
    def offset_denominator(self) -> int: ...
    @property
    def orientations(self) -> Tuple[int, ...]: ...
    @property
    def stacking_offsets(self) -> Tuple[Tuple[int, int], ...]: ...
    @property
    def passes(self) -> Tuple[Pass, ...]: ...
    def ideal_space_group(self) -> Optional[IdealSpaceGroup]: ...
    def to_dict(self) -> Dict[str, Any]:
        """The object of `kerv --json` for the polytype, less its polytype number and title."""
    def __eq__(self, other: object) -> bool:
        """Equal when made from the same symbols, both with or both without PID."""
    def __hash__(self) -> int: ...
    def __reduce__(self) -> Any: ...

def analyse(rtw: Sequence[int], *, pid: bool = True) -> Analysis:
    """Analyse the polytype of the RTW symbols (1 to 99 integers); ValueError
    when they do not close."""

_Layers = Union[SupportsIndex, Tuple[SupportsIndex, SupportsIndex], Iterable[SupportsIndex]]
"""N, a range (first, last) with both included, or an iterable of N such as range(1, 7)."""

class Polytypes(Iterator[Any]):
    """The iterator that enumerate() returns: RTW tuples, or dicts with details=True."""

    def __iter__(self) -> Polytypes: ...
    def __next__(self) -> Any: ...
    def close(self) -> None: ...

def enumerate(
    layers: _Layers,
    *,
    space_group: Optional[str] = None,
    ideal_space_group: Union[SupportsIndex, str, None] = None,
    polytype_class: Optional[str] = None,
    subfamily: Optional[str] = None,
    mdo: bool = False,
    merge_enantiomorphs: bool = False,
    details: bool = False,
) -> Polytypes:
    """Every distinct polytype of N layers, lazily, as canonical RTW tuples, or
    with details=True as the records of `kerv enumerate --json` (dicts)."""

class Counts(NamedTuple):
    """The numbers of polytypes of N layers."""

    non_congruent: int
    non_equivalent: int

@overload
def count(layers: SupportsIndex) -> Counts:
    """How many polytypes of N layers (1 to 99) there are, exactly."""

@overload
def count(layers: Union[Tuple[SupportsIndex, SupportsIndex], Iterable[SupportsIndex]]) -> Dict[int, Counts]:
    """The counts of each N of a range (first, last) or an iterable of N."""

class Member(Dict[str, Any]):
    """A polytype of a group (a dict of its JSON object as well)."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    @property
    def rtw(self) -> Tuple[int, ...]: ...
    @property
    def space_group(self) -> str: ...
    @property
    def ideal_space_group(self) -> str: ...
    @property
    def ideal_space_group_number(self) -> int: ...
    @property
    def ideal_agrees(self) -> bool: ...
    @property
    def polytype_class(self) -> str: ...

class TwinDomain(Dict[str, Any]):
    """A twin domain: its turns about c* and its fraction."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    @property
    def turns(self) -> Tuple[int, ...]: ...
    @property
    def degrees(self) -> Tuple[int, ...]: ...
    @property
    def fraction(self) -> float: ...

class Twins(Dict[str, Any]):
    """The twins fitted to a group."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    def __init__(self, record: Any = ...) -> None: ...
    @property
    def r1(self) -> float: ...
    @property
    def untwinned_r1(self) -> float: ...
    @property
    def significant(self) -> bool: ...
    @property
    def domains(self) -> Tuple[TwinDomain, ...]: ...
    def to_frame(self) -> Any:
        """A pandas.DataFrame of the domains; ImportError without pandas."""

class Disorder(Dict[str, Any]):
    """The stacking faults fitted to a group."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    @property
    def faults(self) -> int: ...
    @property
    def p(self) -> Optional[float]: ...
    @property
    def p_sigma(self) -> Optional[float]: ...
    @property
    def r1(self) -> Optional[float]: ...
    @property
    def ordered_r1(self) -> Optional[float]: ...
    @property
    def significant(self) -> bool: ...

class Group(Dict[str, Any]):
    """A group of the ranking (a dict of its JSON object as well)."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    def __init__(self, record: Any = ...) -> None: ...
    @property
    def rank(self) -> int: ...
    @property
    def r1(self) -> float: ...
    @property
    def members(self) -> Tuple[Member, ...]: ...
    @property
    def stagger(self) -> Optional[Tuple[float, float]]: ...
    @property
    def twins(self) -> Optional[Twins]: ...
    @property
    def disorder(self) -> Optional[Disorder]: ...
    @property
    def fit(self) -> Optional[Dict[str, Any]]: ...
    def to_frame(self) -> Any:
        """A pandas.DataFrame of the members, one row each; ImportError without pandas."""

class Intergrowth(Dict[str, Any]):
    """An intergrowth of two polytypes, in the summary's mixtures."""

    def to_dict(self) -> Dict[str, Any]:
        """A plain dict of the record, as json.loads gives it."""
    @property
    def first(self) -> Tuple[int, ...]: ...
    @property
    def second(self) -> Tuple[int, ...]: ...
    @property
    def fractions(self) -> Tuple[float, float]: ...
    @property
    def r1(self) -> float: ...
    @property
    def single_r1(self) -> float: ...

class Ranking(NamedTuple):
    """What match() returns: the lines of `kerv match --json`."""

    summary: Dict[str, Any]
    groups: List[Group]
    def to_frame(self) -> Any:
        """A pandas.DataFrame of every member of the groups; ImportError without pandas."""

_Path = Union[str, "os.PathLike[str]"]

def match(
    observations: Union[_Path, Sequence[Sequence[float]], npt.NDArray[np.floating[Any]]],
    layers: Optional[SupportsIndex] = None,
    top: SupportsIndex = 10,
    *,
    layer: str = "auto",
    radiation: str = "xray",
    stagger: str = "fit",
    relation: Optional[str] = None,
    tolerance: float = 0.1,
    envelope: bool = False,
    twins: bool = False,
    mixtures: SupportsIndex = 0,
    l_units: bool = False,
    candidates: Optional[Iterable[Sequence[SupportsIndex]]] = None,
    threads: Optional[SupportsIndex] = None,
    summary: Optional[bool] = None,
    format: Optional[str] = None,
    cell: Optional[Sequence[float]] = None,
    cell_from: Optional[_Path] = None,
    disorder: bool = False,
    faults: SupportsIndex = 120,
    thickness: Union[SupportsIndex, str] = 40,
) -> Ranking:
    """Every polytype of N layers (or the candidates given) ranked against
    intensities measured along reflection rows, (h, k, zeta, I[, sigma]) per
    reflection (l for zeta with l_units), with the structure factor of a real
    mica layer (layer "auto", "dioctahedral", "trioctahedral", "FILE.cif[:i]")
    or of point layers ("points"), twins, intergrowths and stacking faults
    (disorder, with faults 120 or 60 and the crystals' thickness) fitted on request:
    Ranking(summary, groups), the lines of `kerv match --json`. threads: the
    scoring threads, by default the CPUs the process may use. summary is
    deprecated and changes nothing. observations may also be the path of a
    reflection file, read as read_reflections() reads it (format, cell,
    cell_from; N from the cell or from layers)."""

class Reflections(NamedTuple):
    """What read_reflections() returns."""

    observations: npt.NDArray[np.float64]
    layers: int
    format: str
    cell: Optional[Tuple[float, float, float, float, float, float]]
    read: int
    rejected: int

def read_reflections(
    path: _Path,
    *,
    format: Optional[str] = None,
    cell: Optional[Sequence[float]] = None,
    cell_from: Optional[_Path] = None,
    layers: Optional[SupportsIndex] = None,
    layer: str = "auto",
    l_units: bool = False,
) -> Reflections:
    """The reflections of a file (SHELX HKLF 4, XDS_ASCII, a reflection CIF, a
    CSV table or kerv's own format) as `kerv match` reads them: (h, k, zeta,
    I[, sigma]) rows in the standard frame, placed through the cell given or
    the file's, with N from the cell, from the file or from layers."""

def report(records: Iterable[Tuple[Union[str, bytes], Sequence[int]]]) -> str:
    """The classic report of (title, rtw) records, as the kerv command writes it."""

_Cell = Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.int32]]

class Structure(Tuple[_Cell, str]):
    """((lattice, positions, numbers), cif), as structure() has always returned
    it, with the occupancies of the atoms and the species of each site."""

    def __new__(cls, cell: _Cell, cif: str, occupancies: npt.NDArray[np.float64]) -> Structure: ...
    @property
    def cell(self) -> _Cell: ...
    @property
    def cif(self) -> str: ...
    @property
    def occupancies(self) -> npt.NDArray[np.float64]:
        """The occupancy of each atom, aligned with numbers."""
    @property
    def species(self) -> List[Dict[str, float]]:
        """One dict {element: occupancy} per site, as pymatgen's Structure takes species."""
    @property
    def site_positions(self) -> npt.NDArray[np.float64]:
        """The fractional position of each site, aligned with species."""

def structure(
    rtw: Sequence[int],
    layer: str = "dioctahedral",
    *,
    stagger: Optional[Tuple[float, float]] = None,
    relation: str = "rotation",
    p1: bool = False,
    tolerance: float = 0.1,
) -> Structure:
    """The polytype of the RTW symbols built from a real layer ("dioctahedral",
    "trioctahedral", "FILE.cif[:i]"): ((lattice, positions, numbers), cif), the
    P1 cell as spglib takes it and the CIF of `kerv structure`, as a Structure
    with the occupancies and the species of each site besides."""

class Pattern(NamedTuple):
    """A measured powder pattern: 2theta (degrees) and counts, their standard
    uncertainties or None, and the wavelengths (alpha1, alpha2, ratio) the file
    states or None."""

    two_theta: npt.NDArray[np.float64]
    counts: npt.NDArray[np.float64]
    sigma: Optional[npt.NDArray[np.float64]]
    wavelengths: Optional[Tuple[float, float, float]]

def read_pattern(path: str) -> Pattern:
    """A measured powder pattern in any format `kerv powder --observed` reads."""

@overload
def powder(
    polytype: Optional[Union[str, Sequence[int]]] = None,
    layer: str = "dioctahedral",
    *,
    chain: Union[None, str, "Chain", Sequence[Union[str, "Chain"]]] = None,
    fractions: Optional[Sequence[float]] = None,
    thickness: Union[str, int] = "inf",
    components: Literal[False] = False,
    relation: str = "rotation",
    radiation: Union[str, float] = "Cu",
    two_theta: Tuple[float, float, float] = (5, 65, 0.02),
    fwhm: float = 0.1,
    eta: float = 0.0,
    caglioti: Optional[Tuple[float, float, float]] = None,
    march_dollase: float = 1.0,
    zero: float = 0.0,
    polarisation: str = "bragg-brentano",
    monochromator: float = 0.0,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """The X-ray powder pattern of an ordered polytype, or of stacking chains
    and their mixtures, as `kerv powder` computes it: (two_theta, counts)."""

@overload
def powder(
    polytype: None = None,
    layer: str = "dioctahedral",
    *,
    chain: Union[str, "Chain", Sequence[Union[str, "Chain"]]],
    fractions: Optional[Sequence[float]] = None,
    thickness: Union[str, int] = "inf",
    components: Literal[True],
    relation: str = "rotation",
    radiation: Union[str, float] = "Cu",
    two_theta: Tuple[float, float, float] = (5, 65, 0.02),
    fwhm: float = 0.1,
    eta: float = 0.0,
    caglioti: Optional[Tuple[float, float, float]] = None,
    march_dollase: float = 1.0,
    zero: float = 0.0,
    polarisation: str = "bragg-brentano",
    monochromator: float = 0.0,
) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """With components=True: (two_theta, counts, components), one line of
    components per chain."""

class Chain:
    """A stacking chain as `kerv rows --chain` takes it: "2M1", "rtw 0 0 2 4",
    "2M1 p=0.05", "1Md", "random 0:0.5 2:0.25 4:0.25" or a chain file."""

    def __init__(self, chain: str) -> None: ...
    @property
    def text(self) -> str: ...
    @property
    def states(self) -> int: ...
    @property
    def reichweite(self) -> int: ...

class Rows(NamedTuple):
    """What rows() returns: the points, the intensity per layer on each row, and
    each row's sharp reflections (zeta, weight)."""

    zeta: npt.NDArray[np.float64]
    intensity: npt.NDArray[np.float64]
    sharp: List[npt.NDArray[np.float64]]

def rows(
    chain: Union[Chain, str],
    rows: Sequence[Tuple[int, int]],
    zeta: Tuple[float, float, float] = (-5.0, 5.0, 0.005),
    *,
    layer: str = "dioctahedral",
    thickness: Union[int, str] = "inf",
    powder: bool = False,
    radiation: str = "xray",
    stagger: Optional[Tuple[float, float]] = None,
) -> Rows:
    """The intensity per layer along the rows (h, k) of a stack of real layers
    whose RTW symbols follow the chain, as `kerv rows` works it out."""

class Quantification:
    """What quantify() returns: the fit of `kerv quantify`."""
    fractions: Dict[str, Dict[str, Any]]
    parameters: Dict[str, Dict[str, Any]]
    names: List[str]
    correlation: npt.NDArray[np.float64]
    indistinct: List[Tuple[str, str, float]]
    shifts: List[Dict[str, Any]]
    r_wp: float
    r_exp: float
    chi_squared: float
    converged: bool
    weighting: str
    two_theta: npt.NDArray[np.float64]
    observed: npt.NDArray[np.float64]
    calculated: npt.NDArray[np.float64]
    background: npt.NDArray[np.float64]
    difference: npt.NDArray[np.float64]
    components: Dict[str, npt.NDArray[np.float64]]
    def to_frame(self) -> Any: ...

def quantify(
    observed: str,
    components: Union[str, Sequence[str]],
    layer: str = "dioctahedral",
    *,
    fit: Union[str, Sequence[str]] = "zero,width,march-dollase,p",
    background: int = 12,
    low_angle_rise: bool = True,
    two_theta: Optional[Tuple[float, float]] = None,
    exclude: Sequence[Tuple[float, float]] = (),
    radiation: Optional[Union[str, float]] = None,
    weights: str = "auto",
    reference: Sequence[str] = (),
    phase: Sequence[str] = (),
) -> Quantification:
    """The shares of polytypes in a measured powder pattern, as `kerv quantify` fits them."""
