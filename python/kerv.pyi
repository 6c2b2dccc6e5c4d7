"""Type stubs of the compiled module kerv: mica polytypes, their symmetry,
stacking symbols and periodic intensity distribution (PID)."""

from typing import Any, Dict, Iterable, Iterator, List, Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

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
    def space_group(self) -> str: ...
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

def analyse(rtw: Sequence[int], *, pid: bool = True) -> Analysis:
    """Analyse the polytype of the RTW symbols (1 to 99 integers); ValueError
    when they do not close."""

class Polytypes(Iterator[Tuple[int, ...]]):
    """The iterator that enumerate() returns."""

    def __iter__(self) -> Polytypes: ...
    def __next__(self) -> Tuple[int, ...]: ...
    def close(self) -> None: ...

def enumerate(
    layers: Union[int, Iterable[int]],
    *,
    space_group: Optional[str] = None,
    polytype_class: Optional[str] = None,
    subfamily: Optional[str] = None,
    mdo: bool = False,
    merge_enantiomorphs: bool = False,
) -> Polytypes:
    """Every distinct polytype of N layers, lazily, as canonical RTW tuples."""

class Counts(NamedTuple):
    """The numbers of polytypes of N layers."""

    non_congruent: int
    non_equivalent: int

def count(layers: int) -> Counts:
    """How many polytypes of N layers (1 to 99) there are, exactly."""

@overload
def match(
    observations: Union[Sequence[Sequence[float]], npt.NDArray[np.floating]],
    layers: int,
    top: int = 10,
    *,
    layer: str = "auto",
    radiation: str = "xray",
    stagger: str = "fit",
    tolerance: float = 0.1,
    envelope: bool = False,
    twins: bool = False,
    mixtures: int = 0,
    summary: Literal[False] = False,
) -> List[Dict[str, Any]]:
    """Every polytype of N layers ranked against intensities measured along
    reflection rows, (h, k, zeta, I[, sigma]) per reflection, with the structure
    factor of a real mica layer (layer "auto", "dioctahedral", "trioctahedral",
    "FILE.cif[:i]") or of point layers ("points"): the best groups as the dicts
    of `kerv match --json`."""

@overload
def match(
    observations: Union[Sequence[Sequence[float]], npt.NDArray[np.floating]],
    layers: int,
    top: int = 10,
    *,
    layer: str = "auto",
    radiation: str = "xray",
    stagger: str = "fit",
    tolerance: float = 0.1,
    envelope: bool = False,
    twins: bool = False,
    mixtures: int = 0,
    summary: Literal[True],
) -> Tuple[Dict[str, Any], List[Dict[str, Any]]]:
    """As above, with the summary first: the first line of `kerv match --json`."""

def report(records: Iterable[Tuple[Union[str, bytes], Sequence[int]]]) -> str:
    """The classic report of (title, rtw) records, as the kerv command writes it."""

def structure(
    rtw: Sequence[int],
    layer: str = "dioctahedral",
    *,
    stagger: Optional[Tuple[float, float]] = None,
    p1: bool = False,
    tolerance: float = 0.1,
) -> Tuple[Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.int32]], str]:
    """The polytype of the RTW symbols built from a real layer ("dioctahedral",
    "trioctahedral", "FILE.cif[:i]"): ((lattice, positions, numbers), cif), the
    P1 cell as spglib takes it and the CIF of `kerv structure`."""
