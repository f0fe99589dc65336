#!/usr/bin/env python3
"""Compares two 32-bit float WAV renders sample by sample.

    compare_renders.py REFERENCE.wav OTHER.wav [--tolerance DB]

Prints the largest and the RMS difference; exits non-zero when the files differ
in length or channel count, or the largest difference is above the tolerance
(in dBFS; default: the files must be identical)."""
import argparse
import math
import struct
import sys


def read(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif chunk == b'data':
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[5] != 32:
        sys.exit(f"{path}: not a 32-bit float WAV")
    return fmt[1], struct.unpack(f'<{len(samples) // 4}f', samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('reference')
    parser.add_argument('other')
    parser.add_argument('--tolerance', type=float, default=None)
    args = parser.parse_args()
    channels_a, a = read(args.reference)
    channels_b, b = read(args.other)
    if channels_a != channels_b or len(a) != len(b):
        print(f"{args.other}: {channels_b} channels, {len(b) // max(channels_b, 1)} frames; "
              f"reference {channels_a} channels, {len(a) // max(channels_a, 1)} frames")
        return 1
    largest = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    rms = math.sqrt(sum((x - y) ** 2 for x, y in zip(a, b)) / max(len(a), 1))
    db = lambda v: f"{20 * math.log10(v):.1f} dBFS" if v > 0 else "none"
    print(f"{args.other}: largest difference {db(largest)}, rms difference {db(rms)}")
    if args.tolerance is None:
        return 0 if largest == 0.0 else 1
    return 0 if largest == 0.0 or 20 * math.log10(largest) <= args.tolerance else 1


if __name__ == '__main__':
    sys.exit(main())
