"""A user's script, checked by mypy --strict against the package's stubs (and
run, so that it stays true)."""

from typing import List, Tuple

import kerv
from kerv import *  # noqa: F403  (enumerate stays the builtin)

analysis = kerv.analyse([2, 4])
group: str = analysis.space_group
rows: List[Tuple[str, int]] = [(label, i) for i, label in enumerate(analysis.passes[0].row_labels)]
first: Tuple[int, ...] = next(kerv.enumerate(3))
many: int = count(4).non_congruent
