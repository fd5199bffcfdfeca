# Quillmar subtitle batch, passed to Python with -c:
#   argv[1] request file (a JSON array of {"path", "audio_path"}), argv[2] the SenseVoiceSmall
#   model folder, argv[3] device ("cpu" or "mps"), argv[4] the temporary parent folder.
# For each file it prints {"event": "started", "path": ...} and then
# {"event": "completed", "path": ..., "segments": [...], "error": null or a text}; a file
# that fails is reported and the next one follows. Only a local model folder is used:
# nothing is fetched from a model hub. A failure outside a file (request file, model load)
# ends the script with a traceback and a non-zero status.
import json
import os
import re
import shutil
import sys
import tempfile

SAMPLE_RATE = 16000
FRAME = 512
HOP = 160
TOP_DB = 40
MIN_DETECTION = 1920      # 0.12 s
PADDING = 1920            # 0.12 s
MERGE_GAP = 5600          # 0.35 s
MIN_PART = 4000           # 0.25 s
MAX_PIECE = 480000        # 30 s
TEMP_PREFIX = "quillmar-subtitle-"
BLOCK = 1 << 20           # samples per step of the long-array passes
NOTHING_RECOGNISED = "未识别出可用字幕。"
MODEL_NOT_FOUND = "尚未找到 SenseVoiceSmall。"
TAG = re.compile(r"<\|.*?\|>")


def clean_text(text):
    return TAG.sub("", str(text or "")).strip()


def sample_ms(position):
    """Milliseconds of a 16 kHz sample position, an exact half going to the even neighbour."""
    return max(0, int(round(position * 1000 / SAMPLE_RATE)))


def mono(data):
    import numpy as np
    data = np.asarray(data, dtype=np.float32)
    return data.mean(axis=1, dtype=np.float32) if data.ndim > 1 else data


def resample_linear(samples, rate):
    """Linear interpolation onto round(n × 16000 / rate) evenly spaced positions (at least one),
    block by block so an hour-long file needs no index arrays of its whole length."""
    import numpy as np
    samples = np.asarray(samples, dtype=np.float32)
    count = len(samples)
    if rate == SAMPLE_RATE or count == 0:
        return samples
    target = max(1, int(round(count * SAMPLE_RATE / rate)))
    step = (count - 1) / (target - 1) if target > 1 else 0.0
    out = np.empty(target, dtype=np.float32)
    for begin in range(0, target, BLOCK):
        end = min(target, begin + BLOCK)
        positions = np.minimum(np.arange(begin, end, dtype=np.float64) * step, count - 1)
        if end == target:
            positions[-1] = count - 1
        base = positions.astype(np.int64)
        frac = positions - base
        after = np.minimum(base + 1, count - 1)
        out[begin:end] = samples[base] * (1.0 - frac) + samples[after] * frac
    return out


def energy_intervals(samples):
    """Runs of frames whose level is within 40 dB of the loudest frame, as sample ranges."""
    import numpy as np
    samples = np.asarray(samples, dtype=np.float32)
    count = len(samples)
    if count == 0:
        return []
    sums = np.empty(count + 1, dtype=np.float64)
    sums[0] = 0.0
    for begin in range(0, count, BLOCK):
        end = min(count, begin + BLOCK)
        np.cumsum(np.square(samples[begin:end], dtype=np.float64), out=sums[begin + 1:end + 1])
        sums[begin + 1:end + 1] += sums[begin]
    starts = np.arange(0, count, HOP)
    ends = np.minimum(starts + FRAME, count)
    lengths = np.maximum(ends - starts, 1)
    levels = np.sqrt(np.maximum(sums[ends] - sums[starts], 0.0) / lengths)
    loudest = float(levels.max())
    if loudest <= 0.0:
        return []
    active = levels >= loudest * 10.0 ** (-TOP_DB / 20.0)
    edges = np.diff(np.concatenate(([0], active.astype(np.int8), [0])))
    firsts = np.flatnonzero(edges == 1)
    lasts = np.flatnonzero(edges == -1) - 1
    return [(int(starts[a]), int(ends[b])) for a, b in zip(firsts, lasts)]


def speech_pieces(intervals, total):
    """Detections padded, merged and cut into the pieces the model is given."""
    merged = []
    for start, end in intervals:
        if end - start < MIN_DETECTION:
            continue
        start, end = max(0, start - PADDING), min(total, end + PADDING)
        if merged and start - merged[-1][1] <= MERGE_GAP:
            merged[-1][1] = max(merged[-1][1], end)
        else:
            merged.append([start, end])
    pieces = []
    for start, end in merged:
        if end - start < MIN_PART:
            continue
        for piece_start in range(start, end, MAX_PIECE):
            piece_end = min(end, piece_start + MAX_PIECE)
            if piece_end - piece_start >= MIN_PART:
                pieces.append((piece_start, piece_end))
    return pieces


def load_audio(path):
    """16 kHz mono samples and the speech intervals: librosa when it works, else soundfile."""
    try:
        import librosa
        samples, _ = librosa.load(path, sr=SAMPLE_RATE, mono=True)
        intervals = librosa.effects.split(samples, top_db=TOP_DB, frame_length=FRAME, hop_length=HOP)
        return samples, [(int(a), int(b)) for a, b in intervals]
    except Exception:
        pass
    import soundfile
    data, rate = soundfile.read(path, dtype="float32", always_2d=False)
    samples = resample_linear(mono(data), rate)
    return samples, energy_intervals(samples)


def transcribe_file(model, audio_path, temp_parent):
    import soundfile
    samples, intervals = load_audio(audio_path)
    pieces = speech_pieces(intervals, len(samples))
    os.makedirs(temp_parent, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=TEMP_PREFIX, dir=temp_parent)
    segments = []
    try:
        for index, (start, end) in enumerate(pieces):
            piece = os.path.join(folder, "segment-%05d.wav" % index)
            soundfile.write(piece, samples[start:end], SAMPLE_RATE, subtype="PCM_16")
            result = model.generate(input=piece, language="auto", use_itn=True)
            text = clean_text(result[0].get("text", "") if result else "")
            if text:
                segments.append({"start_ms": sample_ms(start), "end_ms": sample_ms(end), "text": text})
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if not segments:
        raise RuntimeError(NOTHING_RECOGNISED)
    return segments


def emit(payload):
    sys.stdout.write(json.dumps(payload, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def main(argv):
    with open(argv[1], encoding="utf-8") as request_file:
        items = json.load(request_file)
    if not os.path.isdir(argv[2]):
        raise RuntimeError(MODEL_NOT_FOUND)
    from funasr import AutoModel
    model = AutoModel(model=argv[2], disable_update=True, log_level="ERROR", device=argv[3])
    for item in items:
        path = item["path"]
        emit({"event": "started", "path": path})
        try:
            segments = transcribe_file(model, item["audio_path"], argv[4])
            emit({"event": "completed", "path": path, "segments": segments, "error": None})
        except Exception as failure:
            emit({"event": "completed", "path": path, "segments": [], "error": str(failure) or type(failure).__name__})
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
