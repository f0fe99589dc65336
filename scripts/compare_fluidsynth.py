#!/usr/bin/python3
"""Imported SoundFont presets against FluidSynth playing the same bank.

Every preset of the bank, of every bank number, plays notes 48, 60 and 72 at
velocity 100, rendered by FluidSynth (its default 4-point interpolation, gain
1, reverb and chorus off) and by tolvane-render from the imported instrument.

Melodic presets (General MIDI programs 0-111 outside the drum bank 128) are
compared per note on the fundamental (within 5 cents) and the RMS level over
the first 500 ms (within 3 dB, after removing the bank's common offset, the
median difference of the melodic notes). Unpitched presets (programs 112-127:
percussion and sound effects) and drum kits (bank 128, played on MIDI channel
10) have no fundamental to measure and are compared on level alone. A note
neither player sounds (at or below -80 dBFS: no zone covers the key, or the
preset is silent at the controllers' default values) is left out.

Prints the common offset (which imported instruments should bring near 0 dB),
the distributions and the worst notes; fails when fewer melodic notes agree
than --require asks (per cent, default 89).

usage: compare_fluidsynth.py BANK.sf2|sf3 KVXTOOL TOLVANE_RENDER WORK_FOLDER [--require PERCENT]
"""

import json
import os
import struct
import subprocess
import sys

import numpy as np

RATE = 48000
NOTES = (48, 60, 72)
NOTE_SECONDS = 1.0   # held
SILENT = 1e-4        # RMS at or below -80 dBFS: the note does not sound
GAP_SECONDS = 1.0    # after the note-off, before the next note


def delta(value):
    """A MIDI variable-length quantity (a delta time)."""
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def midi_file(path, program, bank=0, channel=0):
    """A type-0 file: bank select and program change (for FluidSynth) and the three notes."""
    ticks = 480  # per quarter note at 120 bpm: 960 ticks a second
    events = bytearray()

    if program is not None:
        if bank and bank != 128:
            events += delta(0) + bytes([0xB0 | channel, 0, bank & 0x7F]) + delta(0) + bytes([0xB0 | channel, 32, 0])
        events += delta(0) + bytes([0xC0 | channel, program])
    step = int((NOTE_SECONDS + GAP_SECONDS) * 960)
    held = int(NOTE_SECONDS * 960)
    for i, note in enumerate(NOTES):
        events += delta(0 if i == 0 else step - held) + bytes([0x90 | channel, note, 100])
        events += delta(held) + bytes([0x80 | channel, note, 0])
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
    # A parabola through the peak and its neighbours moves it by at most half a
    # bin (a flat, near-silent window could otherwise move it anywhere).
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) < 0 else 0.0
    return (index + max(-0.5, min(0.5, shift))) * RATE / size


