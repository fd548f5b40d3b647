"""The same points study on one machine and on a Dask cluster.

    python cluster_study.py                     # a LocalCluster on this machine
    python cluster_study.py tcp://HOST:8786     # an existing scheduler
"""

import sys

import numpy as np
from distributed import Client, LocalCluster

import zenora
import zenora.distributed


def main():
    rng = np.random.default_rng(0)
    scene = zenora.load_scene(sys.argv[2]) if len(sys.argv) > 2 else np.array(
        [[[0, 0, 0], [20, 0, 0], [20, 0, 15]], [[0, 0, 0], [20, 0, 15], [0, 0, 15]]], float)
    samples = np.column_stack([rng.uniform(-5, 25, 2000), rng.uniform(1, 30, 2000), np.zeros(2000)])
    study = dict(lat=39.9, lon=116.4, tz=8, date="2026-12-01..2026-12-31", step=5, min_run=10, require="2h")

    if len(sys.argv) > 1:
        client = Client(sys.argv[1])
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=2, dashboard_address="127.0.0.1:0"))
    with client:
        spread = zenora.distributed.points(client, scene, samples, **study)
    whole = zenora.points(scene, samples, **study)
    assert all(np.array_equal(getattr(whole, f), getattr(spread, f))
               for f in ("sunshine_min", "valid_min", "longest_run_min", "worst_day_valid_min", "passed"))
    print(f"{len(whole)} points over {len(whole.days)} days: the cluster's results equal one machine's; "
          f"{whole.passed.mean():.1%} pass")


if __name__ == "__main__":  # worker processes import this file too
    main()
