#!/usr/bin/python3
"""Imported SoundFont presets against FluidSynth playing the same bank.

For every melodic preset (bank 0) of the bank, notes 48, 60 and 72 at velocity
100 are rendered by FluidSynth (its default 4-point interpolation, gain 1,
reverb and chorus off) and by tolvane-render from the imported instrument.
Compared per note: the fundamental (within 5 cents) and the RMS level over the
first 500 ms (within 3 dB, after removing the one offset common to the whole
bank, the median difference). Prints the distribution and the worst notes;
fails when fewer notes agree than --require asks (per cent, default 95).

usage: compare_fluidsynth.py BANK.sf2 KVXTOOL TOLVANE_RENDER WORK_FOLDER [--require PERCENT]
"""

import os
import struct
import subprocess
import sys

import numpy as np

RATE = 48000
NOTES = (48, 60, 72)
NOTE_SECONDS = 1.0   # held
GAP_SECONDS = 1.0    # after the note-off, before the next note


def midi_file(path, program):
    """A type-0 file: a program change (for FluidSynth) and the three notes."""
    ticks = 480  # per quarter note at 120 bpm: 960 ticks a second
    events = bytearray()

    def delta(value):
        out = [value & 0x7F]
        value >>= 7
        while value:
            out.insert(0, (value & 0x7F) | 0x80)
            value >>= 7
        return bytes(out)

    if program is not None:
        events += delta(0) + bytes([0xC0, program])
    step = int((NOTE_SECONDS + GAP_SECONDS) * 960)
    held = int(NOTE_SECONDS * 960)
    for i, note in enumerate(NOTES):
        events += delta(0 if i == 0 else step - held) + bytes([0x90, note, 100])
        events += delta(held) + bytes([0x80, note, 0])
    events += delta(step - held) + bytes([0xFF, 0x2F, 0x00])
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def read_wav(path):
    """Mono mix of a WAV file: integer PCM of 16, 24 or 32 bits, or 32-bit float."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, bits)
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    tag, channels, bits = fmt
    if tag == 3 and bits == 32:
        values = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        values = np.frombuffer(samples, dtype="<i2").astype(np.float64) / 32768.0
    elif tag == 1 and bits == 32:
        values = np.frombuffer(samples, dtype="<i4").astype(np.float64) / 2147483648.0
    elif tag == 1 and bits == 24:
        raw = np.frombuffer(samples[:len(samples) // 3 * 3], dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        values = ((raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)) << 8 >> 8).astype(np.float64) / 8388608.0
    else:
        raise ValueError(f"{path}: format {tag}, {bits} bits")
    values = values[:len(values) // channels * channels]
    return values.reshape(-1, channels).mean(axis=1)


def fundamental(signal, expected_hz):
    """The strongest spectral peak within a fifth of the expected pitch, refined."""
    window = signal * np.hanning(len(signal))
    size = 1 << 20
    spectrum = np.abs(np.fft.rfft(window, size))
    hz = np.fft.rfftfreq(size, 1.0 / RATE)
    band = (hz > expected_hz / 1.5) & (hz < expected_hz * 1.5)
    if not band.any() or spectrum[band].max() <= 0:
        return None
    index = np.flatnonzero(band)[np.argmax(spectrum[band])]
    a, b, c = np.log(spectrum[index - 1:index + 2] + 1e-30)
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    return (index + shift) * RATE / size


def note_measures(signal):
    """Per note: its RMS over the first 500 ms and its fundamental from 100 to 600 ms."""
    measures = []
    step = int((NOTE_SECONDS + GAP_SECONDS) * RATE)
    for i, n in enumerate(NOTES):
        part = signal[i * step:i * step + step]
        first = part[:RATE // 2]
        rms = float(np.sqrt(np.mean(first ** 2))) if len(first) else 0.0
        steady = part[int(0.1 * RATE):int(0.6 * RATE)]
        pitch = fundamental(steady, 440.0 * 2 ** ((n - 69) / 12)) if rms > 1e-5 and len(steady) > 1000 else None
        measures.append((n, rms, pitch))
    return measures


def main():
    bank, kvxtool, render, work = sys.argv[1:5]
    required = float(sys.argv[sys.argv.index("--require") + 1]) if "--require" in sys.argv else 95.0
    os.makedirs(work, exist_ok=True)
    imported = os.path.join(work, "imported")
    subprocess.run([kvxtool, "import", bank, imported, "--all"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The imported files carry the bank and program in their info text.
    info = {}
    for name in sorted(os.listdir(imported)):
        if name.endswith(".kvx"):
            out = subprocess.run([kvxtool, "info", os.path.join(imported, name), "--json"], capture_output=True, text=True)
            text = out.stdout
            marker = text.find("Imported from")
            if marker < 0:
                continue
            words = text[marker:].split('"')[0].replace(",", "").split()
            bank_number, program = int(words[words.index("bank") + 1]), int(words[words.index("program") + 1])
            if bank_number == 0:
                info[program] = os.path.join(imported, name)

    rows = []
    for program, instrument in sorted(info.items()):
        song_fluid = os.path.join(work, f"p{program}-fluid.mid")
        song_ours = os.path.join(work, f"p{program}.mid")
        midi_file(song_fluid, program)
        midi_file(song_ours, None)
        fluid_wav = os.path.join(work, f"p{program}-fluidsynth.wav")
        ours_wav = os.path.join(work, f"p{program}-tolvane.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "1", "-R", "0", "-C", "0", "-r", str(RATE), "-T", "wav",
                        "-O", "float", "-F", fluid_wav, bank, song_fluid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([render, instrument, song_ours, "-o", ours_wav, "--rate", str(RATE)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fluid = note_measures(read_wav(fluid_wav))
        ours = note_measures(read_wav(ours_wav))
        name = os.path.basename(instrument)[:-4]
        for (note, fluid_rms, fluid_hz), (_, our_rms, our_hz) in zip(fluid, ours):
            rows.append((program, name, note, fluid_rms, fluid_hz, our_rms, our_hz))

    level_differences = [20 * np.log10(o / f) for _, _, _, f, _, o, _ in rows if f > 1e-5 and o > 1e-5]
    offset = float(np.median(level_differences)) if level_differences else 0.0
    good, report = 0, []
    for program, name, note, fluid_rms, fluid_hz, our_rms, our_hz in rows:
        cents = 1200 * np.log2(our_hz / fluid_hz) if fluid_hz and our_hz else None
        level = 20 * np.log10(our_rms / fluid_rms) - offset if fluid_rms > 1e-5 and our_rms > 1e-5 else None
        ok = cents is not None and abs(cents) <= 5 and level is not None and abs(level) <= 3
        good += ok
        report.append((ok, program, name, note, cents, level))

    print(f"{len(rows)} notes of {len(info)} melodic presets; common level offset {offset:+.2f} dB (ours - FluidSynth)")
    cents_values = [abs(r[4]) for r in report if r[4] is not None]
    level_values = [abs(r[5]) for r in report if r[5] is not None]
    if cents_values:
        print("pitch |cents|: median %.2f, 95th percentile %.2f, max %.2f" % (np.median(cents_values), np.percentile(cents_values, 95), max(cents_values)))
    if level_values:
        print("level |dB| after the offset: median %.2f, 95th percentile %.2f, max %.2f" % (np.median(level_values), np.percentile(level_values, 95), max(level_values)))
    worst = sorted((r for r in report if not r[0]), key=lambda r: -(abs(r[5] or 99) + abs(r[4] or 99) / 10))
    for ok, program, name, note, cents, level in worst[:int(os.environ.get("SHOW_WORST", "15"))]:
        print(f"  outside: program {program:3d} {name:24s} note {note}: "
              + (f"{cents:+.1f} cents" if cents is not None else "no pitch") + ", "
              + (f"{level:+.1f} dB" if level is not None else "silent"))
    pitch_only = sum(1 for r in report if not r[0] and r[4] is not None and abs(r[4]) > 5 and r[5] is not None and abs(r[5]) <= 3)
    level_only = sum(1 for r in report if not r[0] and r[4] is not None and abs(r[4]) <= 5)
    print(f"outside on pitch alone: {pitch_only}, on level alone: {level_only}, other: {len(rows) - good - pitch_only - level_only}")
    share = good / len(rows) if rows else 0.0
    print(f"{good} of {len(rows)} notes agree ({100 * share:.1f} %)")
    if 100 * share < required:
        print(f"fewer than the required {required:.0f} % agree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
