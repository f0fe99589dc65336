#!/usr/bin/python3
"""The engine's render cost against FluidSynth's on the same notes.

Writes a SoundFont bank of 20 stereo samples (48 kHz, two seconds of detuned
sines, looped) with a preset spread over the keyboard, imports it with kvxtool
(played from memory, 512 voices), and renders the same MIDI file through
FluidSynth (its default 4-point interpolation, reverb and chorus off, 512
voices) and through tolvane-render: 256 notes held for the whole song (128
keys on two channels), and the same song without notes as the baseline. The
cost of each is its CPU time (user + system, best of three runs) above its
baseline; prints both and their ratio (ours / FluidSynth).

With --filter every zone sets a low-pass (initialFilterFc 7200 cents, 523 Hz,
initialFilterQ 6 dB): FluidSynth filters every voice anyway; Tolvane's voices
then play through their filter too.

usage: cost_vs_fluidsynth.py KVXTOOL TOLVANE_RENDER WORK_FOLDER [--seconds S] [--filter]
"""

import math
import os
import resource
import struct
import subprocess
import sys

from compare_fluidsynth import delta  # beside this script

RATE = 48000


def chunk(cid, data):
    pad = b"\0" if len(data) % 2 else b""
    return cid + struct.pack("<I", len(data)) + data + pad


def soundfont(path, filtered=False):
    """20 stereo pairs, one instrument with a zone pair per 6-7 keys, one preset."""
    frames = 2 * RATE
    smpl, shdr = bytearray(), bytearray()
    headers = []
    for s in range(20):
        freq = 55.0 * 2 ** (s * 6 / 12)
        for side, detune in ((4, 1.0), (2, 1.003)):
            start = len(smpl) // 2
            smpl += b"".join(struct.pack("<h", int(9000 * math.sin(2 * math.pi * freq * detune * i / RATE))) for i in range(frames))
            smpl += b"\0\0" * 46
            link = len(headers) + (1 if side == 4 else -1)
            headers.append((f"s{s}{'L' if side == 4 else 'R'}", start, start + frames, start + RATE // 2, start + frames - 1000, 36 + s * 6, link, side))
    for name, start, end, ls, le, root, link, kind in headers:
        shdr += name.encode().ljust(20, b"\0") + struct.pack("<IIIIIBbHH", start, end, ls, le, RATE, root, 0, link, kind)
    shdr += b"EOS".ljust(20, b"\0") + b"\0" * 26
    igen, ibag = bytearray(), bytearray()
    zones = 0
    for s in range(20):
        low = 0 if s == 0 else s * 6 + 6
        high = 127 if s == 19 else s * 6 + 11
        for half in (0, 1):
            ibag += struct.pack("<HH", len(igen) // 4, 0)
            igen += struct.pack("<HBB", 43, low, high) + struct.pack("<Hh", 54, 1)
            if filtered:
                igen += struct.pack("<Hh", 8, 7200) + struct.pack("<Hh", 9, 60)
            igen += struct.pack("<HH", 53, 2 * s + half)
            zones += 1
    ibag += struct.pack("<HH", len(igen) // 4, 0)
    igen += b"\0" * 4
    inst = b"Sines".ljust(20, b"\0") + struct.pack("<H", 0) + b"EOI".ljust(20, b"\0") + struct.pack("<H", zones)
    pgen = struct.pack("<HH", 41, 0) + b"\0" * 4
    pbag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0)
    phdr = b"Sines".ljust(20, b"\0") + struct.pack("<HHHIII", 0, 0, 0, 0, 0, 0) + b"EOP".ljust(20, b"\0") + struct.pack("<HHHIII", 0, 0, 1, 0, 0, 0)
    mod = b"\0" * 10
    info = chunk(b"ifil", struct.pack("<HH", 2, 4)) + chunk(b"INAM", b"Sines\0")
    pdta = b"".join(chunk(i, d) for i, d in ((b"phdr", phdr), (b"pbag", pbag), (b"pmod", mod), (b"pgen", pgen), (b"inst", inst),
                                              (b"ibag", ibag), (b"imod", mod), (b"igen", igen), (b"shdr", shdr)))
    body = b"sfbk" + chunk(b"LIST", b"INFO" + info) + chunk(b"LIST", b"sdta" + chunk(b"smpl", bytes(smpl))) + chunk(b"LIST", b"pdta" + pdta)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def song(path, seconds, notes):
    """Type 0, 960 ticks a second: 128 keys on channels 1 and 2 held for the song."""
    events = bytearray()
    for channel in (0, 1):
        events += bytes([0, 0xC0 | channel, 0])
    held = [(c, k) for c in (0, 1) for k in range(128)][:notes]
    for c, k in held:
        events += bytes([0, 0x90 | c, k, 100])
    ticks = int(seconds * 960)
    for n, (c, k) in enumerate(held):
        events += delta(ticks if n == 0 else 0) + bytes([0x80 | c, k, 0])
    if not held:
        events += delta(ticks) + bytes([0xB0, 7, 100])
    events += b"\0\xff\x2f\0"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(events)) + events)


def cpu_seconds(command):
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        best = used if best is None else min(best, used)
    return best


def main():
    kvxtool, render, work = sys.argv[1:4]
    seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 20.0
    os.makedirs(work, exist_ok=True)
    bank = os.path.join(work, "sines.sf2")
    soundfont(bank, "--filter" in sys.argv)
    imported = os.path.join(work, "imported")
    subprocess.run([kvxtool, "import", bank, imported, "--plain-names"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    kvx = os.path.join(imported, "Sines.kvx")
    # Played from memory, with room for every note.
    data = bytearray(open(kvx, "rb").read())
    at = data.index(b"\0", 9) + 1
    at = data.index(b"\0", at) + 1
    data[at + 16:at + 24] = struct.pack("<ii", 0, 0)           # disk streaming: active, stored
    data[at + 24:at + 32] = struct.pack("<ii", 512, 512)       # voices: active, stored (the fields after)
    open(kvx, "wb").write(data)

    results = {}
    for notes in (0, 256):
        mid = os.path.join(work, f"notes{notes}.mid")
        song(mid, seconds, notes)
        fluid = cpu_seconds(["fluidsynth", "-ni", "-q", "-g", "1", "-R", "0", "-C", "0", "-r", str(RATE), "-T", "wav",
                             "-o", "synth.polyphony=512", "-F", os.path.join(work, "fluid.wav"), bank, mid])
        ours = cpu_seconds([render, kvx, mid, "-o", os.path.join(work, "ours.wav"), "--rate", str(RATE)])
        results[notes] = (fluid, ours)
    fluid = results[256][0] - results[0][0]
    ours = results[256][1] - results[0][1]
    voice_samples = 256 * seconds * RATE
    print(f"FluidSynth: {fluid:.2f} s above its baseline ({fluid * 1e9 / voice_samples:.2f} ns per voice-sample)")
    print(f"Tolvane:    {ours:.2f} s above its baseline ({ours * 1e9 / voice_samples:.2f} ns per voice-sample)")
    print(f"ratio (Tolvane / FluidSynth): {ours / fluid:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
