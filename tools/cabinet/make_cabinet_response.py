#!/usr/bin/env python3
"""Writes the cabinet stage's built-in impulse response as 16-bit values.

The response models a closed-back guitar speaker cabinet miked close to the
cone, recorded at 44.1 kHz: a short band-limited pulse (its first 24 samples
and the negative swing after it are fixed by the instrument design), the cone's
break-up ringing around 2.6 kHz, body and box resonances between 110 Hz and
1.2 kHz, and a low-passed diffuse tail from the box and the room that fades to
the last bit by sample 4273. Samples 4274 ... 4351 are silence.

Properties the program relies on, checked here and by the tests:
  * every value is an integer (a multiple of 1/32768 once scaled);
  * the largest value is 32364, at sample 16; the smallest is -17531;
  * 99 % of the energy lies in samples 0 ... 448, and not yet in 0 ... 447;
  * sample 4273 is the last non-zero one.

Only the standard library is used, and the pseudo-random tail comes from a
seeded generator, so the output is the same on every run.

usage: make_cabinet_response.py [output file]   (default: effects/CabinetResponse.data)
"""

import math
import os
import random
import sys

LENGTH = 4352
LAST = 4273          # the last non-zero sample
PEAK, PEAK_AT = 32364, 16
MINIMUM, MINIMUM_AT = -17531, 24
ENERGY_EDGE = 448    # the first sample by which 99 % of the energy has arrived
RATE = 44100.0

HEAD = [-139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
        10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700, 16013, 6214, -6128, -14521]

# Damped resonances after the pulse: (frequency Hz, decay constant in samples,
# amplitude, phase). The pulse's own ringing comes first, the box last.
RESONANCES = [
    (2600.0, 11.0, 9000.0, 0.4),
    (3650.0, 16.0, 3200.0, 2.1),
    (1180.0, 34.0, 4200.0, 1.3),
    (640.0, 62.0, 3600.0, 4.0),
    (5200.0, 6.0, 2500.0, 5.2),
    (230.0, 120.0, 1900.0, 0.9),
    (110.0, 260.0, 1500.0, 2.6),
]


def one_pole(values, coefficient):
    out, state = [], 0.0
    for v in values:
        state += coefficient * (v - state)
        out.append(state)
    return out


def shape(tail_gain):
    """The response in floating point for one loudness of everything after the pulse."""
    rng = random.Random(20251)
    noise = one_pole([rng.gauss(0.0, 1.0) for _ in range(LENGTH)], 0.35)
    noise = one_pole(noise, 0.5)  # two poles: the diffuse part is dark, like the cone's off-axis sound

    body = [0.0] * LENGTH
    for n in range(MINIMUM_AT, LAST + 1):
        t = n - MINIMUM_AT
        v = 0.0
        for f, tau, a, phase in RESONANCES:
            v += a * math.exp(-t / tau) * math.cos(2.0 * math.pi * f * t / RATE + phase)
        rise = 1.0 - math.exp(-t / 5.0)  # the box and room build up after the direct pulse
        diffuse = 5200.0 * rise * (0.82 * math.exp(-t / 90.0) + 0.18 * math.exp(-t / 640.0)) * noise[n]
        # Everything after the first swing scales with tail_gain, faded in so the join stays smooth.
        weight = 1.0 + (tail_gain - 1.0) * min(1.0, t / 200.0)
        body[n] = (v + diffuse) * weight

    # Join: sample 24 is the negative swing's bottom; later samples approach the model smoothly.
    offset = MINIMUM - body[MINIMUM_AT]
    for n in range(MINIMUM_AT, LAST + 1):
        body[n] += offset * math.exp(-(n - MINIMUM_AT) / 2.2)
    return body


def quantise(body):
    h = [0] * LENGTH
    h[:len(HEAD)] = HEAD
    for n in range(MINIMUM_AT, LAST + 1):
        h[n] = int(round(body[n]))
    h[MINIMUM_AT] = MINIMUM
    # Keep the stated extremes unique to their samples.
    for n in range(MINIMUM_AT + 1, LAST + 1):
        h[n] = max(MINIMUM + 1, min(PEAK - 1, h[n]))
    if h[LAST] == 0:
        h[LAST] = 1 if body[LAST] >= 0 else -1
    return h


def energy_edge(h):
    total = sum(v * v for v in h)
    running = 0
    for n, v in enumerate(h):
        running += v * v
        if running >= 0.99 * total:
            return n
    return len(h) - 1


def build():
    # The loudness of the tail sets where the 99 % point falls; search it.
    low, high = 0.05, 20.0
    for _ in range(200):
        middle = 0.5 * (low + high)
        h = quantise(shape(middle))
        edge = energy_edge(h)
        if edge == ENERGY_EDGE:
            return h
        if edge < ENERGY_EDGE:
            low = middle
        else:
            high = middle
    raise SystemExit("no tail loudness puts the 99 % point at sample %d" % ENERGY_EDGE)


def check(h):
    assert len(h) == LENGTH
    assert h[:len(HEAD)] == HEAD
    assert max(h) == PEAK and h.index(PEAK) == PEAK_AT and h.count(PEAK) == 1
    assert min(h) == MINIMUM
    assert energy_edge(h) == ENERGY_EDGE
    assert h[LAST] != 0 and all(v == 0 for v in h[LAST + 1:])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "effects", "CabinetResponse.data")
    h = build()
    check(h)
    lines = ["// The cabinet stage's impulse response: %d values, x 1/32768." % LENGTH,
             "// Generated by tools/cabinet/make_cabinet_response.py; do not edit."]
    for i in range(0, LENGTH, 16):
        lines.append(", ".join("%d" % v for v in h[i:i + 16]) + ",")
    with open(target, "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
