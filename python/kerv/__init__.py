"""The package kerv: the compiled module kerv._kerv under the names that
callers use (kerv.analyse, kerv.enumerate, ...); see its docstring below.

`from kerv import *` takes every public name but enumerate, which would hide
the builtin; it stays kerv.enumerate.
"""

import builtins as _builtins

from . import _kerv
from ._kerv import *  # noqa: F401,F403  (the extension has no __all__: every public name)

__doc__ = _kerv.__doc__
__version__ = _kerv.__version__


def _public_names():
    return [name for name in dir(_kerv) if not name.startswith("_")]


# Shown as kerv.Analysis rather than kerv._kerv.Analysis, and pickled under
# the names that pickles made before the package was split still use.
for _name in _public_names():
    try:
        getattr(_kerv, _name).__module__ = __name__
    except (AttributeError, TypeError):
        pass

from . import _results
from ._results import Disorder, Group, Intergrowth, Member, TwinDomain, Twins  # noqa: F401


class Ranking(_kerv.Ranking):
    """What match() returns, the lines of `kerv match --json`: summary, the first
    line (a dict, its intergrowths Intergrowth), and groups, the best groups
    (Group, dicts as well), best first."""

    __slots__ = ()

    def to_frame(self):
        """A table of every member of the groups, one row each: rank, r1, rtw,
        space_group, ideal_space_group, ideal_space_group_number, ideal_agrees,
        class (pandas; ImportError without it)."""
        return _results.frame_of_groups(self.groups)


Ranking.__module__ = __name__


def match(*args, **kwargs):
    summary, groups = _kerv.match(*args, **kwargs)
    return Ranking(_results.summary_of(summary), _results.groups_of(groups))


match.__doc__ = _kerv.match.__doc__
match.__wrapped__ = _kerv.match

from ._structure import Structure  # noqa: F401,E402

Structure.__module__ = __name__


def structure(rtw, layer="dioctahedral", **keywords):
    cell, cif, occupancies = _kerv.structure(rtw, layer, _occupancies=True, **keywords)
    return Structure(cell, cif, occupancies)


structure.__doc__ = _kerv.structure.__doc__
structure.__wrapped__ = _kerv.structure

__all__ = sorted({name for name in _public_names() if not hasattr(_builtins, name)} |
                 {"Disorder", "Group", "Intergrowth", "Member", "Structure", "TwinDomain", "Twins"})
