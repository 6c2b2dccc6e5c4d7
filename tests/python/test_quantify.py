"""kerv.quantify: a mixture made with kerv.powder fitted through a file, its
curves as numpy arrays and its table; the warning for components a pattern
cannot tell apart; the faults it refuses."""

import importlib.util

import numpy as np
import pytest

import kerv


def mixture(tmp_path, shares, layer="dioctahedral"):
    parts = [kerv.powder(name, layer, two_theta=(16, 36, 0.02), caglioti=(0, 0, 0.01), eta=0.5)[1] for name in shares]
    two_theta = kerv.powder("1M", layer, two_theta=(16, 36, 0.02))[0]
    counts = sum(share * part for share, part in zip(shares.values(), parts))
    counts = np.round(100 + 5000 * counts / counts.max())
    path = tmp_path / "mixture.xy"
    np.savetxt(path, np.column_stack([two_theta, counts]))
    return path


def test_a_mixture_comes_back_with_its_curves_and_table(tmp_path):
    fit = kerv.quantify(mixture(tmp_path, {"2M1": 0.7, "1M": 0.3}), ["2M1", "1M"], background=3)
    assert fit.fractions["2M1"]["value"] == pytest.approx(0.7, abs=0.01)
    assert sum(v["value"] for v in fit.fractions.values()) == pytest.approx(1)
    assert fit.weighting.startswith("1/counts")
    assert fit.correlation.shape == (len(fit.names), len(fit.names))
    assert fit.names[:2] == ["2M1", "1M"]
    np.testing.assert_allclose(fit.background + fit.components["2M1"] + fit.components["1M"], fit.calculated)
    np.testing.assert_allclose(fit.observed - fit.calculated, fit.difference)
    if importlib.util.find_spec("pandas") is None:
        with pytest.raises(ImportError):
            fit.to_frame()
    else:
        frame = fit.to_frame()
        assert list(frame["name"][:2]) == ["2M1", "1M"]


def test_components_a_pattern_cannot_tell_apart_are_warned_of(tmp_path):
    path = mixture(tmp_path, {"1M": 0.7, "3T": 0.3}, "trioctahedral")
    with pytest.warns(UserWarning, match="1M and 3T cannot be told apart"):
        fit = kerv.quantify(path, "1M,3T", "trioctahedral", background=3)
    assert fit.indistinct[0][:2] == ("1M", "3T")


@pytest.mark.parametrize("kwargs, message", [
    ({"components": "2M1,4Q"}, "4Q"),
    ({"components": "1M", "fit": "tilt"}, "--fit"),
    ({"components": "1M", "fit": "zero,thickness:3"}, "thickness:S takes the σ"),
    ({"components": "1M", "weights": "poisson"}, "weights"),
])
def test_what_cannot_be_fitted_is_refused(tmp_path, kwargs, message):
    arguments = {"observed": mixture(tmp_path, {"1M": 1})} | kwargs
    with pytest.raises(ValueError, match=message):
        kerv.quantify(**arguments)


def test_a_file_that_cannot_be_read_is_an_os_error(tmp_path):
    with pytest.raises(OSError, match="cannot read"):
        kerv.quantify(tmp_path / "absent.xy", "1M")


def test_a_reference_pattern_has_a_scale_of_its_own(tmp_path):
    path = mixture(tmp_path, {"2M1": 0.7, "1M": 0.3})
    two_theta, counts = np.loadtxt(path, unpack=True)
    line = np.where(np.abs(two_theta - 26.65) < 0.15, 1.0, 0.0)
    np.savetxt(path, np.column_stack([two_theta, counts + 2000 * line]))
    quartz = tmp_path / "quartz.xy"
    np.savetxt(quartz, np.column_stack([two_theta, line]))
    fit = kerv.quantify(path, ["2M1", "1M"], background=3, reference=[quartz])
    assert list(fit.fractions) == ["2M1", "1M"]
    assert fit.fractions["2M1"]["value"] == pytest.approx(0.7, abs=0.01)
    assert fit.parameters[f"{quartz} scale"]["value"] == pytest.approx(2000, rel=0.02)
    assert set(fit.components) == {"2M1", "1M", str(quartz)}
