"""kerv.read_pattern and kerv.powder: the measured patterns as kerv powder
reads them, and the pattern the command writes."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import kerv

SOURCE_DIR = pathlib.Path(os.environ.get("KERV_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
MEASURED = SOURCE_DIR.parent / "shared" / "data" / "powder-raw"


def command(args):
    return subprocess.run([os.environ.get("KERV_BINARY", "kerv"), *args], capture_output=True, text=True, check=True)


@pytest.mark.skipif(not (MEASURED / "D5000_1.RAW").exists(), reason="the measured patterns are absent")
def test_read_pattern_gives_one_measurement_alike_from_both_files():
    raw = kerv.read_pattern(str(MEASURED / "D5000_1.RAW"))
    text = kerv.read_pattern(str(MEASURED / "D5000_1.xy"))
    first = int(np.searchsorted(raw.two_theta, text.two_theta[0] - 1e-6))
    np.testing.assert_allclose(raw.two_theta[first:first + len(text.two_theta)], text.two_theta, atol=1e-4)
    np.testing.assert_array_equal(raw.counts[first:first + len(text.counts)], text.counts)
    assert raw.wavelengths == (1.78897, 1.79285, 0.5)
    assert text.wavelengths is None and text.sigma is None


def test_read_pattern_errors(tmp_path):
    (tmp_path / "back.xy").write_text("10 1\n9 2\n")
    (tmp_path / "three.xye").write_text("10 1 1\n10.02 4 2\n")
    assert list(kerv.read_pattern(str(tmp_path / "three.xye")).sigma) == [1, 2]
    with pytest.raises(ValueError, match=r"back.xy: point 2: 2θ 9 does not increase from 10"):
        kerv.read_pattern(str(tmp_path / "back.xy"))
    with pytest.raises(OSError, match="absent.xy"):
        kerv.read_pattern(str(tmp_path / "absent.xy"))


def test_powder_is_the_pattern_of_the_command(tmp_path):
    two_theta, counts = kerv.powder("3T", "trioctahedral", radiation="Co", two_theta=(10, 40, 0.05),
                                    caglioti=(0.02, -0.01, 0.01), eta=0.4, march_dollase=0.8, zero=0.02)
    command(["powder", "--polytype", "3T", "--layer", "trioctahedral", "--radiation", "co", "--2theta", "10:40:0.05",
             "--profile", "caglioti:0.02:-0.01:0.01:0.4", "--march-dollase", "0.8", "--zero", "0.02",
             "-o", str(tmp_path / "p.xy")])
    written = np.loadtxt(tmp_path / "p.xy")
    np.testing.assert_allclose(two_theta, written[:, 0], atol=1e-9)
    np.testing.assert_allclose(counts, written[:, 1], rtol=1e-5, atol=1e-12 * counts.max())
    assert np.array_equal(kerv.powder([2, 2, 2], "trioctahedral", radiation="Co", two_theta=(10, 40, 0.05),
                                      caglioti=(0.02, -0.01, 0.01), eta=0.4, march_dollase=0.8, zero=0.02)[1], counts)


def test_powder_of_a_mixture_of_chains_is_the_pattern_of_the_command(tmp_path):
    two_theta, counts, parts = kerv.powder(chain=["2M1", kerv.Chain("2M1 p=0.1")], fractions=[3, 1],
                                           two_theta=(15, 40, 0.05), components=True)
    command(["powder", "--chain", "2M1", "--chain", "2M1 p=0.1", "--fractions", "3,1", "--2theta", "15:40:0.05",
             "--components", "-o", str(tmp_path / "p.xy")])
    written = np.loadtxt(tmp_path / "p.xy")
    np.testing.assert_allclose(counts, written[:, 1], rtol=1e-5, atol=1e-12 * counts.max())
    np.testing.assert_allclose(parts.T, written[:, 2:], rtol=1e-5, atol=1e-12 * counts.max())
    np.testing.assert_allclose(parts.sum(axis=0), counts, rtol=1e-12)
    # An ordered chain through its rows is its polytype's pattern.
    alone = kerv.powder(chain="2M1", two_theta=(15, 40, 0.05))[1]
    np.testing.assert_allclose(alone, kerv.powder("2M1", two_theta=(15, 40, 0.05))[1], rtol=0, atol=1e-3 * alone.max())


@pytest.mark.parametrize("call, message", [
    (lambda: kerv.powder(), "polytype or chain, one of them"),
    (lambda: kerv.powder("2M1", chain="1Md"), "polytype or chain, one of them"),
    (lambda: kerv.powder(chain="2M1 p=2"), "chain '2M1 p=2'"),
    (lambda: kerv.powder(chain=["2M1", "1Md"], fractions=[1]), "fractions: one share"),
    (lambda: kerv.powder(chain="1Md", thickness="thick"), "thickness: "),
    (lambda: kerv.powder("2M1", thickness=40), "fractions, thickness and components are of chains"),
    (lambda: kerv.powder("2M1", relation="fit"), "relation 'fit'"),
    (lambda: kerv.powder("1Md"), "polytype '1Md'"),
    (lambda: kerv.powder("2M1", radiation="W"), "radiation 'W'"),
    (lambda: kerv.powder([1, 1]), "closure"),
    (lambda: kerv.powder("2M1", two_theta=(65, 5, 0.02)), "two_theta"),
    (lambda: kerv.powder("2M1", fwhm=0), "width"),
    (lambda: kerv.powder("2M1", polarisation="parallel"), "polarisation 'parallel'"),
])
def test_powder_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()
