#!/usr/bin/python3
"""networkx spring_layout with 100 iterations on the graph of layout_bench.cpp.

Prints one line per size: "N seconds" (the best of a few runs)."""
import sys
import time

import networkx as nx


def graph(n):
    g = nx.Graph()
    g.add_nodes_from(range(n))
    for k in range(2 * n):
        g.add_edge(k % n, (k * 7919 + 1) % n)
    return g


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [200, 1000, 3000]
    for n in sizes:
        g = graph(n)
        best = None
        for _ in range(2 if n >= 3000 else 3):
            t0 = time.perf_counter()
            nx.spring_layout(g, iterations=100, seed=1)
            dt = time.perf_counter() - t0
            best = dt if best is None else min(best, dt)
        print(n, f"{best:.6f}", flush=True)


if __name__ == "__main__":
    main()
