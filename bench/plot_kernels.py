#!/usr/bin/env python3
"""Draws the kernel benchmark's figures: ns per term against n for every code path, each with
its arithmetic limit as a dashed line of the same colour.

    python3 bench/plot_kernels.py SUMMARY.tsv PLOT.png

SUMMARY.tsv is what `kavo_kernels_bench --summary=SUMMARY.tsv` writes; bench/run does both.
The limit of a path is its cycles per term (operations / (multiply units x lanes)) at the clock
the benchmark measured while that path's vectors ran.
"""
import csv
import sys

from machine import cpu_model

KERNELS = ("dct2dlt", "dlt2dct")
TITLES = {"dct2dlt": "dct2dlt (Chebyshev to Legendre)", "dlt2dct": "dlt2dct (Legendre to Chebyshev)"}


def read(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for row in rows:
        row["n"] = int(row["n"])
        for key in ("ns_per_term", "clock_ghz", "cycles_per_term", "limit_cycles"):
            row[key] = float(row[key])
    return [row for row in rows if row["ns_per_term"] > 0]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = read(sys.argv[1])
    targets = list(dict.fromkeys(row["target"] for row in rows))
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True)
    for ax, kernel in zip(axes, KERNELS, strict=True):
        for k, target in enumerate(targets):
            mine = sorted((r for r in rows if r["kernel"] == kernel and r["target"] == target), key=lambda r: r["n"])
            if not mine:
                continue
            colour = f"C{k}"
            ns = [r["n"] for r in mine]
            ax.loglog(ns, [r["ns_per_term"] for r in mine], marker="o", color=colour, label=target)
            last = mine[-1]
            limit = last["limit_cycles"] / last["clock_ghz"] if last["clock_ghz"] > 0 else None
            if limit:
                ax.axhline(limit, color=colour, linestyle="--", linewidth=1,
                           label=f"{target} limit ({last['limit_cycles']:.4g} cycles at {last['clock_ghz']:.2f} GHz)")
        ax.set_title(TITLES[kernel])
        ax.set_xlabel("n")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    axes[0].set_ylabel("ns per term, (n - 1)^2 / 4 terms")
    fig.suptitle(f"exact kernels, one core, on {cpu_model()}")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=120)
    print(f"plot written to {sys.argv[2]}")


if __name__ == "__main__":
    main()
