"""The ranking's results as small typed classes: Group, Member, Twins,
TwinDomain, Disorder and Intergrowth. Each is a dict of the lines of `kerv match
--json` as well, so that code that reads them by key, compares them with
parsed JSON or pickles them goes on working, while attributes, to_dict() and
to_frame() serve new code."""

import copy


def _frame(rows, what):
    """A pandas.DataFrame of the rows; ImportError naming pandas without it."""
    try:
        import pandas
    except ImportError as error:
        raise ImportError(f"{what}.to_frame() needs pandas (pip install pandas, or python3-pandas)") from error
    return pandas.DataFrame(rows)


def _plain(value):
    """The value with every dict and list of it made a plain dict and list."""
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_plain(item) for item in value]
    return copy.copy(value)


class _Record(dict):
    """A record of the JSON Lines: a dict, with to_dict() for a plain copy."""

    __slots__ = ()

    def to_dict(self):
        """A plain dict (and plain lists) of the record, as json.loads gives it."""
        return _plain(self)

    def __repr__(self):
        return f"{type(self).__name__}({dict.__repr__(self)})"

    def __reduce__(self):
        return (type(self), (dict(self),))


class Member(_Record):
    """A polytype of a group: its RTW symbols and space groups."""

    __slots__ = ()

    @property
    def rtw(self):
        return tuple(self["rtw"])

    @property
    def space_group(self):
        return self["space_group"]

    @property
    def ideal_space_group(self):
        return self["ideal_space_group"]

    @property
    def ideal_space_group_number(self):
        return self["ideal_space_group_number"]

    @property
    def ideal_agrees(self):
        return self["ideal_agrees"]

    @property
    def polytype_class(self):
        return self["class"]


class TwinDomain(_Record):
    """A twin domain: its turns about c* (in steps of 60 degrees) and fraction."""

    __slots__ = ()

    @property
    def turns(self):
        return tuple(self["turns"])

    @property
    def degrees(self):
        return tuple(self["degrees"])

    @property
    def fraction(self):
        return self["fraction"]


class Twins(_Record):
    """The twins fitted to a group: R1 with and without them, and the domains."""

    __slots__ = ()

    def __init__(self, record=()):
        super().__init__(record)
        if "domains" in self:
            self["domains"] = [TwinDomain(d) for d in self["domains"]]

    @property
    def r1(self):
        return self["r1"]

    @property
    def untwinned_r1(self):
        return self["untwinned_r1"]

    @property
    def significant(self):
        return self["significant"]

    @property
    def domains(self):
        return tuple(self["domains"])

    def to_frame(self):
        """A table of the domains, one row each: turns, degrees, fraction."""
        return _frame([d.to_dict() for d in self["domains"]], "Twins")


class Disorder(_Record):
    """The stacking faults fitted to a group: the fault probability p, its
    standard uncertainty, and R1 with p and with the ordered crystal."""

    __slots__ = ()

    @property
    def faults(self):
        """120 (faults turn by 0 or +-120 degrees) or 60 (any multiple of 60)."""
        return self["faults"]

    @property
    def p(self):
        return self["p"]

    @property
    def p_sigma(self):
        return self["p_sigma"]

    @property
    def r1(self):
        return self["r1"]

    @property
    def ordered_r1(self):
        return self["ordered_r1"]

    @property
    def significant(self):
        return self["significant"]


class Group(_Record):
    """A group of the ranking: candidates that the observed rows cannot tell
    apart, their rank and R1, and with a real layer the stagger, the twins and
    the fit."""

    __slots__ = ()

    def __init__(self, record=()):
        super().__init__(record)
        self["members"] = [Member(m) for m in self.get("members", [])]
        if "twins" in self:
            self["twins"] = Twins(self["twins"])
        if "disorder" in self:
            self["disorder"] = Disorder(self["disorder"])

    @property
    def rank(self):
        return self["rank"]

    @property
    def r1(self):
        return self["r1"]

    @property
    def members(self):
        return tuple(self["members"])

    @property
    def stagger(self):
        """(x, y), with a real layer; None with point layers."""
        stagger = self.get("stagger")
        return None if stagger is None else tuple(stagger)

    @property
    def twins(self):
        """The Twins fitted with twins=True; None otherwise."""
        return self.get("twins")

    @property
    def disorder(self):
        """The Disorder fitted with disorder=True; None otherwise."""
        return self.get("disorder")

    @property
    def fit(self):
        """The fit observation by observation, for the best groups; None otherwise."""
        return self.get("fit")

    def to_frame(self):
        """A table of the members, one row each: rank, r1 and the member's keys."""
        return _frame([_member_row(self, m) for m in self["members"]], "Group")


class Intergrowth(_Record):
    """An intergrowth of two polytypes that fits better than either alone."""

    __slots__ = ()

    @property
    def first(self):
        return tuple(self["first"])

    @property
    def second(self):
        return tuple(self["second"])

    @property
    def fractions(self):
        return tuple(self["fractions"])

    @property
    def r1(self):
        return self["r1"]

    @property
    def single_r1(self):
        return self["single_r1"]


def _member_row(group, member):
    row = {"rank": group["rank"], "r1": group["r1"]}
    row.update(member.to_dict())
    return row


def groups_of(groups):
    return [Group(g) for g in groups]


def summary_of(summary):
    mixtures = summary.get("mixtures")
    if isinstance(mixtures, dict) and "pairs" in mixtures:
        mixtures["pairs"] = [Intergrowth(p) for p in mixtures["pairs"]]
    return summary


def frame_of_groups(groups):
    return _frame([_member_row(g, m) for g in groups for m in g["members"]], "Ranking")
