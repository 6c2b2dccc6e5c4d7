"""The Python module kerv against the kerv command: the standard polytypes,
the counts, the listing with filters, the ranking, the report, the errors, the stubs and
the examples in the docstrings.

CTest runs it with PYTHONPATH at the built module (python_module), or with
the wheel installed in a venv (python_wheel, which sets KERV_MODULE_DIR), and
KERV_BINARY, KERV_SOURCE_DIR naming the command and the source folder.
"""

import ast
import doctest
import itertools
import json
import operator
import os
import pathlib
import pickle
import re
import shutil
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import kerv

SOURCE_DIR = pathlib.Path(os.environ.get("KERV_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BINARY = os.environ.get("KERV_BINARY", str(SOURCE_DIR / "build" / "kerv"))

# title, RTW, classic space group, class, subfamily, first PID row of the first pass
STANDARD = [
    ("1M", [0], "C2/m", "a", "A", [1.0]),
    ("2M1", [2, 4], "C2/c", "a", "A", [1.0000001, 1.7320504]),
    ("2M2", [1, 5], "C2/c", "b", "B", [2.0, 8.742278e-08]),
    ("2Or", [3, 3], "Ccmm", "orthogonal", "B", [2.0, 8.742278e-08]),
    ("3T", [2, 2, 2], "P3(1)12", "orthogonal", "A", [1.7320509, 1.7320508, 1.7320505]),
    ("6H", [1, 1, 1, 1, 1, 1], "P6(1)22", "orthogonal", "B", [3.5762787e-07, 3.0, 3.0000002]),
]

# Beside the standard ones: three passes of twelve rows, a classic symbol
# that the ideal structure contradicts, symbols that do not close, and a title
# longer than the report shows.
EXTRA = [
    ("class b, three passes", [0, 2, 4]),
    ("C2cm, Pm ideally", [0, 1, 3, -1, 0, 3]),
    ("does not close", [1, 2]),
    ("a title of more than seventy-two characters, of which the report shows the first 72", [3, 3]),
]


def example_records():
    """The records of examples/KERV.IN as (title, rtw)."""
    lines = (SOURCE_DIR / "examples" / "KERV.IN").read_text().splitlines()
    records = [(lines[i], [int(s) for s in lines[i + 2].split()]) for i in range(0, len(lines), 3)]
    assert [len(rtw) for _, rtw in records] == [int(lines[i + 1]) for i in range(0, len(lines), 3)]
    return records


def input_text(records):
    return "".join(f"{title}\n{len(rtw)}\n{' '.join(map(str, rtw))}\n" for title, rtw in records)


def command(args, input_text=None, epoch=None):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    stdin = None if input_text is None else input_text.encode()
    return subprocess.run([BINARY, *args], input=stdin, capture_output=True, env=env)


@pytest.mark.parametrize("title, rtw, space_group, polytype_class, subfamily, first_row", STANDARD,
                         ids=[case[0] for case in STANDARD])
def test_standard_polytypes(title, rtw, space_group, polytype_class, subfamily, first_row):
    a = kerv.analyse(rtw)
    assert (a.space_group, a.polytype_class, a.subfamily) == (space_group, polytype_class, subfamily)
    assert a.passes[0].pid.shape == (3, len(rtw))
    np.testing.assert_array_equal(a.passes[0].pid[0, :len(first_row)], np.array(first_row, dtype=np.float32))


def test_analysis_equals_the_json_lines_of_the_command(tmp_path):
    records = example_records() + EXTRA
    (tmp_path / "in").write_text(input_text(records))
    done = command([str(tmp_path / "in"), str(tmp_path / "out"), "--json", str(tmp_path / "json")])
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in (tmp_path / "json").read_text().splitlines()]
    assert len(lines) == len(records)
    for (title, rtw), line in zip(records, lines):
        if not line["closes"]:
            with pytest.raises(ValueError):
                kerv.analyse(rtw)
            continue
        a = kerv.analyse(rtw)
        assert a.rtw == tuple(rtw)
        assert (a.space_group, a.polytype_class, a.subfamily, a.setting) == (
            line["space_group"], line["class"], line["subfamily"], line["setting"]), title
        assert (a.series, a.subclass, a.k) == (line["series"], line["subclass"], line["K"]), title
        ideal = line["ideal_structure"]
        assert a.ideal_space_group() == (ideal["space_group_number"], ideal["space_group"], ideal["agrees"]), title
        assert a.to_dict() == {k: v for k, v in line.items() if k not in ("polytype", "title")}, title
        assert len(a.passes) == len(line["passes"]), title
        for p, expected in zip(a.passes, line["passes"]):
            assert (list(p.orientations), list(p.od_symbols)) == (expected["z"], expected["od"]), title
            assert [list(ts) for ts in p.ts_symbols] == expected["ts"], title
            assert [[ts[1], ts[2]] for ts in expected["ts"]] == [list(o) for o in p.stacking_offsets], title
            assert list(p.row_labels) == [row["label"] for row in expected["pid"]], title
            assert list(p.row_indices) == [(row["h"], row["k"]) for row in expected["pid"]], title
            rows = np.array([row["values"] for row in expected["pid"]], dtype=np.float32)
            np.testing.assert_array_equal(p.pid, rows, err_msg=title)
    three_passes = kerv.analyse([0, 2, 4])
    assert [p.pid.shape for p in three_passes.passes] == [(12, 3)] * 3
    assert three_passes.orientations == three_passes.passes[0].orientations


def test_analysis_pickles_and_compares_by_value():
    for a in [kerv.analyse([0, 2, 4]), kerv.analyse([0, 1, 3, -1, 0, 3], pid=False)]:
        copy = pickle.loads(pickle.dumps(a))
        assert copy is not a and copy == a and hash(copy) == hash(a)
        assert copy.to_dict() == a.to_dict()
        assert (copy.passes[0].pid is None) == (a.passes[0].pid is None)
    assert kerv.analyse([2, 4]) != kerv.analyse([2, 4], pid=False)
    assert kerv.analyse([2, 4]) != kerv.analyse([4, 2])  # the same polytype, other symbols
    assert kerv.analyse([2, 4]) != (2, 4)
    assert len({kerv.analyse([2, 4]), kerv.analyse([2, 4])}) == 1


# An analysis of 2 4 without PID as pickle protocol 2 has always written it.
ANALYSIS_PICKLED = b"\x80\x02ckerv\nAnalysis\nq\x00)\x81q\x01K\x02K\x04\x86q\x02\x89\x86q\x03b."


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_what_the_module_returns_pickles_or_refuses_at_every_protocol(protocol):
    analysis = kerv.analyse([0, 2, 4])
    rows = [(h, k, (l + shift) / 2, 3 if l % 2 else 1) for h, k, shift in [(0, 2, 2 / 3), (-1, 1, 0)]
            for l in range(-2, 3)]
    for value in [analysis, kerv.analyse([2, 4], pid=False), analysis.ideal_space_group(), kerv.count(4),
                  kerv.count((1, 2)), kerv.match(rows, 2, layer="points")]:
        copy = pickle.loads(pickle.dumps(value, protocol))
        assert copy == value and type(copy) is type(value)
    for view in [analysis.passes[0], kerv.enumerate(3)]:
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(view, protocol)
    assert pickle.loads(ANALYSIS_PICKLED) == kerv.analyse([2, 4], pid=False)
    if protocol == 2:
        assert pickle.dumps(kerv.analyse([2, 4], pid=False), protocol) == ANALYSIS_PICKLED


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no os.fork here")
def test_a_listing_begun_before_a_fork_raises_in_the_child_and_goes_on_in_the_parent():
    polytypes = kerv.enumerate(7)
    first = next(polytypes)
    read, write = os.pipe()
    child = os.fork()
    if child == 0:  # tells the parent what it met, and never returns into pytest
        try:
            try:
                outcome = f"listed {len(list(polytypes))}"
            except RuntimeError as e:
                outcome = str(e)
            del polytypes  # nothing of the lister may be waited for here either
            os.write(write, outcome.encode())
        finally:
            os._exit(0)
    os.close(write)
    deadline = time.monotonic() + 30
    while os.waitpid(child, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            pytest.fail("the child waits for ever")
        time.sleep(0.01)
    with os.fdopen(read, "rb") as pipe:
        assert pipe.read().decode() == (
            "this listing of kerv.enumerate() was begun in another process, before os.fork(); "
            "call kerv.enumerate() again in this one")
    assert [first, *polytypes] == list(kerv.enumerate(7))


# Two polytypes whose classic symbol the ideal structure contradicts, in
# every view of the module: the analysis, the listing and the ranking.
@pytest.mark.parametrize("rtw, classic, number, symbol", [
    ((0, 1, 3, 5, 0, 3), "C2cm", 6, "Pm"),
    ((0, 2, 0, 2, 0, 2), "C2", 151, "P3_112"),
])
def test_a_classic_symbol_that_the_ideal_structure_contradicts_in_every_view(rtw, classic, number, symbol):
    a = kerv.analyse(rtw)
    assert (a.space_group, a.ideal_space_group()) == (classic, (number, symbol, False))
    assert f"{classic} (ideal structure {symbol}, No. {number})" in repr(a)
    assert a.to_dict()["ideal_structure"] == {"space_group_number": number, "space_group": symbol, "agrees": False}
    fields = {"space_group": classic, "ideal_space_group": symbol, "ideal_space_group_number": number,
              "ideal_agrees": False}
    listed = [p for p in kerv.enumerate(6, ideal_space_group=number, details=True) if tuple(p["rtw"]) == rtw]
    assert len(listed) == 1 and fields.items() <= listed[0].items()
    # The (0 2) row at l = 0 and 2, and (1 1) at l = 0: on the lattice of both.
    ranking = kerv.match([(0, 2, 0, 1), (0, 2, 1 / 3, 2), (1, 1, 0, 1)], 6, layer="points", candidates=[rtw])
    assert fields.items() <= ranking.groups[0]["members"][0].items()


def test_pid_outlives_its_analysis_and_cannot_be_written():
    pid = kerv.analyse([2, 4]).passes[0].pid
    kerv.analyse([1] * 96)  # reuses freed memory, if the array did not keep its values alive
    np.testing.assert_array_equal(pid[0], np.array([1.0000001, 1.7320504], dtype=np.float32))
    with pytest.raises(ValueError):
        pid[0, 0] = 0.0
    assert kerv.analyse([2, 4], pid=False).passes[0].pid is None


@pytest.mark.parametrize("layers, non_congruent, non_equivalent", [
    (1, 1, 1),
    (2, 3, 3),
    (3, 9, 6),
    (4, 37, 26),
    (5, 147, 83),
    (6, 717, 402),
    (30, 614094221603210239059, 307047110883891894106),
])
def test_count(layers, non_congruent, non_equivalent):
    assert kerv.count(layers) == (non_congruent, non_equivalent)
    assert kerv.count(layers).non_congruent == non_congruent


# Integers of any kind, and the layers as N, a range, (first, last) or an
# iterable, each with what enumerate lists and what count gives.
@pytest.mark.parametrize("layers, listed, counts", [
    (np.int64(2), [2], kerv.count(2)),
    (np.uint8(3), [3], kerv.count(3)),
    (True, [1], kerv.count(1)),
    (range(1, 4), [1, 2, 3], {1: kerv.count(1), 2: kerv.count(2), 3: kerv.count(3)}),
    ((2, 4), [2, 3, 4], {2: kerv.count(2), 3: kerv.count(3), 4: kerv.count(4)}),
    ((np.int32(3), 3), [3], {3: kerv.count(3)}),
    ([4, 2], [4, 2], {4: kerv.count(4), 2: kerv.count(2)}),
    (np.array([2, 1]), [2, 1], {2: kerv.count(2), 1: kerv.count(1)}),
], ids=["numpy int64", "numpy uint8", "bool", "range", "(first, last)", "(N, N)", "list", "numpy array"])
def test_integer_like_layers_and_ranges(layers, listed, counts):
    assert [len(rtw) for rtw in kerv.enumerate(layers)] == [
        n for n in listed for _ in range(kerv.count(n).non_congruent)]
    assert kerv.count(layers) == counts
    assert kerv.analyse(np.array([2, 4], dtype=np.int16)).rtw == (2, 4)
    assert kerv.analyse([operator.index(np.int64(2)), np.int8(4)]).rtw == (2, 4)


@pytest.mark.parametrize("layers, error, message", [
    (2.0, TypeError, "layers is an integer N, a range, a tuple (first, last) or an iterable of N, not 2.0"),
    ("3", TypeError, "layers is an integer N, a range, a tuple (first, last) or an iterable of N, not '3'"),
    ([2.5], TypeError, "layers is an integer N, not 2.5"),
    ((4, 2), ValueError, "layers (4, 2): the range runs backwards; (first, last) needs first <= last"),
    ((0, 2), ValueError, "first 0: a polytype has 1 to 99 layers"),
    (np.int64(100), ValueError, "layers 100: a polytype has 1 to 99 layers"),
    (10**30, ValueError, "layers 1000000000000000000000000000000: a polytype has 1 to 99 layers"),
], ids=["float", "str", "float in a list", "backwards", "first 0", "numpy 100", "huge"])
def test_layers_refused(layers, error, message):
    for call in (kerv.enumerate, kerv.count):
        with pytest.raises(error) as raised:
            call(layers)
        assert str(raised.value) == message


# The filters as the command's options and as keywords; with details the
# records are the command's JSON Lines.
@pytest.mark.parametrize("options, keywords", [
    (["--space-group", "C2/c", "--subfamily", "mixed", "--merge-enantiomorphs", "1-7"],
     {"layers": range(1, 8), "space_group": "C2/c", "subfamily": "mixed", "merge_enantiomorphs": True}),
    (["--ideal-space-group", "Pm", "1-6"], {"layers": (1, 6), "ideal_space_group": np.int64(6)}),
    (["--ideal-space-group", "151", "--class", "orthogonal", "1-7"],
     {"layers": (1, 7), "ideal_space_group": "P3_112", "polytype_class": "orthogonal"}),
], ids=["classic filters", "ideal space group", "ideal symbol"])
def test_enumerate_with_filters_equals_the_command(options, keywords):
    done = command(["enumerate", "--json", *options])
    assert done.returncode == 0, done.stderr
    records = [json.loads(line) for line in done.stdout.decode().splitlines()]
    assert len(records) > 1
    assert list(kerv.enumerate(**keywords)) == [tuple(r["rtw"]) for r in records]
    assert list(kerv.enumerate(**keywords, details=True)) == records


def test_enumerate_refuses_an_unknown_ideal_space_group():
    for value, error in [(231, ValueError), ("P3(7)12", ValueError), (6.0, TypeError)]:
        with pytest.raises(error, match="ideal_space_group"):
            kerv.enumerate(3, ideal_space_group=value)


def test_enumerate_stops_when_closed_or_dropped():
    polytypes = kerv.enumerate(12)  # 15,132,041 polytypes, far more than the queue holds
    assert [next(polytypes) for _ in range(3)] == [
        (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5),
        (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4),
        (0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3),
    ]
    polytypes.close()
    assert list(polytypes) == []
    dropped = kerv.enumerate(12, subfamily="mixed")
    next(dropped)
    del dropped


# 2M1 in the frame of the ranking: |G|^2 is 1 and 3 in turn along (0 2) and
# (1 1), whose reflections are shifted by 2/3 of l, and along (-1 1).
TWO_M1 = [(h, k, (l + shift) / 2, 3.0 if l % 2 else 1.0)
          for h, k, shift in [(0, 2, 2 / 3), (1, 1, 2 / 3), (-1, 1, 0)] for l in range(-2, 3)]


def test_match_ranks_the_polytype_of_synthetic_intensities_first():
    expected = [{"rank": 1, "r1": 0.0, "members": [
        {"rtw": [2, 4], "space_group": "C2/c", "ideal_space_group": "C2/c", "ideal_space_group_number": 15,
         "ideal_agrees": True, "class": "a"}]}]
    assert kerv.match(TWO_M1, 2, 1, layer="points").groups == expected
    # With sigma and a family row, which is skipped, from a numpy array.
    table = np.array([(*row, 0.1 * row[3]) for row in TWO_M1] + [(0, 6, 0.5, 100.0, 1.0)])
    ranking = kerv.match(table, np.int64(2), np.int32(1), layer="points")
    assert ranking.groups == expected
    assert ranking.summary["observations"] == {"used": 15, "on_family_rows": 1, "on_no_lattice": 0}
    with pytest.warns(DeprecationWarning):
        assert kerv.match(TWO_M1, 2, layer="points", summary=True) == kerv.match(TWO_M1, 2, layer="points")
    for layers, top in [(np.array([2]), 1), (2.0, 1), (2, "1")]:
        with pytest.raises(TypeError):
            kerv.match(TWO_M1, layers, top, layer="points")


def observed_rows(path):
    """The reflections of an OBSERVED file as (h, k, zeta, I[, sigma]) tuples."""
    return [tuple(map(float, line.split())) for line in path.read_text().splitlines()
            if line.strip() and not line.startswith(("#", "N"))]


MICA_1M = str(SOURCE_DIR / "tests" / "files" / "mica_1m.cif")


# The command's options and the same as keywords: point layers, the default
# (both kinds of real layer), the envelope, every keyword of the model, a
# layer read from a CIF, positions in l and candidates of a file.
@pytest.mark.parametrize("observed, options, keywords", [
    ("observed-4layer.txt", ["--layer", "points", "--top", "5"], {"layer": "points", "top": 5}),
    ("observed-4layer.txt", ["--layer", "points", "--l-units"], {"layer": "points", "l_units": True}),
    ("observed-4layer.txt", ["--layer", "points", "--candidates"], {"layer": "points", "candidates": True}),
    ("observed-muscovite-4layer.txt", ["--candidates"], {"candidates": True}),
    ("observed-muscovite-4layer.txt", [], {}),
    ("observed-muscovite-4layer.txt", ["--envelope"], {"envelope": True}),
    ("observed-muscovite-4layer.txt",
     ["--layer", "dioctahedral", "--stagger", "own", "--relation", "reflection", "--tolerance", "0.2"],
     {"layer": "dioctahedral", "stagger": "own", "relation": "reflection", "tolerance": 0.2}),
    ("observed-muscovite-4layer.txt", ["--layer", MICA_1M + ":1", "--radiation", "electron", "--top", "3"],
     {"layer": MICA_1M + ":1", "radiation": "electron", "top": 3}),
], ids=["points", "l units", "points of candidates", "candidates", "default layer", "envelope", "own stagger",
        "CIF"])
def test_match_equals_the_json_lines_of_the_command(observed, options, keywords, tmp_path):
    path = SOURCE_DIR / "examples" / observed
    rows = observed_rows(path)
    assert len(rows) in (66, 192)
    if keywords.get("l_units"):
        rows = [(h, k, zeta * 4, *rest) for h, k, zeta, *rest in rows]
        path = tmp_path / "in-l"
        path.write_text("N 4\n" + "".join(f"{h:.0f} {k:.0f} {' '.join(map(repr, rest))}\n" for h, k, *rest in rows))
    if "candidates" in keywords:
        # The polytypes of 4 layers but the first two, one of 2 and one that does not close.
        records = [(f"{i}", list(rtw)) for i, rtw in enumerate(kerv.enumerate(4))][2:] + [("2", [2, 4]), ("no", [1] * 4)]
        (tmp_path / "candidates").write_text(input_text(records))
        options = [*options, str(tmp_path / "candidates")]
        keywords = {**keywords, "candidates": (rtw for _, rtw in records)}
    done = command(["match", "--json", *options, str(path)])
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    if "candidates" in keywords:
        assert lines[0]["candidates"] == 35
        assert lines[0]["candidate_file"] == {"name": str(tmp_path / "candidates"), "not_of_these_layers": 1,
                                              "not_closing": 1}
        lines[0]["candidate_file"]["name"] = "<candidates>"
    assert kerv.match(rows, 4, **keywords) == (lines[0], lines[1:])
    if keywords.get("layer") != "points":
        assert "model" in lines[0] and all("stagger" in group for group in lines[1:])


# The fault probability of the best groups, as `kerv match --disorder`
# fits it, typed like the twins; and the keywords' errors in its words.
def test_match_fits_the_faults_of_the_best_groups():
    path = SOURCE_DIR / "examples" / "observed-muscovite-4layer.txt"
    ranking = kerv.match(observed_rows(path), 4, 2, disorder=True, faults=60, thickness="inf")
    assert ranking.summary["disorder"] == {"groups_fitted": 2, "thickness": "inf"}
    disorder = ranking.groups[0].disorder
    assert isinstance(disorder, kerv.Disorder) and disorder.faults == 60
    assert disorder.p < 0.005 and not disorder.significant and abs(disorder.r1 - disorder.ordered_r1) < 0.005
    assert kerv.match(observed_rows(path), 4, 1).groups[0].disorder is None
    for keywords, message in [({"faults": 90}, "faults 90: 120"), ({"thickness": "thick"}, "thickness thick: "),
                              ({"layer": "points"}, "disorder fits the structure factor of a real layer")]:
        with pytest.raises(ValueError, match=message):
            kerv.match(observed_rows(path), 4, 1, disorder=True, **keywords)
    with pytest.raises(ValueError, match="envelope fits the rows of a real layer"):
        kerv.match(observed_rows(path), 4, 1, layer="points", envelope=True)


# The ranking's results as objects that are the command's dicts as well.
def test_the_results_are_typed_and_still_the_dicts_of_the_json_lines(monkeypatch):
    path = SOURCE_DIR / "examples" / "observed-twinned-2M1.txt"
    ranking = kerv.match(observed_rows(path), 2, 2, twins=True, mixtures=3)
    best = ranking.groups[0]
    assert isinstance(best, kerv.Group) and isinstance(best, dict)
    assert (best.rank, best.r1, best.stagger) == (best["rank"], best["r1"], tuple(best["stagger"]))
    member = best.members[0]
    assert isinstance(member, kerv.Member)
    assert (member.rtw, member.space_group, member.polytype_class, member.ideal_space_group_number) == \
        ((2, 4), "C2/c", "a", 15)
    twins = best.twins
    assert isinstance(twins, kerv.Twins) and twins.significant and twins.r1 < twins.untwinned_r1
    assert abs(sum(d.fraction for d in twins.domains) - 1) < 1e-3 and twins.domains[2].degrees == (120,)
    pair = ranking.summary["mixtures"]["pairs"][0]
    assert isinstance(pair, kerv.Intergrowth) and pair.first == (2, 4) and len(pair.fractions) == 2
    assert kerv.match(TWO_M1, 2, layer="points").groups[0].stagger is None
    assert kerv.match(TWO_M1, 2, layer="points").groups[0].twins is None
    # Plain again, as json.loads gives it; pickled as they are.
    plain = best.to_dict()
    assert type(plain) is dict and type(plain["members"][0]) is dict and type(plain["twins"]["domains"][0]) is dict
    assert plain == best and json.loads(json.dumps(best)) == plain
    again = pickle.loads(pickle.dumps(ranking))
    assert again == ranking and type(again) is kerv.Ranking and type(again.groups[0].twins) is kerv.Twins
    # Tables with pandas; without it, an ImportError that names it.
    try:
        import pandas  # noqa: F401
    except ImportError:
        pass
    else:
        table = ranking.to_frame()
        assert list(table["rtw"]) == [m["rtw"] for g in ranking.groups for m in g["members"]]
        assert list(best.to_frame()["rank"]) == [1] * len(best.members)
        assert list(twins.to_frame()["fraction"]) == [d.fraction for d in twins.domains]
    monkeypatch.setitem(sys.modules, "pandas", None)
    for owner, what in (ranking, "Ranking"), (best, "Group"), (twins, "Twins"):
        with pytest.raises(ImportError, match=f"^{what}.to_frame\\(\\) needs pandas"):
            owner.to_frame()


# The structure for pymatgen and ASE: the sites that two elements share
# (Si and Al of the tetrahedra) are one site with both species.
def test_structure_gives_species_with_occupancies():
    built = kerv.structure([2, 4])
    (lattice, positions, numbers), cif = built
    assert built.cell[0] is lattice and built.cif == cif
    assert built.occupancies.shape == numbers.shape
    assert sum(len(site) for site in built.species) == len(numbers)
    assert len(built.species) == len(built.site_positions) < len(numbers)
    shared = [site for site in built.species if len(site) > 1]
    assert shared and all(set(site) == {"Si", "Al"} and abs(sum(site.values()) - 1) < 1e-6 for site in shared)
    again = pickle.loads(pickle.dumps(built))
    assert again.species == built.species and np.array_equal(again.occupancies, built.occupancies)


def test_structure_builds_a_pymatgen_structure():
    pymatgen_core = pytest.importorskip("pymatgen.core")
    built = kerv.structure([2, 4])
    made = pymatgen_core.Structure(built.cell[0], built.species, built.site_positions)
    assert len(made) == len(built.species) and not made.is_ordered


def test_structure_builds_ase_atoms():
    ase = pytest.importorskip("ase")
    (lattice, positions, numbers), _ = built = kerv.structure([2, 4])
    atoms = ase.Atoms(numbers=numbers, scaled_positions=positions, cell=lattice, pbc=True)
    atoms.info["occupancy"] = built.occupancies
    assert len(atoms) == len(numbers)


# Reflection files from Python, read as the command reads OBSERVED: the same
# 54 reflections of 2M1 in four formats (tests/files/README.md).
FILES = SOURCE_DIR / "tests" / "files"
TWOMONE_CELL = (5.3, 9.18, 20.0, 90, 95.07, 90)


@pytest.mark.parametrize("name, options, keywords, cell", [
    ("twomone.hkl", ["--cell", *map(str, TWOMONE_CELL)], {"cell": TWOMONE_CELL}, TWOMONE_CELL),
    ("twomone.hkl", ["--cell-from", str(FILES / "twomone.cif"), "--layers", "2"],
     {"cell_from": FILES / "twomone.cif", "layers": 2}, TWOMONE_CELL),
    ("twomone.csv", ["--format", "csv", "--cell", *map(str, TWOMONE_CELL), "--layer", "points"],
     {"format": "csv", "cell": np.array(TWOMONE_CELL), "layer": "points"}, TWOMONE_CELL),
    ("twomone.cif", [], {}, TWOMONE_CELL),
    ("twomone.txt", ["--layer", "trioctahedral"], {"layer": "trioctahedral"}, None),
], ids=["hklf4 with a cell", "hklf4 with the cell of a CIF", "csv", "cif", "kerv's own"])
def test_reflection_files_read_and_ranked_as_the_command_does(name, options, keywords, cell):
    done = command(["match", "--json", "--top", "3", *options, str(FILES / name)])
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    if lines[0].get("reflections", {}).get("cell_source") == "--cell":
        lines[0]["reflections"]["cell_source"] = "cell"  # the keyword for the option
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # A path as os.PathLike here, as str below.
        assert kerv.match(FILES / name, top=3, **keywords) == (lines[0], lines[1:])
        read = kerv.read_reflections(str(FILES / name), **keywords)
    assert (read.layers, read.read, read.rejected, read.observations.shape) == (2, 54, 0, (54, 5))
    assert read.format == {".hkl": "hklf4", ".csv": "csv", ".cif": "cif", ".txt": "kerv"}[pathlib.Path(name).suffix]
    assert read.cell == (None if cell is None else tuple(map(float, cell)))
    # The table read ranks as the file does; its fit knows no crystal's cell.
    ranked = kerv.match(read.observations, read.layers, 3, **{k: v for k, v in keywords.items() if k == "layer"})
    without_fit = [[{k: v for k, v in group.items() if k != "fit"} for group in groups]
                   for groups in (ranked.groups, lines[1:])]
    assert without_fit[0] == without_fit[1]


@pytest.mark.parametrize("name, keywords, error, message", [
    ("twomone.hkl", {}, ValueError, r"twomone.hkl \(SHELX HKLF 4\) is indexed on the crystal's cell, which it does "
     r"not give: give cell=\(a, b, c, alpha, beta, gamma\) or cell_from='FILE.cif'$"),
    ("no such file.hkl", {"cell": TWOMONE_CELL}, FileNotFoundError, "No such file or directory"),
    ("", {}, IsADirectoryError, "Is a directory"),
    ("twomone.txt", {"cell": TWOMONE_CELL}, ValueError, r"twomone.txt: a cell \(cell, cell_from\) places the "
     "reflections of a file indexed on the crystal's cell; a file in kerv's own format is in the standard frame"),
    ("twomone.txt", {"layers": 3}, ValueError, r"^layers 3, but .*twomone.txt:3 gives N 2$"),
    ("twomone.csv", {"cell": TWOMONE_CELL, "layers": 3}, ValueError,
     "^layers 3, but the cell spans 2 layers: c sin β = 19.92 Å, 1.99 layers of 10.00 Å$"),
    ("twomone.csv", {"cell": (5.3, 9.18, 25.0, 90, 95.07, 90)}, ValueError,
     "^the cell's c sin β = 24.90 Å, 2.49 layers of 10.00 Å, not a whole number; is it the crystal's cell\\? "
     "give layers=N to rank it as N layers all the same$"),
    ("twomone.csv", {"cell": (5.3, 5.3, 20.0, 90, 95.07, 90)}, ValueError, "^cell: the cell's a and b do not span"),
    ("twomone.csv", {"cell": TWOMONE_CELL, "cell_from": FILES / "twomone.cif"}, ValueError,
     "^cell and cell_from both give the cell; give one of them$"),
    ("twomone.csv", {"cell_from": FILES / "README.md"}, ValueError, r"^cell_from: .*README.md:\d+"),
    ("twomone.csv", {"cell": TWOMONE_CELL, "layer": "no.cif"}, ValueError, "^layer: no.cif: cannot be read"),
    ("README.md", {"format": "hklf4", "cell": TWOMONE_CELL}, ValueError, r"README.md:1: malformed integer"),
    ("twomone.csv", {"format": "shelx"}, ValueError, '^format "shelx": hklf4, xds, cif, csv or kerv$'),
    ("twomone.csv", {"layers": 0}, ValueError, "^layers 0: a polytype has 1 to 99 layers$"),
    ("twomone.csv", {"cell": TWOMONE_CELL[:5]}, TypeError, "^cell is six numbers"),
    ("twomone.csv", {"cell": "5.3 9.18 20 90 95.07 90"}, TypeError, "^cell is six numbers"),
    ("twomone.csv", {"cell_from": 3}, TypeError, "^cell_from is a path"),
])
def test_read_reflections_errors(name, keywords, error, message):
    with pytest.raises(error, match=message):
        kerv.read_reflections(FILES / name, **keywords)


def test_read_reflections_warns_and_match_refuses_a_cell_for_a_table():
    with pytest.warns(UserWarning, match="^the cell's c sin β = 24.90 Å, 2.49 layers of 10.00 Å, not a whole "
                                         "number; ranked as 2 layers, as layers gives$"):
        assert kerv.read_reflections(FILES / "twomone.csv", cell=(5.3, 9.18, 25.0, 90, 95.07, 90), layers=2).layers == 2
    with pytest.raises(TypeError, match="layers, the period N, is needed with a table"):
        kerv.match(TWO_M1, layer="points")
    for keywords in {"cell": TWOMONE_CELL}, {"cell_from": "twomone.cif"}, {"format": "csv"}:
        with pytest.raises(ValueError, match="the table of observations is in the standard frame already"):
            kerv.match(TWO_M1, 2, layer="points", **keywords)
    with pytest.raises(TypeError, match="^path is a path"):
        kerv.read_reflections(3)


# The fit of the best groups, observation by observation: one record per
# observation, with the same keys each (a table as pandas.DataFrame takes it),
# and the scale times nothing but the candidate's |F|^2 behind I_calc.
def test_match_gives_the_fit_of_the_best_groups_per_observation():
    rows = observed_rows(SOURCE_DIR / "examples" / "observed-muscovite-4layer.txt")
    summary, groups = kerv.match(rows, 4, 4, layer="dioctahedral")
    assert [("fit" in group) for group in groups] == [True, True, True, False]
    records = groups[0]["fit"]["observations"]
    assert len(records) == summary["observations"]["used"] == len(rows)
    assert all(list(r) == ["h", "k", "zeta", "i_obs", "sigma", "i_calc", "scale"] for r in records)
    assert sorted((r["h"], r["k"], r["zeta"], r["i_obs"], r["sigma"]) for r in records) == sorted(rows)
    misfit = sum(abs(r["i_obs"] - r["i_calc"]) for r in records) / sum(r["i_obs"] for r in records)
    assert misfit == pytest.approx(groups[0]["r1"], abs=1e-5)
    scales = {(row["h"], row["k"]): row["scale"] for row in groups[0]["fit"]["rows"]}
    assert all(r["scale"] == scales[r["h"], r["k"]] for r in records)


def test_match_warns_as_the_command_does():
    rows = [(0, 2, 0.0, 1.0)]  # one reflection on one row: any scale fits it
    done = command(["match", "--json", "--layers", "2", "-"], "".join(" ".join(map(str, r)) + "\n" for r in rows))
    assert done.returncode == 0, done.stderr
    expected = [line.removeprefix("kerv: warning: ") for line in done.stderr.decode().splitlines()]
    assert len(expected) == 2
    with pytest.warns(UserWarning) as warned:
        groups = kerv.match(rows, 2).groups
    assert [str(w.message) for w in warned] == expected
    assert groups == [json.loads(line) for line in done.stdout.decode().splitlines()[1:]]


def test_match_scores_a_candidate_on_what_it_does_not_place():
    # Whole l and l + 1/3 on one row: no polytype has both, and the one
    # layer leaves one of them with nothing there.
    with pytest.warns(UserWarning, match="the best group leaves 1 of 2 observations, 50.0% of the observed "
                                         "intensity, unexplained"):
        ranking = kerv.match([(0, 2, 0.0, 1.0), (0, 2, 1 / 3, 1.0)], 1, layer="points")
    assert ranking.groups[0]["r1"] == 0.5
    assert ranking.groups[0]["unexplained"] == {"observations": 1, "of": 2, "intensity_share": 0.5}


@pytest.mark.parametrize("observations, layers, top, message", [
    ([], 2, 10, "the table of observations has no reflections"),
    ([(1, 3, 0.5, 1.0), (0, 6, 1.0, 2.0)], 2, 10,
     "the table of observations: no usable observation: all 2 lie on family rows (k divisible by 3), "
     "which are alike for every polytype"),
    ([(0, 2, 0.08, 1.0)], 2, 10,
     "the table of observations: no usable observation: 1 on no polytype's lattice "
     "(zeta N farther than 0.15 from every multiple of 1/3); is N right?"),
    ([(0, 2, 0.0, 0.0)], 2, 10,
     "the table of observations: the intensities used add up to 0; R1 needs a positive sum"),
    ([(0, 2, 0.0, 1.0, 1.0, 1.0)], 2, 10,
     "observations of shape (1, 6): a reflection is h k zeta I [sigma], a row of 4 or 5 values"),
    ([0, 2, 0.0, 1.0], 2, 10,
     "observations of shape (4,): a reflection is h k zeta I [sigma], a row of 4 or 5 values"),
    ([(0, 2, 0.0, 1.0), (0, 2, 0.5, 1.0, 0.1)], 2, 10,
     "observations: not a table of numbers; a reflection is h k zeta I [sigma]"),
    ([(0, 2, 0.0, 1.0), (1, 2, 0.5, 1.0)], 2, 10,
     "observation 2: h + k is odd in (1 2); the rows (h k) of the C-centred cell have h + k even"),
    ([(0.5, 2, 0.0, 1.0)], 2, 10, "observation 1: h is 0.5 where an integer index was expected"),
    ([(0, 2, float("nan"), 1.0)], 2, 10, "observation 1: zeta is nan, not a finite number"),
    ([(0, 2, 0.0, 1.0, 0.0)], 2, 10, "observation 1: sigma 0 is not positive"),
    (TWO_M1, 100, 10, "layers 100: a polytype has 1 to 99 layers"),
    (TWO_M1, 15, 10, "the polytypes of 15 layers are 2612278879, too many to rank them all (up to 14 layers); "
                     "give the candidates"),
    (TWO_M1, 2, 0, "top 0: the number of groups is 1 to 1000000"),
], ids=["none", "family rows", "off every lattice", "no intensity", "six columns", "one row flat",
        "ragged", "h + k odd", "h not whole", "nan", "sigma 0", "N 100", "N 15", "top 0"])
def test_match_errors(observations, layers, top, message):
    with pytest.raises(ValueError) as error:
        kerv.match(observations, layers, top, layer="points")
    assert str(error.value) == message


# The keywords of the model, and observations that a real layer cannot use.
@pytest.mark.parametrize("observations, keywords, message", [
    (TWO_M1, {"layer": "dioctahedal"}, 'layer: dioctahedal: cannot be read (No such file or directory)'),
    (TWO_M1, {"layer": ""}, 'layer "": auto, trioctahedral, dioctahedral, points or FILE.cif[:i]'),
    (TWO_M1, {"layer": MICA_1M + ":2"}, None),
    (TWO_M1, {"layer": str(SOURCE_DIR / "examples" / "KERV.IN")}, None),
    (TWO_M1, {"radiation": "neutron"}, 'radiation "neutron": xray or electron'),
    (TWO_M1, {"stagger": "ideal"}, 'stagger "ideal": fit or own'),
    (TWO_M1, {"relation": "mirror"}, 'relation "mirror": rotation, reflection or fit'),
    (TWO_M1, {"relation": "rotation", "layer": "points"},
     "relation says how a real layer reaches its orientations; layer 'points' has none"),
    (TWO_M1, {"tolerance": 0.0}, "tolerance 0: a distance in zeta N between 0 and 0.5"),
    (TWO_M1, {"tolerance": 0.5}, "tolerance 0.5: a distance in zeta N between 0 and 0.5"),
    (TWO_M1, {"tolerance": float("nan")}, "tolerance nan: a distance in zeta N between 0 and 0.5"),
    ([], {}, "the table of observations has no reflections"),
    ([(3, 3, 0.5, 1.0), (0, 6, 1.0, 2.0)], {},
     "the table of observations: no usable observation: 2 on family rows (h and k both divisible by 3), "
     "0 off the lattice of any net displacement"),
    ([(0, 2, 0.0, 0.0), (0, 2, 1.0, 0.0)], {"layer": "trioctahedral"},
     "the table of observations: the intensities used add up to 0; R1 needs a positive sum"),
], ids=["unknown layer", "empty layer", "CIF of one layer", "not a CIF", "radiation", "stagger", "relation",
        "relation of points", "tolerance 0",
        "tolerance 0.5", "tolerance nan", "none", "family rows", "no intensity"])
def test_match_errors_of_the_layer(observations, keywords, message):
    if message is None:  # a CIF's: the command's message after "--"
        done = command(["match", "--layer", keywords["layer"], "--layers", "2", "-"], "0 2 0 1\n")
        assert done.returncode == 2
        message = done.stderr.decode().strip().removeprefix("kerv: --").splitlines()[0]
        assert keywords["layer"].split(":")[0] in message
    with pytest.raises(ValueError) as error:
        kerv.match(observations, 2, **keywords)
    assert str(error.value) == message


def test_report_equals_the_command(monkeypatch):
    records = example_records() + EXTRA
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    done = command(["-", "-"], input_text(records), epoch="1700000000")
    assert done.returncode == 0, done.stderr
    assert b"20231114 \r\n" in done.stdout
    assert kerv.report(records).encode() == done.stdout


def test_report_refuses_a_bad_source_date_epoch_as_the_command_does(monkeypatch):
    done = command(["-", "-"], "", epoch="17e8")
    assert done.returncode == 2
    message = done.stderr.decode().strip().removeprefix("kerv: ")
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "17e8")
    with pytest.raises(ValueError) as error:
        kerv.report([("2M1", [2, 4])])
    assert str(error.value) == message == 'SOURCE_DATE_EPOCH="17e8" cannot be used: it is not a decimal count of seconds'


def test_structure_feeds_spglib_and_its_cif_is_the_commands():
    spglib = pytest.importorskip("spglib")
    (lattice, positions, numbers), cif = kerv.structure([2, 4], "trioctahedral")
    assert lattice.shape == (3, 3) and positions.shape == (len(numbers), 3)
    assert len(numbers) == 2 * len(kerv.structure([0], "trioctahedral")[0][2])
    assert set(numbers) == {1, 8, 12, 13, 14, 19}  # Al and Si share their sites
    assert spglib.get_symmetry_dataset((lattice, positions, numbers), symprec=0.1)["number"] == 15
    assert "_space_group_IT_number 15\n" in cif
    ran = command(["structure", "--layer", "trioctahedral", "2", "4"])
    assert ran.returncode == 0 and ran.stdout.decode() == cif
    _, in_p1 = kerv.structure([2, 4], "trioctahedral", stagger=(0.3, 0.05), p1=True)
    ran = command(["structure", "--layer", "trioctahedral", "--stagger", "0.3", "0.05", "--p1", "2", "4"])
    assert ran.stdout.decode() == in_p1 and "_space_group_IT_number 1\n" in in_p1
    _, reflected = kerv.structure([2, 4], relation="reflection", tolerance=0.001)
    ran = command(["structure", "--relation", "reflection", "--tolerance", "0.001", "2", "4"])
    assert ran.stdout.decode() == reflected and "_space_group_IT_number 15\n" in reflected


@pytest.mark.parametrize("call, message", [
    (lambda: kerv.structure([1, 2]),
     "the RTW symbols do not obey the closure property: 1 2 add up to 3, not a multiple of 6"),
    (lambda: kerv.structure([0], "auto"), "layer 'auto': dioctahedral, trioctahedral or FILE.cif[:i]"),
    (lambda: kerv.structure([0], tolerance=0), "the tolerance of the symmetry search is a distance above 0 and up to 0.5 Å"),
    (lambda: kerv.structure([0], relation="fit"), "relation 'fit': rotation or reflection"),
], ids=["not closing", "layer", "tolerance", "relation"])
def test_structure_errors(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message


# A layer CIF with a cell that is none is refused, not a crash; a CIF as the
# mineral databases write it is read, with the notes of the command as
# warnings.
def test_layer_cifs_odd_and_of_the_databases(tmp_path):
    odd = tmp_path / "odd.cif"
    odd.write_text("data_x\n_cell_length_a 5.3\n_cell_length_b 9.2\n_cell_length_c 10.2\n_cell_angle_beta ?\n"
                   "loop_\n_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nK1 0 0 0\n")
    message = f"{odd}: the cell's _cell_angle_beta is unknown ('?')"
    with pytest.raises(ValueError, match=re.escape(message)):
        kerv.structure([2, 4], str(odd))
    with pytest.raises(ValueError, match=re.escape(message)):
        kerv.match(TWO_M1, 2, layer=str(odd))
    database = str(SOURCE_DIR / "tests" / "files" / "muscovite_2m1_site_labels.cif")
    with pytest.warns(UserWarning, match="no _atom_site_type_symbol: elements taken from the labels"):
        kerv.structure([2, 4], database)


@pytest.mark.parametrize("call, message", [
    (lambda: kerv.analyse([1, 2]),
     "the RTW symbols do not obey the closure property: 1 2 add up to 3, not a multiple of 6"),
    (lambda: kerv.analyse([]), "a polytype has 1 to 99 layers, not 0"),
    (lambda: kerv.count(100), "layers 100: a polytype has 1 to 99 layers"),
    (lambda: kerv.enumerate(range(0, 3)), "layers 0: a polytype has 1 to 99 layers"),
    (lambda: kerv.enumerate(itertools.repeat(3)),
     "layers: more than 99 values of N; each N from 1 to 99 once is the most"),
    (lambda: kerv.enumerate(3, polytype_class="c"),
     "unknown class 'c' for polytype_class; the classes are orthogonal, a, b"),
    (lambda: kerv.report([("2M1\n2M2", [2, 4])]), "record 1: the title is not one line"),
    (lambda: kerv.report([("2M1", [2, 4]), ("empty", [])]), "record 2: a polytype has 1 to 99 layers, not 0"),
], ids=["not closing", "no symbols", "count of 100", "enumerate 0", "endless layers", "class", "title",
        "report of none"])
def test_errors(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message


def test_enumerate_hears_ctrl_c_while_it_reads_the_layers():
    # Each value of N takes a while to make in C code, where Python does not
    # look for signals: only the reading of the layers can end it early.
    started = time.monotonic()
    assert operator.countOf(range(10**7), 3) == 1
    one = time.monotonic() - started
    slow = itertools.starmap(operator.countOf, itertools.repeat((range(10**7), 3), 40))
    interrupter = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        kerv.enumerate(slow)
    interrupter.wait()
    assert time.monotonic() - started < 0.3 + 10 * one  # not the 40 values


# What a process ranks and lists, with the RuntimeWarnings of its threads, as JSON: the
# rows of observed-4layer.txt taken as 8 layers (a few batches of polytypes).
THREADED_WORK = """
import json, pathlib, sys, warnings
import kerv
rows = [tuple(map(float, line.split())) for line in pathlib.Path(sys.argv[1]).read_text().splitlines()
        if line.strip() and not line.startswith(("#", "N"))]
with warnings.catch_warnings(record=True) as told:
    warnings.simplefilter("always")
    ranked = [kerv.match(rows, 8, 5, layer="points", **keywords) for keywords in ({}, {"threads": 1}, {"threads": 7})]
    listed = list(kerv.enumerate(8, merge_enantiomorphs=True))
print(json.dumps({"ranked": ranked, "listed": listed,
                  "told": [(w.category.__name__, str(w.message)) for w in told
                           if issubclass(w.category, RuntimeWarning)]}))
"""


def test_match_and_enumerate_are_the_same_on_any_threads_they_get():
    observed = str(SOURCE_DIR / "examples" / "observed-4layer.txt")
    env = {**os.environ, "PYTHONPATH": str(pathlib.Path(kerv.__file__).parents[1])}
    free = json.loads(subprocess.run([sys.executable, "-c", THREADED_WORK, observed], env=env,
                                     capture_output=True, check=True).stdout)
    assert free["ranked"][0] == free["ranked"][1] == free["ranked"][2]
    assert free["told"] == []
    for threads in 0, 1025:
        with pytest.raises(ValueError) as error:
            kerv.match(TWO_M1, 2, layer="points", threads=threads)
        assert str(error.value) == f"threads {threads}: the number of scoring threads is a whole number from 1 to 1024"
    with pytest.raises(TypeError):
        kerv.match(TWO_M1, 2, layer="points", threads=2.0)
    # A limit of one process: no thread can be started. It binds no one as
    # root, so there it is set for the user nobody.
    limit = ["prlimit", "--nproc=1"]
    tools = ["prlimit"]
    if os.getuid() == 0:
        limit = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *limit]
        tools.append("setpriv")
    if any(shutil.which(tool) is None for tool in tools):
        pytest.skip("prlimit (and setpriv as root) are needed")
    if os.getuid() == 0:
        probe = subprocess.run([*limit[:4], sys.executable, "-c", "import kerv; open(%r).close()" % observed], env=env,
                               capture_output=True)
        if probe.returncode != 0:
            pytest.skip("the user nobody cannot reach the module or the observations (a private folder)")
    ran = subprocess.run([*limit, sys.executable, "-c", THREADED_WORK, observed], env=env, capture_output=True)
    assert ran.returncode == 0, ran.stderr
    limited = json.loads(ran.stdout)
    assert limited["ranked"] == free["ranked"]
    assert limited["listed"] == free["listed"]
    told = limited["told"]
    assert all(category == "RuntimeWarning" for category, _ in told), told
    messages = [message for _, message in told]
    assert len(messages) == 4, told
    # As many threads as CPUs (perhaps one), and seven (as many as batches).
    for scored_alone in messages[0], messages[2]:
        assert re.fullmatch(r"could not start (a thread; going on without it|any of \d+ threads; going on with one)",
                            scored_alone), told
    assert messages[1] == "could not start a thread; going on without it"
    assert messages[3] == "could not start a thread to list the polytypes; going on without it"


def test_the_module_is_the_one_meant():
    # The wheel's run names the venv's site-packages.
    where = os.environ.get("KERV_MODULE_DIR")
    if where:
        assert pathlib.Path(kerv.__file__).parent == pathlib.Path(where)


def test_stubs_name_what_the_module_has():
    # The stubs and py.typed in the package, as the build and the wheel place them.
    package = pathlib.Path(kerv.__file__).parent
    for name in "__init__.pyi", "py.typed":
        assert (package / name).read_bytes() == (SOURCE_DIR / "python" / "kerv" / name).read_bytes(), name
    stubs = ast.parse((package / "__init__.pyi").read_text())
    stubbed = {}
    stubbed_all = None
    for node in stubs.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            members = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
            members |= {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
            stubbed[node.name] = members
        elif isinstance(node, ast.AnnAssign):
            stubbed[node.target.id] = set()
        elif isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            stubbed_all = ast.literal_eval(node.value)
    public = {name for name in dir(kerv) if not name.startswith("_")} | {"__version__"}
    assert set(stubbed) == public
    assert stubbed_all == kerv.__all__
    for name, members in stubbed.items():
        kind = getattr(kerv, name)
        if isinstance(kind, type):
            # Its own public names and those of its bases in the package,
            # not those of dict, tuple or object.
            builtin = next(b for b in (dict, tuple, object) if issubclass(kind, b))
            own = {m for m in dir(kind) if not m.startswith("_")} - set(dir(builtin))
            assert {m for m in members if not m.startswith("_")} == own, name


def test_the_package_names_the_compiled_module_as_kerv():
    assert kerv.__doc__ == kerv._kerv.__doc__ and kerv.__version__ == kerv._kerv.__version__
    assert (kerv.analyse, kerv.enumerate, kerv.Analysis) == (kerv._kerv.analyse, kerv._kerv.enumerate,
                                                               kerv._kerv.Analysis)
    assert repr(kerv.Analysis) == "<class 'kerv.Analysis'>"
    assert kerv.count(3).__class__.__module__ == "kerv"
    # A star import leaves the builtins as they are, enumerate among them.
    names = {}
    exec("from kerv import *", names)
    assert "enumerate" not in names and {"analyse", "count", "match", "Analysis"} <= set(names)


def test_a_users_script_passes_mypy():
    # mypy finds the stubs as it would in site-packages (py.typed there) or,
    # for the build folder, through MYPYPATH.
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode != 0:
        pytest.skip("mypy is needed (python3-mypy)")
    script = pathlib.Path(__file__).with_name("typed_script.py")
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    if not os.environ.get("KERV_MODULE_DIR"):
        env["MYPYPATH"] = str(pathlib.Path(kerv.__file__).parents[1])
    ran = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                          "--no-error-summary", str(script)], env=env, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    ran = subprocess.run([sys.executable, str(script), str(FILES / "twomone.hkl")], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    # The stubs are read, not skipped: a wrong use is caught.
    wrong = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                            "-c", "import kerv\nname: int = kerv.analyse([2, 4]).space_group"],
                           env=env, capture_output=True, text=True)
    assert wrong.returncode == 1 and 'expression has type "str", variable has type "int"' in wrong.stdout, \
        wrong.stdout + wrong.stderr


def test_examples_of_the_docstrings_and_the_readme(monkeypatch):
    # The session names files of the source tree, where it stands.
    monkeypatch.chdir(SOURCE_DIR)
    results = doctest.testmod(kerv, extraglobs={"kerv": kerv}, verbose=False)
    assert results.failed == 0
    assert results.attempted > 0
    section = (SOURCE_DIR / "doc" / "python.md").read_text()
    session = doctest.DocTestParser().get_doctest(section, {}, "doc/python.md", "doc/python.md", 0)
    assert session.examples
    runner = doctest.DocTestRunner(verbose=False)
    runner.run(session)
    assert runner.summarize(verbose=False).failed == 0


# Twins and intergrowths from Python, as the command fits them.
def test_match_with_twins_and_mixtures_equals_the_command():
    path = SOURCE_DIR / "examples" / "observed-twinned-2M1.txt"
    done = command(["match", "--json", "--twins", "--mixtures", "3", str(path)])
    assert done.returncode == 0, done.stderr
    assert done.stderr == b""  # the twins explain the reflections off the lattice
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        summary, groups = kerv.match(observed_rows(path), 2, twins=True, mixtures=3)
    with pytest.warns(UserWarning, match="unexplained: they lie on none of its reflections"):
        kerv.match(observed_rows(path), 2, top=1)
    pairs = [line["mixture"] for line in lines if "mixture" in line]
    assert groups == [line for line in lines[1:] if "mixture" not in line]
    assert summary == {**lines[0], "mixtures": {**lines[0]["mixtures"], "pairs": pairs}}
    assert groups[0]["twins"]["significant"]
    with pytest.raises(ValueError, match="mixtures 1: the pairs of the best K groups"):
        kerv.match(observed_rows(path), 2, mixtures=1)


# The rows of a stacking chain: what the command writes, and the faults named.
def test_rows_are_the_commands():
    chain = kerv.Chain("2M1 p=0.05")
    assert (chain.states, chain.reichweite, chain.text) == (6, 1, "2M1 p=0.05")
    r = kerv.rows(chain, [(0, 2), (-1, 1)], (-1.0, 1.0, 0.25), thickness=40)
    assert r.zeta.shape == (9,) and r.intensity.shape == (2, 9) and [s.shape for s in r.sharp] == [(0, 2), (0, 2)]
    ran = command(["rows", "--chain", "2M1 p=0.05", "--rows", "0 2,-1 1", "--zeta", "-1:1:0.25",
                   "--thickness", "40", "--json"])
    assert ran.returncode == 0
    lines = [json.loads(line) for line in ran.stdout.decode().splitlines()]
    for row, line in zip(r.intensity, lines):
        assert row.tolist() == line["intensity"]
    ordered = kerv.rows("2M1", [(0, 2)], (0.0, 1.0, 0.5))
    assert ordered.sharp[0][:, 0].tolist() == pytest.approx([0.3016, 0.8016], abs=1e-4)


@pytest.mark.parametrize("call, message", [
    (lambda: kerv.Chain("2M1 p=2"), "chain '2M1 p=2': \"p=2\": a fault probability is a number from 0 to 1"),
    (lambda: kerv.rows("2M1", [(0, 3)]), "row (0 3): the row (0 3) is not a row of the C-centred net: h + k must be even"),
    (lambda: kerv.rows("2M1", [(0, 2)], thickness="thick"), "a number of layers, inf, or lognormal:MEAN:SIGMA"),
    (lambda: kerv.rows("2M1", [(0, 2)], (1.0, 0.0, 0.1)), "FIRST up to LAST, within ±1000, and a STEP above 0"),
    (lambda: kerv.rows("2M1", [(0, 2)], layer="auto"), "layer 'auto': dioctahedral, trioctahedral or FILE.cif[:i]"),
])
def test_rows_errors(call, message):
    with pytest.raises(ValueError) as error:
        call()
    assert str(error.value) == message
