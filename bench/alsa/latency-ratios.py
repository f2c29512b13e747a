#!/usr/bin/env python3
"""Kestivar against the bare forwarder from bench_alsa_latency's JSON output.

Prints, for each run in the file(s): the medians over all repetitions of the
mean per batch, p50_us and p99_us, Kestivar's over the bare forwarder's; the
bare forwarder against itself (median p99 of its odd repetitions over its
even ones); and the same ratios over the fast mode only, the repetitions
whose p50_us is within 1.15 of the row's fastest.
"""
import json
import statistics
import sys


def runs(text):
    """Every JSON document in the text (a guest's output may hold several)."""
    depth, start = 0, None
    for i, ch in enumerate(text):
        if ch == '{':
            if depth == 0:
                start = i
            depth += 1
        elif ch == '}':
            depth -= 1
            if depth == 0:
                yield json.loads(text[start:i + 1])


def ratios(k, b):
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    return tuple(med(k, i) / med(b, i) for i in range(3))


def fast(rows):
    least = min(r[1] for r in rows)
    return [r for r in rows if r[1] <= 1.15 * least]


for path in sys.argv[1:]:
    for doc in runs(open(path).read()):
        rows = {}
        for bench in doc.get('benchmarks', []):
            if bench.get('run_type') != 'iteration':
                continue
            name = bench['run_name'].split('/')[0]
            rows.setdefault(name, []).append(
                (bench['real_time'], bench['p50_us'], bench['p99_us']))
        k, b = rows['BM_ThroughKestivar'], rows['BM_BareAlsaLibForwarder']
        itself = (statistics.median(r[2] for r in b[1::2]) /
                  statistics.median(r[2] for r in b[0::2]))
        kf, bf = fast(k), fast(b)
        print('all %d repetitions: mean %.2f, median trip %.2f, p99 %.2f; '
              'bare against itself, p99 %.2f; fast mode (%d / %d): '
              'mean %.2f, median trip %.2f, p99 %.2f'
              % ((len(k),) + ratios(k, b) + (itself, len(kf), len(bf)) + ratios(kf, bf)))
