"""Shared scenes and the zenora command for the Python tests."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]


def box(x0, y0, x1, y1, height, z0=0.0):
    """A closed box, its faces wound outwards, as (12, 3, 3)."""
    c = np.array([[x0, y0, z0], [x1, y0, z0], [x1, y1, z0], [x0, y1, z0],
                  [x0, y0, height], [x1, y0, height], [x1, y1, height], [x0, y1, height]], float)
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
             (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return c[np.array(faces)]


def write_obj(path, groups):
    """An OBJ file of named groups of polygons (triangles (n, 3, 3), quads (n, 4, 3), ...);
    returns the path."""
    lines, base = [], 1
    for name, polygons in groups.items():
        lines.append(f"g {name}")
        for polygon in polygons:
            for v in polygon:
                lines.append("v " + " ".join(repr(float(c)) for c in v))
            lines.append("f " + " ".join(str(base + k) for k in range(len(polygon))))
            base += len(polygon)
    path.write_text("\n".join(lines) + "\n")
    return path


def window(x0, x1, z0, z1, y):
    """A pane on the south face y = const, facing south (-y), as two triangles."""
    a, b, c, d = window_quad(x0, x1, z0, z1, y)
    return np.array([[a, b, c], [a, c, d]], float)


def window_quad(x0, x1, z0, z1, y):
    """The same pane as one quad, (4, 3)."""
    return np.array([[x0, y, z0], [x1, y, z0], [x1, y, z1], [x0, y, z1]], float)


@pytest.fixture(scope="session")
def district():
    """Two blocks south of a taller one whose south face has windows."""
    return {
        "blocks": np.concatenate([box(0, 0, 12, 8, 9), box(18, 2, 26, 10, 15)]),
        "tower": box(4, 24, 24, 34, 30),
        "windows": np.concatenate([window(6 + 4 * i, 8 + 4 * i, 2 + 3 * k, 4 + 3 * k, 23.999)
                                   for i in range(4) for k in range(4)]),
    }


@pytest.fixture(scope="session")
def district_obj(tmp_path_factory, district):
    return write_obj(tmp_path_factory.mktemp("scene") / "district.obj", district)


# The district's windows as drawn: one quad each (4 x 4 of them, 2 m x 2 m).
WINDOW_QUADS = np.array([window_quad(6 + 4 * i, 8 + 4 * i, 2 + 3 * k, 4 + 3 * k, 23.999)
                         for i in range(4) for k in range(4)])


@pytest.fixture(scope="session")
def quads_obj(tmp_path_factory, district):
    """The district with its windows drawn as quads."""
    return write_obj(tmp_path_factory.mktemp("quads") / "district.obj",
                     {"blocks": district["blocks"], "tower": district["tower"], "windows": WINDOW_QUADS})


@pytest.fixture(scope="session")
def zenora_bin():
    """The built command: $ZENORA_BIN, else build/bin/zenora of the repository."""
    given = os.environ.get("ZENORA_BIN")
    path = pathlib.Path(given) if given else REPO / "build" / "bin" / "zenora"
    if not path.is_file():
        if given:
            pytest.fail(f"ZENORA_BIN={given}: no such program")
        pytest.skip(f"{path} is not built (build it, or set ZENORA_BIN)")
    return path


@pytest.fixture()
def run_zenora(zenora_bin, tmp_path):
    """Runs the command with --out in a fresh folder and returns its CSV as columns."""

    def run(*arguments):
        out = tmp_path / "out"
        done = subprocess.run([str(zenora_bin), *map(str, arguments), "--out", str(out)],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        [csv] = list(out.glob("*.csv"))
        lines = csv.read_text().splitlines()
        header = lines[0].split(",")
        rows = [line.split(",") for line in lines[1:]]
        return {name: [row[i] for row in rows] for i, name in enumerate(header)}

    return run
