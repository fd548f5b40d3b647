"""Invalid inputs are refused with messages that name them, before any C call."""

import datetime as dt

import numpy as np
import pytest

import zenora

SCENE = np.array([[[0, 0, 0], [1, 0, 0], [0, 0, 1]]], float)
BASE = dict(lat=40, lon=15, date="2026-12-21")


@pytest.mark.parametrize("change, error, words", [
    (dict(lat=91), ValueError, "lat"),
    (dict(lon=float("nan")), ValueError, "lon"),
    (dict(lat="40"), TypeError, "lat"),
    (dict(tz=19), ValueError, "tz"),
    (dict(date="2026-02-30"), ValueError, "date"),
    (dict(date="2026-12-22..2026-12-21"), ValueError, "date"),
    (dict(date="2000-01-01..2011-01-01"), ValueError, "ten years"),
    (dict(date=dt.datetime(2026, 12, 21, 12)), TypeError, "datetime"),
    (dict(band=("16:00", "08:00")), ValueError, "earlier"),
    (dict(band=("08:00", "25:00")), ValueError, "band[1]"),
    (dict(band="08:00-16:00"), ValueError, "band"),
    (dict(step=0), ValueError, "step"),
    (dict(step=2.5), TypeError, "step"),
    (dict(step=True), TypeError, "step"),
    (dict(min_run=-1), ValueError, "min_run"),
    (dict(require="2"), ValueError, "units"),
    (dict(require="two hours"), ValueError, "require"),
    (dict(require=-5), ValueError, "require"),
    (dict(backend="tpu"), ValueError, "backend"),
    (dict(clock="sidereal"), ValueError, "clock"),
    (dict(threads=0), ValueError, "threads"),
    (dict(marks="yes"), TypeError, "marks"),
])
def test_bad_options_are_refused(change, error, words):
    with pytest.raises(error, match=words.replace("[", r"\[").replace("]", r"\]")):
        zenora.points(SCENE, [[0, -1, 0]], **{**BASE, **change})


@pytest.mark.parametrize("change, words", [
    (dict(clock="solar"), "true solar time"),
    (dict(tz="Europe/Berlin"), "by name"),
    (dict(date="winter-solstice"), "reference day"),
    (dict(count="longest"), "longest run"),
    (dict(min_altitude=15), "min_altitude"),
    (dict(min_incidence=25), "min_incidence"),
])
def test_terms_of_later_versions_say_so(change, words):
    with pytest.raises(NotImplementedError, match=words):
        zenora.points(SCENE, [[0, -1, 0]], **{**BASE, **change})


@pytest.mark.parametrize("scene, points, words", [
    (SCENE[0], [[0, 0, 0]], r"shape \(n, 3, 3\)"),
    (SCENE.astype(complex), [[0, 0, 0]], "real numbers"),
    (np.where(SCENE == 1, np.nan, SCENE), [[0, 0, 0]], "not finite"),
    (SCENE, [[0, 0]], r"shape \(n, 3\)"),
    (SCENE, [["a", "b", "c"]], "real numbers"),
    (SCENE, [[0, np.inf, 0]], "not finite"),
])
def test_bad_arrays_are_refused(scene, points, words):
    with pytest.raises(ValueError, match=words):
        zenora.points(scene, points, **BASE)


def test_arrays_of_any_layout_and_real_dtype_are_taken():
    base = zenora.points(SCENE, [[0.2, -1, 0.1], [5, 5, 0]], **BASE)
    strided = np.asfortranarray(np.concatenate([SCENE, SCENE])[::2].astype(np.float32))
    other = zenora.points(strided, np.array([[0.2, -1, 0.1], [5, 5, 0]])[:, :], **BASE)
    np.testing.assert_array_equal(base.sunshine_min, other.sunshine_min)
    same = zenora.points(SCENE, [[0.2, -1, 0.1], [5, 5, 0]], require=dt.timedelta(hours=2),
                         date=(dt.date(2026, 12, 21), np.datetime64("2026-12-21")), band=(dt.time(8), "16:00"),
                         lat=40, lon=15)
    np.testing.assert_array_equal(base.passed, same.passed)


def test_faces_and_grids_check_their_own_inputs():
    with pytest.raises(ValueError, match="0..0"):
        zenora.faces(SCENE, [1], **BASE)
    with pytest.raises(ValueError, match="1-D array of triangle indices"):
        zenora.faces(SCENE, [[0]], **BASE)
    with pytest.raises(ValueError, match="larger than the grid area"):
        zenora.grid(SCENE, spacing=5, **BASE)
    with pytest.raises(ValueError, match="x0 < x1"):
        zenora.grid(SCENE, area=(0, 0, 0, 1), **BASE)
    with pytest.raises(ValueError, match="scene is empty"):
        zenora.grid(np.zeros((0, 3, 3)), **BASE)
    with pytest.raises(ValueError, match="spacing"):
        zenora.grid(SCENE, spacing=0, **BASE)
    with pytest.raises(ValueError, match="more than 4000000"):
        zenora.grid(SCENE, area=(0, 0, 10000, 10000), spacing=1, **BASE)


def test_files_and_times():
    with pytest.raises(FileNotFoundError):
        zenora.load_scene("/nonexistent/scene.obj")
    with pytest.raises(ValueError, match="UTC offset"):
        zenora.sun_positions(40, 15, ["2026-12-21T12:00+01:00"])
    with pytest.raises(ValueError, match="NaT"):
        zenora.sun_positions(40, 15, np.array(["NaT"], dtype="datetime64[s]"))
    with pytest.raises(ValueError, match="datetime64"):
        zenora.sun_positions(40, 15, [1.5])
    with pytest.raises(ValueError, match="same shape"):
        zenora.first_hits(SCENE, [[0, 0, 0]], [[0, 0, 0], [1, 1, 1]])
    with pytest.raises(ValueError, match="ramp"):
        zenora.colours([1.0], 0, 1, ramp=3)


def test_malformed_obj_names_file_and_line(tmp_path):
    path = tmp_path / "bad.obj"
    path.write_text("v 0 0 0\nv 1 0 0\nf 1 2 9\n")
    with pytest.raises(ValueError, match="bad.obj"):
        zenora.load_scene(path)
