#!/usr/bin/python3
"""An independent reading of the capture scores: reads one JSON capture per line on stdin (as the
library writes it) and prints, per line, the scores recomputed from the record's own fields."""
import json
import math
import struct
import sys


def f32(v):
    return struct.unpack('f', struct.pack('f', v))[0]


def shannon(symbols):
    if not symbols:
        return 0.0
    counts = {}
    for s in symbols:
        counts[s] = counts.get(s, 0) + 1
    n = float(len(symbols))
    h = 0.0
    for s in sorted(counts):
        p = counts[s] / n
        h -= p * math.log2(p)
    return 0.0 if len(counts) < 2 else h / math.log2(len(counts))


def buckets(values, count):
    if not values or count == 0:
        return []
    finite = [v for v in values if not math.isnan(v)]
    lo = min(finite, default=math.inf)
    hi = max(finite, default=-math.inf)
    rng = hi - lo
    if not abs(rng) >= sys.float_info.epsilon:
        return [0] * len(values)
    out = []
    for v in values:
        f = math.floor((v - lo) / rng * count) if not math.isnan(v) else 0
        out.append(min(max(f, 0), count - 1))
    return out


def millis(d):
    return d['secs'] * 1000 + d['nanos'] // 1000000


def timing(durations):
    if len(durations) < 2:
        return 0.0
    return shannon(buckets([float(millis(d)) for d in durations], 10))


def spread(values):
    n = float(len(values))
    mean = sum(values) / n
    sd = math.sqrt(sum((v - mean) * (v - mean) for v in values) / n)
    return 1.0 / (1.0 + math.exp(-0.25 * sd))


def between(a, b):
    ta, tb = (a['secs'], a['nanos']), (b['secs'], b['nanos'])
    if tb <= ta:
        return {'secs': 0, 'nanos': 0}
    s, n = tb[0] - ta[0], tb[1] - ta[1]
    if n < 0:
        s, n = s - 1, n + 1000000000
    return {'secs': s, 'nanos': n}


def directions_entropy(points):
    if len(points) < 2:
        return 0.0
    dirs = []
    for p, q in zip(points, points[1:]):
        dx, dy = f32(f32(q['x']) - f32(p['x'])), f32(f32(q['y']) - f32(p['y']))
        if abs(dx) < 1e-10 and abs(dy) < 1e-10:
            continue
        a = math.atan2(dy, dx)
        if a < 0:
            a += 2 * math.pi
        dirs.append(a)
    return shannon(buckets(dirs, 16)) if dirs else 0.0


def narrative(r):
    text = r['text']
    if not text:
        return [0.0] * 5
    k = timing(r['keystroke_timings'])
    pauses = [d for d in r['keystroke_timings'] if millis(d) > 500]
    p = timing(pauses) if len(pauses) >= 2 else (0.5 if len(pauses) == 1 else 0.0)
    ev = r['backspace_events']
    c = shannon(buckets([float(e['position']) for e in ev], 10)) if ev else 0.0
    content = 0.0
    if len(text) >= 2 and len(set(text)) >= 2:
        n = float(len(text))
        h = 0.0
        for ch in sorted(set(text)):
            q = text.count(ch) / n
            h -= q * math.log2(q)
        content = min(h / math.log2(len(set(text))), 1.0)
    return [k, p, c, content, 0.3 * k + 0.2 * p + 0.2 * c + 0.3 * content]


def color_entropy(colors):
    if not colors:
        return 0.0
    return sum(shannon(buckets([float(c[ch]) for c in colors], 8)) for ch in 'rgb') / 3.0


def visual(r):
    strokes = r['strokes']
    if not strokes:
        return [0.0] * 4
    points = [p for s in strokes for p in s['points']]
    intervals = [between(a, b) for s in strokes for a, b in zip(s['timestamps'], s['timestamps'][1:])]
    move = directions_entropy(points) if len(points) >= 2 else 0.0
    w, h = r['canvas_size']
    spatial = 0.0
    if w and h:
        colors = [s['color'] for s in strokes]
        lum = [0.299 * c['r'] + 0.587 * c['g'] + 0.114 * c['b'] for c in colors]
        density = min(len(points) / max(float(w) * float(h), 1.0) / 0.01, 1.0)
        spatial = min(max(0.4 * color_entropy(colors) + 0.3 * spread(lum) + 0.3 * density, 0.0), 1.0)
    t = timing(intervals)
    return [move, spatial, t, 0.3 * move + 0.4 * spatial + 0.3 * t]


def gesture(r):
    acc, touches = r['accelerometer'], r['touch_events']
    if not acc and not touches:
        return [0.0] * 5
    motion = 0.0
    if len(acc) >= 2:
        mags = []
        for a in acc:
            a = {k: f32(v) for k, v in a.items()}
            sq = f32(f32(f32(a['x'] * a['x']) + f32(a['y'] * a['y'])) + f32(a['z'] * a['z']))
            mags.append(math.sqrt(sq))
        motion = spread(mags)
    pattern = directions_entropy([t['position'] for t in touches]) if len(touches) >= 2 else 0.0
    ts = r['timestamps']
    t = timing([between(a, b) for a, b in zip(ts, ts[1:])]) if len(ts) >= 2 else 0.0
    diversity = (bool(touches) + bool(r['gyroscope']) + bool(acc)) / 3.0
    return [motion, pattern, t, diversity, 0.3 * motion + 0.3 * pattern + 0.2 * t + 0.2 * diversity]


for line in sys.stdin:
    capture = json.loads(line)
    (kind, record), = capture.items()
    scores = {'Narrative': narrative, 'Visual': visual, 'Gesture': gesture}[kind](record)
    written = list(record['quality_metrics'].values())
    print('ok' if scores == written else json.dumps({'kind': kind, 'replica': scores, 'written': written}))