def note_measures(signal):
    """Per note: its RMS over the first 500 ms and its fundamental from 100 to 600 ms."""
    measures = []
    step = int((NOTE_SECONDS + GAP_SECONDS) * RATE)
    for i, n in enumerate(NOTES):
        part = signal[i * step:i * step + step]
        first = part[:RATE // 2]
        rms = float(np.sqrt(np.mean(first ** 2))) if len(first) else 0.0
        steady = part[int(0.1 * RATE):int(0.6 * RATE)]
        steady_rms = float(np.sqrt(np.mean(steady ** 2))) if len(steady) else 0.0
        pitch = fundamental(steady, 440.0 * 2 ** ((n - 69) / 12)) if steady_rms > 1e-4 and len(steady) > 1000 else None
        measures.append((n, rms, pitch))
    return measures


def main():
    bank, kvxtool, render, work = sys.argv[1:5]
    required = float(sys.argv[sys.argv.index("--require") + 1]) if "--require" in sys.argv else 89.0
    os.makedirs(work, exist_ok=True)
    imported = os.path.join(work, "imported")
    subprocess.run([kvxtool, "import", bank, imported, "--all"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The imported files carry the bank and program in their info text.
    info = {}
    paths = sorted(os.path.join(folder, name) for folder, _, names in os.walk(imported) for name in names)
    for path in paths:
        if path.endswith(".kvx"):
            out = subprocess.run([kvxtool, "info", path, "--json"], capture_output=True, text=True)
            text = out.stdout
            marker = text.find("Imported from")
            if marker < 0:
                continue
            words = text[marker:].split('"')[0].replace(",", "").split()
            bank_number, program = int(words[words.index("bank") + 1]), int(words[words.index("program") + 1])
            # Each zone's ranges, and whether it is stereo or panned hard (which
            # the level is checked for apart from centred mono zones).
            zones = [(z["record"]["lowKey"], z["record"]["highKey"], z["record"]["lowVelocity"], z["record"]["highVelocity"],
                      z["channels"] == 2 or abs(z["record"]["pan"]) > 0.5)
                     for g in json.loads(text)["groups"] for z in g["zones"]]
            info[(bank_number, program)] = (path, zones)

    rows = []
    for (bank_number, program), (instrument, zones) in sorted(info.items()):
        kit = bank_number == 128
        tag = f"b{bank_number}p{program}"
        song_fluid = os.path.join(work, f"{tag}-fluid.mid")
        song_ours = os.path.join(work, f"{tag}.mid")
        midi_file(song_fluid, program, bank_number, 9 if kit else 0)
        midi_file(song_ours, None)
        fluid_wav = os.path.join(work, f"{tag}-fluidsynth.wav")
        ours_wav = os.path.join(work, f"{tag}-tolvane.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "1", "-R", "0", "-C", "0", "-r", str(RATE), "-T", "wav",
                        "-O", "float", "-F", fluid_wav, bank, song_fluid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run([render, instrument, song_ours, "-o", ours_wav, "--rate", str(RATE)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fluid = note_measures(read_wav(fluid_wav))
        ours = note_measures(read_wav(ours_wav))
        name = os.path.basename(instrument)[:-4]
        kind = "kit" if kit else ("melodic" if program < 112 else "unpitched")
        for (note, fluid_rms, fluid_hz), (_, our_rms, our_hz) in zip(fluid, ours):
            if fluid_rms <= SILENT and our_rms <= SILENT:
                continue  # neither sounds (no zone at this key, or silent at the controllers' defaults)
            sides = [z[4] for z in zones if z[0] <= note <= z[1] and z[2] <= 100 <= z[3]]
            stereo = bool(sides) and all(sides)
            rows.append((kind, bank_number, program, name, note, fluid_rms, fluid_hz, our_rms, our_hz, stereo))

    def level_difference(r):
        return 20 * np.log10(r[7] / r[5]) if r[5] > SILENT and r[7] > SILENT else None

    melodic = [r for r in rows if r[0] == "melodic"]
    differences = [d for d in (level_difference(r) for r in (melodic or rows)) if d is not None]
    offset = float(np.median(differences)) if differences else 0.0
    report = {"melodic": [], "unpitched": [], "kit": []}
    for r in rows:
        kind, bank_number, program, name, note, fluid_rms, fluid_hz, our_rms, our_hz, _ = r
        cents = 1200 * np.log2(our_hz / fluid_hz) if fluid_hz and our_hz else None
        level = level_difference(r)
        level = level - offset if level is not None else None
        ok = level is not None and abs(level) <= 3 and (kind != "melodic" or (cents is not None and abs(cents) <= 5))
        report[kind].append((ok, bank_number, program, name, note, cents, level))

    print(f"{len(info)} presets, {len(rows)} sounding notes; common level offset {offset:+.2f} dB (ours - FluidSynth, melodic median)")
    for label, stereo in (("mono centred", False), ("stereo or hard-panned", True)):
        part = [d for d in (level_difference(r) for r in melodic if r[9] == stereo) if d is not None]
        if part:
            print(f"  level offset of notes on {label} zones: {float(np.median(part)):+.2f} dB ({len(part)} notes)")
    for kind, measure in (("melodic", "pitch and level"), ("unpitched", "level"), ("kit", "level")):
        entries = report[kind]
        if not entries:
            continue
        good = sum(1 for e in entries if e[0])
        cents_values = [abs(e[5]) for e in entries if e[5] is not None]
        level_values = [abs(e[6]) for e in entries if e[6] is not None]
        print(f"{kind}: {good} of {len(entries)} notes agree on {measure} ({100 * good / len(entries):.1f} %)")
        if cents_values and kind == "melodic":
            print("  pitch |cents|: median %.2f, 95th percentile %.2f, max %.2f" % (np.median(cents_values), np.percentile(cents_values, 95), max(cents_values)))
        if level_values:
            print("  level |dB| after the offset: median %.2f, 95th percentile %.2f, max %.2f" % (np.median(level_values), np.percentile(level_values, 95), max(level_values)))
    shown = int(os.environ.get("SHOW_WORST", "15"))
    for kind, count in (("melodic", shown), ("unpitched", shown // 3), ("kit", shown // 3)):
        worst = sorted((e for e in report[kind] if not e[0]), key=lambda e: -(abs(e[6] or 99) + abs(e[5] or 99) / 10))
        for ok, bank_number, program, name, note, cents, level in worst[:count]:
            print(f"  outside ({kind}): bank {bank_number:3d} program {program:3d} {name:24s} note {note}: "
                  + (f"{cents:+.1f} cents" if cents is not None and kind == "melodic" else "") + (", " if kind == "melodic" else "")
                  + (f"{level:+.1f} dB" if level is not None else "silent"))
    entries = report["melodic"]
    share = sum(1 for e in entries if e[0]) / len(entries) if entries else 0.0
    if 100 * share < required:
        print(f"fewer than the required {required:.0f} % of melodic notes agree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
