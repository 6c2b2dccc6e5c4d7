"""A user's script, checked by mypy --strict against the package's stubs (and
run, so that it stays true)."""

import sys
from typing import Any, Dict, List, Tuple

import kerv
from kerv import *  # noqa: F403  (enumerate stays the builtin)

analysis = kerv.analyse([2, 4])
group: str = analysis.space_group
labelled: List[Tuple[str, int]] = [(label, i) for i, label in enumerate(analysis.passes[0].row_labels)]
first: Tuple[int, ...] = next(kerv.enumerate(3))
many: int = count(4).non_congruent

reflections = kerv.read_reflections(sys.argv[1], cell=(5.3, 9.18, 20.0, 90, 95.07, 90))
ranking = kerv.match(reflections.observations, reflections.layers, 1)
best: Dict[str, Any] = ranking.groups[0]
r1: float = ranking.groups[0].r1
rtw: Tuple[int, ...] = ranking.groups[0].members[0].rtw
