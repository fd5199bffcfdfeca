#!/usr/bin/python3
"""The acoustic vector worked out again, independently, in NumPy.

Generates three sounds (noise, a chirp, a decaying burst) as WAV, MP3 and FLAC at 44.1 and
48 kHz, asks our encoder for each file's vector (the vector tool given with --tool), decodes
the same file with the ffmpeg program, computes the vector from those samples with NumPy,
and requires every component to agree within 1e-5.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

F32 = np.float32
EPS = F32(np.finfo(np.float32).eps)
RATE = 22050
TOLERANCE = 1e-5


def seq_sum(values):
    """A float32 sum taken in order, as a loop adds."""
    values = np.asarray(values, dtype=F32)
    if values.size == 0:
        return F32(0)
    return np.cumsum(values, dtype=F32)[-1]


def mel_edges():
    edges = []
    for j in range(34):
        mel = F32(j) * F32(2808.2747) / F32(33) + F32(31.748478)
        hz = F32(700) * (F32(10) ** (mel / F32(2595)) - F32(1))
        edges.append(min(int(np.floor(hz * F32(1024) / F32(RATE))), 511))
    return edges


def filterbank(edges):
    bank = np.zeros((32, 512), dtype=F32)
    for b in range(32):
        l, c, r = edges[b], edges[b + 1], edges[b + 2]
        for k in range(l, c):
            bank[b, k] = F32(k - l) / F32(c - l)
        for k in range(c, r):
            bank[b, k] = F32(r - k) / F32(r - c)
    return bank


def resample(x, rate):
    if rate == RATE:
        return x.astype(F32)
    n = len(x)
    r = RATE / rate
    length = int(np.floor(n * r))
    p = np.arange(length, dtype=np.float64) / r
    i0 = np.minimum(np.floor(p).astype(np.int64), n - 1)
    i1 = np.minimum(i0 + 1, n - 1)
    f = (p - i0).astype(F32)
    return ((F32(1) - f) * x[i0] + f * x[i1]).astype(F32)


def vector_of(mono, rate):
    x = resample(mono.astype(F32), rate)
    if len(x) < 1024:
        x = np.concatenate([x, np.zeros(1024 - len(x), dtype=F32)])
    n = len(x)
    sum_squares = seq_sum(x * x)
    peak = F32(np.max(np.abs(x)))
    nonzero = x[:-1] != 0
    crossings = int(np.count_nonzero(nonzero & (np.signbit(x[:-1]) != np.signbit(x[1:]))))

    j = np.arange(1024, dtype=F32)
    window = (F32(0.5) - F32(0.5) * np.cos(F32(2) * F32(np.pi) * j / F32(1023))).astype(F32)
    edges = mel_edges()
    bank = filterbank(edges)
    frames = (n - 1024) // 512 + 1
    k = np.arange(512)
    position = k.astype(F32) * F32(1 / 512)
    low_bins, mid_bins = position < F32(0.2), (position >= F32(0.2)) & (position < F32(0.6))
    high_bins = position >= F32(0.6)

    low = mid = high = F32(0)
    centroid = rolloff = flux_sum = F32(0)
    band_logs = np.zeros(32, dtype=F32)
    previous = np.zeros(512, dtype=F32)
    loudness = []
    for f in range(frames):
        frame = x[f * 512:f * 512 + 1024]
        spectrum = np.fft.fft((window * frame).astype(F32))
        m = np.hypot(spectrum.real[:512].astype(F32), spectrum.imag[:512].astype(F32)).astype(F32)
        low = F32(low + seq_sum(m[low_bins]))
        mid = F32(mid + seq_sum(m[mid_bins]))
        high = F32(high + seq_sum(m[high_bins]))
        total = seq_sum(m)
        weighted = seq_sum(k.astype(F32) * m)
        flux_sum = F32(flux_sum + seq_sum(np.maximum(m[1:] - previous[1:], F32(0))))
        previous = m
        if total > EPS:
            centroid = F32(centroid + weighted / total)
            reached = np.nonzero(np.cumsum(m, dtype=F32) >= F32(0.85) * total)[0]
            if reached.size:
                rolloff = F32(rolloff + F32(reached[0]))
        energies = np.array([seq_sum(m * bank[b]) for b in range(32)], dtype=F32)
        band_logs = (band_logs + np.log(energies + F32(1e-8))).astype(F32)
        loudness.append(np.sqrt(seq_sum(frame * frame) / F32(1024)))
    loudness = np.array(loudness, dtype=F32)

    F, N = F32(frames), F32(n)
    v = np.zeros(64, dtype=F32)
    v[:32] = band_logs / F
    rms = np.sqrt(sum_squares / N)
    v[32], v[33], v[34] = rms, peak, F32(crossings) / N
    v[35] = (centroid / F) / F32(1024)
    v[36] = (rolloff / F) / F32(1024)
    v[37] = flux_sum / F
    v[38] = np.log(F32(1) + N / F32(RATE))
    v[39] = peak / rms if rms > EPS else 0
    bands = max(F32(low + mid + high), EPS)
    v[40], v[41], v[42] = low / bands, mid / bands, high / bands
    with np.errstate(over='ignore', under='ignore', invalid='ignore', divide='ignore'):
        a = seq_sum(np.exp(band_logs)) / F32(32)
        v[43] = 0 if a <= EPS else np.exp(seq_sum(band_logs) / F32(32)) / a
    mean = seq_sum(loudness) / F
    q = max(frames // 5, 1)
    v[44] = 0 if mean <= EPS else (seq_sum(loudness[:q]) / F32(q)) / mean
    v[45] = F32(np.count_nonzero(loudness < F32(0.01))) / F
    for i in range(16):
        s = i * frames // 16
        e = min(max((i + 1) * frames // 16, s + 1), frames)
        v[48 + i] = seq_sum(loudness[s:e]) / F32(e - s)
    v[~np.isfinite(v)] = 0
    norm = np.sqrt(seq_sum(v * v))
    if norm > EPS:
        v = (v / norm).astype(F32)
    return v


def decode(path, channels, seconds=12.0):
    """The file's samples as ffmpeg decodes them, interleaved floats, then the channels' mean."""
    raw = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-f', 'f32le', '-acodec', 'pcm_f32le', '-'],
                         check=True, capture_output=True).stdout
    rate_text = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'a:0', '-show_entries',
                                'stream=sample_rate', '-of', 'default=nw=1:nk=1', path],
                               check=True, capture_output=True, text=True).stdout
    rate = int(rate_text.strip())
    samples = np.frombuffer(raw, dtype='<f4').reshape(-1, channels)
    target = int(np.ceil(F32(seconds) * F32(rate)))
    samples = samples[:target]
    mono = seq_sum_rows(samples) / F32(channels)
    return mono.astype(F32), rate


def seq_sum_rows(samples):
    out = samples[:, 0].astype(F32)
    for c in range(1, samples.shape[1]):
        out = (out + samples[:, c]).astype(F32)
    return out


def write_wav(path, signal, rate):
    pcm = np.clip(np.round(signal * 32767), -32768, 32767).astype('<i2')
    with wave.open(path, 'wb') as out:
        out.setnchannels(signal.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(pcm.tobytes())


def sounds(rate):
    rng = np.random.default_rng(7)
    t = np.arange(int(rate * 2.5)) / rate
    noise = np.stack([rng.uniform(-0.5, 0.5, t.size), rng.uniform(-0.3, 0.3, t.size)], axis=1)
    long_t = np.arange(int(rate * 13.0)) / rate
    # Under a noise floor 60 dB down: where an encoder leaves a band truly empty, its level is
    # the rounding of the transform alone, which a 32-bit transform (ours) and NumPy's 64-bit
    # one do not share, and its logarithm magnifies that.
    chirp = (0.6 * np.sin(2 * np.pi * (50 * long_t + (6000 - 50) / (2 * 13.0) * long_t ** 2))
             + rng.uniform(-1e-3, 1e-3, long_t.size))[:, None]
    burst = (rng.uniform(-1, 1, t.size) * np.exp(-t * 6.0) * 0.9)[:, None]
    return {'noise': noise, 'chirp': chirp, 'burst': burst}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tool', required=True)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        cases = []
        for rate in (44100, 48000):
            for name, signal in sounds(rate).items():
                wav = os.path.join(work, f'{name}-{rate}.wav')
                write_wav(wav, signal, rate)
                cases.append((wav, signal.shape[1]))
                for ext, codec in (('mp3', ['-c:a', 'libmp3lame', '-b:a', '192k']), ('flac', ['-c:a', 'flac'])):
                    out = os.path.join(work, f'{name}-{rate}.{ext}')
                    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', wav] + codec + [out], check=True)
                    cases.append((out, signal.shape[1]))
        for path, channels in cases:
            ours = subprocess.run([args.tool, path], capture_output=True, text=True)
            if ours.returncode != 0:
                failures.append(f'{os.path.basename(path)}: the encoder failed: {ours.stderr.strip()}')
                continue
            theirs = vector_of(*decode(path, channels))
            got = np.array([float(line) for line in ours.stdout.split()], dtype=np.float64)
            if got.size != 64:
                failures.append(f'{os.path.basename(path)}: {got.size} components')
                continue
            worst = int(np.argmax(np.abs(got - theirs)))
            difference = abs(got[worst] - theirs[worst])
            print(f'{os.path.basename(path)}: largest difference {difference:.2e} (component {worst})')
            if difference > TOLERANCE:
                failures.append(f'{os.path.basename(path)}: component {worst} is {got[worst]:.9g}, '
                                f'NumPy gives {theirs[worst]:.9g}')
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
