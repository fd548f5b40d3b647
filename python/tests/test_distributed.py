"""A study spread over a Dask cluster equals the single-process study bit for bit."""

import numpy as np
import pytest

import zenora
import zenora.distributed

distributed = pytest.importorskip("distributed")

FIELDS = ("x", "y", "z", "sunshine_min", "valid_min", "longest_run_min", "worst_day_valid_min",
          "passed", "inside_building", "marks", "step_start_min", "step_minutes", "sample_face", "sample_area")
STUDY = dict(lat=52.5, lon=13.4, tz=1, north=-20, date="2026-12-10..2026-12-24",
             band=("07:30", "16:05"), step=15, min_run=45, require="1h30m", marks=True, threads=2)
# A residential rule in its own terms, over the named days of 2027's minor
# and major cold (5..20 January in Beijing).
RULE = dict(lat=39.9, lon=116.4, north=12.5, clock="solar", tz="Asia/Shanghai", date="minor-cold..major-cold",
            year=2027, count="longest", min_altitude=10, min_incidence=20, min_run=30, require="1h",
            step=10, marks=True, threads=2)


def assert_identical(whole, spread):
    for name in FIELDS:
        a, b = getattr(whole, name), getattr(spread, name)
        if a is None:
            assert b is None, name
            continue
        assert a.dtype == b.dtype and a.shape == b.shape, name
        assert a.tobytes() == b.tobytes(), name
    assert whole.days == spread.days and whole.grid == spread.grid
    assert whole.steps_above_horizon == spread.steps_above_horizon


@pytest.fixture(scope="module")
def threads_cluster():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=2, processes=False,
                                  dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def scene(district):
    return np.concatenate([district["blocks"], district["tower"], district["windows"]])


def test_points(threads_cluster, scene):
    rng = np.random.default_rng(11)
    samples = np.column_stack([rng.uniform(-8, 30, 150), rng.uniform(-8, 23.9, 150), rng.uniform(0, 8, 150)])
    whole = zenora.points(scene, samples, **STUDY)
    spread = zenora.distributed.points(threads_cluster, scene, samples, sample_chunk=23, day_chunk=4, **STUDY)
    assert_identical(whole, spread)
    assert 0 < whole.passed.sum() < len(whole)


def test_a_rule_in_its_own_terms(threads_cluster, scene):
    rng = np.random.default_rng(12)
    samples = np.column_stack([rng.uniform(-8, 30, 120), rng.uniform(-8, 23.9, 120), rng.uniform(0, 8, 120)])
    facing = np.array([[0, -1, 0], [1, 0, 0], [-1, 0.2, 0], [0, 0, 1], [0, 0, 0]], float)
    normals = facing[rng.integers(0, len(facing), len(samples))]
    whole = zenora.points(scene, samples, normals=normals, **RULE)
    spread = zenora.distributed.points(threads_cluster, scene, samples, normals=normals, sample_chunk=17,
                                       day_chunk=5, **RULE)
    assert_identical(whole, spread)
    assert len(whole.days) == 16 and 0 < whole.passed.sum() < len(whole)
    # The normals reached every part: without them the verdicts differ.
    bare = zenora.distributed.points(threads_cluster, scene, samples, sample_chunk=17, day_chunk=5, **RULE)
    assert (bare.valid_min != whole.valid_min).any()

    windows = np.arange(scene.shape[0] - 32, scene.shape[0])
    whole = zenora.faces(scene, windows, **RULE)
    spread = zenora.distributed.faces(threads_cluster, scene, windows, sample_chunk=7, day_chunk=3, **RULE)
    assert_identical(whole, spread)


@pytest.mark.parametrize("two_sided", [False, True])
def test_faces(threads_cluster, scene, two_sided):
    windows = np.arange(scene.shape[0] - 32, scene.shape[0])
    whole = zenora.faces(scene, windows, two_sided=two_sided, **STUDY)
    spread = zenora.distributed.faces(threads_cluster, scene, windows, two_sided=two_sided,
                                      sample_chunk=5, day_chunk=6, **STUDY)
    assert_identical(whole, spread)


@pytest.mark.parametrize("sample_chunk", [7, 70])
def test_drawn_faces(threads_cluster, district, sample_chunk):
    """Quads on 0.4 m cells, 30 samples each: parts of one window (fewer samples than a
    window has) or of two, never a window cut in two."""
    from conftest import WINDOW_QUADS

    obstacles = np.concatenate([district["blocks"], district["tower"]])
    # Each quad as two triangles, listed out of order, one quad's pair apart.
    quads = np.concatenate([WINDOW_QUADS[:, [0, 1, 2]], WINDOW_QUADS[:, [0, 2, 3]]])
    polygons = np.concatenate([np.arange(16), np.arange(16)]) * 7 - 3
    options = dict(polygons=polygons, face_spacing=0.4, **STUDY)
    whole = zenora.faces(obstacles, quads, **options)
    spread = zenora.distributed.faces(threads_cluster, obstacles, quads, sample_chunk=sample_chunk, day_chunk=4,
                                      **options)
    assert_identical(whole, spread)
    assert len(whole) == 16 and len(whole.sample_face) == 16 * 30
    assert len(set(whole.valid_min.tolist())) > 3


def test_grid(threads_cluster, scene):
    options = dict(area=(-10, -10, 30, 22), spacing=1.25, height=0.5, **STUDY)
    whole = zenora.grid(scene, **options)
    spread = zenora.distributed.grid(threads_cluster, scene, sample_chunk=97, day_chunk=7, **options)
    assert_identical(whole, spread)
    assert whole.inside_building.any()


def test_grid_on_worker_processes(scene):
    options = dict(area=(-10, -10, 30, 22), spacing=2, **{**STUDY, "marks": False})
    whole = zenora.grid(scene, **options)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        spread = zenora.distributed.grid(client, scene, day_chunk=5, **options)
        # The rule's zone and clock are set up again in each worker process.
        points = zenora.distributed.points(client, scene, np.column_stack([whole.x, whole.y, whole.z]),
                                           **{**RULE, "marks": False})
    assert_identical(whole, spread)
    single = zenora.points(scene, np.column_stack([whole.x, whole.y, whole.z]), **{**RULE, "marks": False})
    assert_identical(single, points)
