"""A winter-solstice grid study of a small block, plotted when matplotlib is installed.

    python grid_study.py [OUTPUT.png]
"""

import sys

import numpy as np

import zenora


def box(x0, y0, x1, y1, height):
    """A closed box as (12, 3, 3) triangles, faces wound outwards."""
    c = np.array([[x0, y0, 0], [x1, y0, 0], [x1, y1, 0], [x0, y1, 0],
                  [x0, y0, height], [x1, y0, height], [x1, y1, height], [x0, y1, height]], float)
    faces = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4),
             (1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return c[np.array(faces)]


scene = np.concatenate([box(0, 0, 30, 10, 18), box(0, 30, 12, 42, 27), box(20, 28, 34, 36, 12)])
result = zenora.grid(scene, area=(-10, -15, 45, 55), spacing=1.0, lat=39.9, lon=116.4, tz=8,
                     date="2026-12-22", band=("08:00", "16:00"), step=10, min_run=0, require="2h")
outdoor = ~result.inside_building
print(f"{len(result)} cells, {outdoor.sum()} outdoors; "
      f"{result.passed[outdoor].mean():.1%} of those get 2 h of sun")

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no plot")
    sys.exit(0)

g = result.grid
minutes = np.where(result.as_grid("inside_building"), np.nan, result.as_grid("sunshine_min"))
extent = (g.x0, g.x0 + g.columns * g.spacing, g.y0, g.y0 + g.rows * g.spacing)
fig, ax = plt.subplots(figsize=(6, 7))
image = ax.imshow(minutes, origin="lower", extent=extent, cmap="inferno", vmin=0, vmax=result.period_min)
worst = np.where(result.as_grid("inside_building"), np.nan, result.as_grid("worst_day_valid_min"))
ax.contour(worst, levels=[result.require_min], colors="cyan",
           origin="lower", extent=extent, linewidths=1)
ax.set(title="Sunshine on 2026-12-22, 08:00-16:00 (cyan: 2 h)", xlabel="x (m, east)", ylabel="y (m, north)")
fig.colorbar(image, ax=ax, label="sunshine (min)")
output = sys.argv[1] if len(sys.argv) > 1 else "grid_study.png"
fig.savefig(output, dpi=120, bbox_inches="tight")
print(f"wrote {output}")
