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
                 {"Disorder", "Group", "Intergrowth", "Member", "Quantification", "Structure", "TwinDomain", "Twins",
                  "quantify"})


class Quantification:
    """What quantify() returns: the fit of `kerv quantify`.

    fractions and parameters map each name to a dict (value, uncertainty,
    fitted); names and correlation (a numpy array) are the correlation matrix
    over the quantities fitted; indistinct the pairs the pattern cannot tell
    apart (first, second, r); shifts the fractions with an assumption held at
    another value; r_wp, r_exp, chi_squared, weighting; the curves two_theta,
    observed, calculated, background, difference (numpy arrays) and components
    (each component's curve by its name)."""

    __slots__ = ("fractions", "parameters", "names", "correlation", "indistinct", "shifts", "r_wp", "r_exp",
                 "chi_squared", "converged", "weighting", "two_theta", "observed", "calculated", "background",
                 "difference", "components")

    def __init__(self, fit):
        for name in self.__slots__:
            setattr(self, name, fit[name])

    def __repr__(self):
        shares = ", ".join(f"{name} {v['value']:.4f} ± {v['uncertainty']:.4f}" for name, v in self.fractions.items())
        return f"Quantification({shares}; R_wp {self.r_wp:.4f})"

    def to_frame(self):
        """A table of the fractions and the parameters, one row each: kind
        ('fraction' or 'parameter'), name, value, uncertainty, fitted
        (pandas; ImportError without it)."""
        rows = [{"kind": "fraction", "name": name, **value} for name, value in self.fractions.items()]
        rows += [{"kind": "parameter", "name": name, **value} for name, value in self.parameters.items()]
        return _results._frame(rows, "Quantification")


def quantify(observed, components, layer="dioctahedral", *, fit="zero,width,march-dollase,p", background=12,
             low_angle_rise=True, two_theta=None, exclude=(), radiation=None, weights="auto", reference=(),
             phase=()):
    """The shares of polytypes in a measured powder pattern, as `kerv quantify`
    fits them: components as "2M1(p),1Md,1M,3T" (or a list of names), fit the
    list of what moves beside the fractions and the background (zero,
    displacement, width, cell, march-dollase, p), background the Chebyshev
    terms, two_theta (from, to), exclude a list of (from, to), radiation a
    tube or a wavelength (default the file's, else Cu), weights auto, sigma,
    counts or uniform, reference measured patterns of pure phases and phase
    CIFs of other phases (their scales among the parameters, "FILE scale").
    Returns a Quantification; the fit's warnings (components
    that cannot be told apart) as Python warnings; ValueError for what cannot
    be fitted."""
    import warnings as _warnings

    if not isinstance(components, str):
        components = ",".join(components)
    if not isinstance(fit, str):
        fit = ",".join(fit)
    result = _kerv._quantify(str(observed), components, layer, fit, background, low_angle_rise,
                             None if two_theta is None else tuple(two_theta), [tuple(r) for r in exclude], radiation,
                             weights, [str(path) for path in reference], [str(path) for path in phase])
    for warning in result.pop("warnings"):
        _warnings.warn(warning, stacklevel=2)
    return Quantification(result)


Quantification.__module__ = __name__
