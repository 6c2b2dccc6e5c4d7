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

__all__ = [name for name in _public_names() if not hasattr(_builtins, name)]
