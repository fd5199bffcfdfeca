#!/usr/bin/python3
"""Generates a folder of tagged audio files for the benchmarks, fast.

ffmpeg makes a few base streams once; every file is then written around them by this
script with its own tags, so the cost is one ffmpeg call per base, not per file.

  BWF WAV   48 kHz 24-bit stereo, 0.2-0.5 s, bext + iXML (a quarter keep iXML after the audio)
  MP3       ID3v2.4 (title, artist, album, genre, comment, two TXXX, some padding)
  FLAC      Vorbis comments, a 96x96 JPEG front cover on every fourth file
  AIFF      48 kHz 16-bit stereo, 0.2-0.5 s, NAME/AUTH/ANNO chunks and an ID3 chunk
  M4A       AAC with an iTunes ilst (title, artist, album, genre, comment)

Layouts: "by-format" puts each format in its own folder (wav/, mp3/, ...); "nested"
spreads all files over Library N/CATEGORY/Subcategory folders, as a sound library is.

Usage: make_audio_library.py OUT [--wav N] [--mp3 N] [--flac N] [--aiff N] [--m4a N]
                             [--layout by-format|nested] [--seed N]
Needs ffmpeg; standard library only.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import tempfile
from xml.sax.saxutils import escape

parser = argparse.ArgumentParser(description="Generate tagged audio files for benchmarks.")
parser.add_argument("out")
for kind, default in (("wav", 2000), ("mp3", 500), ("flac", 500), ("aiff", 0), ("m4a", 0)):
    parser.add_argument("--" + kind, type=int, default=default, metavar="N")
parser.add_argument("--layout", choices=("by-format", "nested"), default="by-format")
parser.add_argument("--seed", type=int, default=20240611)
args = parser.parse_args()
out = args.out
n_wav, n_mp3, n_flac, n_aiff, n_m4a = args.wav, args.mp3, args.flac, args.aiff, args.m4a
rng = random.Random(args.seed)

DURATIONS = ("0.5", "0.75", "1.0", "1.5", "2.0")


def ffmpeg(*argv):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *argv], check=True)


def make_bases(src):
    # 24-bit stereo PCM the WAV files slice their audio from; 16-bit big-endian for AIFF.
    mix = ["-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=48000",
           "-f", "lavfi", "-i", "anoisesrc=duration=1:sample_rate=48000:amplitude=0.05:seed=7",
           "-filter_complex", "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"]
    ffmpeg(*mix, "-f", "s24le", "-c:a", "pcm_s24le", os.path.join(src, "pcm.raw"))
    if n_aiff:
        ffmpeg(*mix, "-f", "s16be", "-c:a", "pcm_s16be", os.path.join(src, "pcm16be.raw"))
    for d in DURATIONS:
        tone = lambda f: ["-f", "lavfi", "-i", "sine=frequency=%d:duration=%s:sample_rate=48000" % (f, d),
                          "-ac", "2"]
        if n_mp3:
            ffmpeg(*tone(660), "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                   os.path.join(src, "base_%s.mp3" % d))
        if n_flac:
            ffmpeg(*tone(330), "-c:a", "flac", "-sample_fmt", "s16", os.path.join(src, "base_%s.flac" % d))
        if n_m4a:
            # No faststart: moov stays after mdat, so rewriting it moves no sample offsets.
            ffmpeg(*tone(550), "-c:a", "aac", "-b:a", "96k", "-map_metadata", "-1",
                   os.path.join(src, "base_%s.m4a" % d))
    if n_flac:
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=96x96:rate=1", "-frames:v", "1", "-q:v", "5",
               os.path.join(src, "cover.jpg"))


WORDS = ("door slam metal heavy wood creak footsteps gravel rain roof thunder distant "
         "crowd murmur engine idle car pass whoosh impact glass break wind howl bird "
         "chirp forest ambience water stream splash fire crackle servo motor click "
         "button switch paper rustle cloth movement drone low rumble").split()
CJK = ["关门声", "金属撞击", "脚步声", "雨声", "雷声", "人群", "风声", "鸟鸣", "水流", "火焰"]
PEOPLE = ["A. Rivera", "K. Tanaka", "M. Okafor", "L. Dubois", "S. Novak", "陈静"]


def phrase(lo, hi):
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    if rng.random() < 0.2:
        words.append(rng.choice(CJK))
    return " ".join(words)


def fixed(text, size):
    data = text.encode("utf-8")[:size]
    return data + b"\0" * (size - len(data))


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


# --- WAV / BWF -----------------------------------------------------------------------
FRAME = 6  # 24-bit stereo
fmt_chunk = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 48000, 48000 * FRAME, FRAME, 24))


def bext_chunk(i, desc):
    history = ("A=PCM,F=48000,W=24,M=stereo,T=field recorder\r\n"
               "A=PCM,F=48000,W=24,M=stereo,T=edit %d\r\n" % i)
    body = (fixed(desc, 256) + fixed(rng.choice(PEOPLE), 32) + fixed("QB%08d" % i, 32)
            + fixed("2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28)), 10)
            + fixed("%02d:%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59),
                                        rng.randint(0, 59)), 8)
            + struct.pack("<QH", rng.randint(0, 48000 * 3600 * 10), 2)
            + b"\0" * 64 + struct.pack("<hhhhh", -2300, 500, -100, -1800, -2000)
            + b"\0" * 180 + history.encode("ascii"))
    return chunk(b"bext", body)


def ixml_chunk(i, desc):
    names = ["MixL", "MixR"]
    tracks = "".join(
        "<TRACK><CHANNEL_INDEX>%d</CHANNEL_INDEX><INTERLEAVE_INDEX>%d</INTERLEAVE_INDEX>"
        "<NAME>%s</NAME></TRACK>" % (n + 1, n + 1, name) for n, name in enumerate(names))
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>'
           "<IXML_VERSION>2.10</IXML_VERSION>"
           "<PROJECT>%s</PROJECT><SCENE>%d</SCENE><TAKE>%d</TAKE><TAPE>T%03d</TAPE>"
           "<NOTE>%s</NOTE>"
           "<USER>Category=%s&#10;Library=Bench Library&#10;Keywords=%s</USER>"
           "<SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE>"
           "<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED>"
           "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT>%s</TRACK_LIST>"
           "</BWFXML>") % (escape(phrase(1, 3)), i % 97, i % 13, i % 500,
                           escape(desc), escape(rng.choice(WORDS).upper()),
                           escape(phrase(3, 8)), tracks)
    return chunk(b"iXML", xml.encode("utf-8"))


def write_wav(path, i):
    seconds = rng.uniform(0.2, 0.5)
    frames = int(48000 * seconds)
    need = frames * FRAME
    start = rng.randrange(0, len(pcm) - need + 1, FRAME)
    audio = pcm[start:start + need]
    desc = phrase(4, 12)
    data = chunk(b"data", audio)
    ixml = ixml_chunk(i, desc)
    # A quarter keep iXML behind the audio, as some recorders write it.
    if i % 4 == 3:
        body = b"WAVE" + bext_chunk(i, desc) + fmt_chunk + data + ixml
    else:
        body = b"WAVE" + bext_chunk(i, desc) + fmt_chunk + ixml + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


# --- MP3 / ID3v2.4 ---------------------------------------------------------------------
def synchsafe(n):
    return bytes(((n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F))


def id3_frame(fid, body):
    return fid + synchsafe(len(body)) + b"\0\0" + body


def id3_text(fid, text):
    return id3_frame(fid, b"\x03" + text.encode("utf-8"))


def id3_tag(i):
    frames = (id3_text(b"TIT2", phrase(2, 6)) + id3_text(b"TPE1", rng.choice(PEOPLE))
              + id3_text(b"TALB", "Bench Album %d" % (i % 25))
              + id3_text(b"TCON", "Sound Effects")
              + id3_frame(b"COMM", b"\x03eng\0" + phrase(5, 15).encode("utf-8"))
              + id3_frame(b"TXXX", b"\x03CATEGORY\0" + rng.choice(WORDS).upper().encode())
              + id3_frame(b"TXXX", b"\x03KEYWORDS\0" + phrase(3, 8).encode("utf-8")))
    frames += b"\0" * rng.choice((0, 256, 1024))  # padding, as taggers leave it
    return b"ID3\x04\x00\x00" + synchsafe(len(frames)) + frames



# --- FLAC ------------------------------------------------------------------------------


def flac_parts(data):
    assert data[:4] == b"fLaC"
    pos, kept = 4, []
    while True:
        header = data[pos]
        size = int.from_bytes(data[pos + 1:pos + 4], "big")
        kind = header & 0x7F
        if kind in (0, 3):  # STREAMINFO, SEEKTABLE
            kept.append((kind, data[pos + 4:pos + 4 + size]))
        pos += 4 + size
        if header & 0x80:
            return kept, data[pos:]


def flac_block(kind, body, last):
    return bytes(((0x80 if last else 0) | kind,)) + len(body).to_bytes(3, "big") + body


def vorbis_comment(i):
    vendor = b"reference libFLAC 1.4.2 20221022"
    items = ["TITLE=" + phrase(2, 6), "ARTIST=" + rng.choice(PEOPLE),
             "ALBUM=Bench Album %d" % (i % 25), "GENRE=Sound Effects",
             "COMMENT=" + phrase(5, 15), "DESCRIPTION=" + phrase(4, 12),
             "CATEGORY=" + rng.choice(WORDS).upper(), "TRACKNUMBER=%d" % (i % 99 + 1)]
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(items))
    for item in items:
        raw = item.encode("utf-8")
        body += struct.pack("<I", len(raw)) + raw
    return body


def picture():
    mime, desc = b"image/jpeg", b"cover"
    return (struct.pack(">I", 3) + struct.pack(">I", len(mime)) + mime
            + struct.pack(">I", len(desc)) + desc + struct.pack(">IIIII", 96, 96, 24, 0,
                                                                len(cover)) + cover)




def write_flac(path, i):
    kept, frames = rng.choice(flac_bases)
    blocks = [(kind, body) for kind, body in kept] + [(4, vorbis_comment(i))]
    if i % 4 == 0:  # a front cover on every fourth file
        blocks.append((6, picture()))
    blocks.append((1, b"\0" * 1024))
    out_bytes = b"fLaC" + b"".join(
        flac_block(kind, body, n == len(blocks) - 1) for n, (kind, body) in enumerate(blocks))
    with open(path, "wb") as f:
        f.write(out_bytes + frames)


# --- AIFF ------------------------------------------------------------------------------
AIFF_FRAME = 4  # 16-bit stereo
# 48000 as an 80-bit IEEE extended float (exponent 16383 + 15, mantissa 0xBB80 << 48).
RATE_48K = bytes.fromhex("400EBB80000000000000")


def aiff_chunk(cid, body):
    return cid + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def write_aiff(path, i):
    frames = int(48000 * rng.uniform(0.2, 0.5))
    need = frames * AIFF_FRAME
    start = rng.randrange(0, len(pcm16be) - need + 1, AIFF_FRAME)
    comm = aiff_chunk(b"COMM", struct.pack(">hIh", 2, frames, 16) + RATE_48K)
    ssnd = aiff_chunk(b"SSND", struct.pack(">II", 0, 0) + pcm16be[start:start + need])
    texts = (aiff_chunk(b"NAME", phrase(2, 6).encode("utf-8"))
             + aiff_chunk(b"AUTH", rng.choice(PEOPLE).encode("utf-8"))
             + aiff_chunk(b"ANNO", phrase(4, 12).encode("utf-8")))
    body = b"AIFF" + comm + texts + ssnd + aiff_chunk(b"ID3 ", id3_tag(i))
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", len(body)) + body)


# --- M4A -------------------------------------------------------------------------------
def atom(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


def atoms(data):
    pos, found = 0, []
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size < 8:  # 0 (to the end) or 64-bit sizes: ffmpeg writes neither for these
            raise ValueError("unexpected atom size in the M4A base")
        found.append((kind, data[pos + 8:pos + size]))
        pos += size
    return found


def m4a_parts(data):
    top = atoms(data)
    kinds = [kind for kind, _ in top]
    assert kinds.index(b"mdat") < kinds.index(b"moov"), "M4A base must keep moov after mdat"
    before = b"".join(atom(kind, body) for kind, body in top if kind != b"moov")
    moov = dict(top)[b"moov"]
    kept = b"".join(atom(kind, body) for kind, body in atoms(moov) if kind != b"udta")
    return before, kept


def ilst_item(kind, text):
    return atom(kind, atom(b"data", struct.pack(">II", 1, 0) + text.encode("utf-8")))


def write_m4a(path, i):
    before, moov_kept = rng.choice(m4a_bases)
    ilst = (ilst_item(b"\xa9nam", phrase(2, 6)) + ilst_item(b"\xa9ART", rng.choice(PEOPLE))
            + ilst_item(b"\xa9alb", "Bench Album %d" % (i % 25))
            + ilst_item(b"\xa9gen", "Sound Effects") + ilst_item(b"\xa9cmt", phrase(5, 15)))
    hdlr = atom(b"hdlr", b"\0" * 8 + b"mdir" + b"appl" + b"\0" * 8 + b"\0")
    meta = atom(b"meta", b"\0\0\0\0" + hdlr + atom(b"ilst", ilst))
    with open(path, "wb") as f:
        f.write(before + atom(b"moov", moov_kept + atom(b"udta", meta)))


# --- Layout ----------------------------------------------------------------------------
SUBCATEGORIES = ("Close", "Distant", "Interior", "Exterior", "Designed", "Processed", "Misc")


def name(i, ext):
    return "%05d %s.%s" % (i, "_".join(rng.choice(WORDS) for _ in range(3)), ext)


def folder(ext):
    if args.layout == "by-format":
        return os.path.join(out, ext)
    category = rng.choice(WORDS[:24]).upper()
    return os.path.join(out, "Library %d" % rng.randint(1, 5), category, rng.choice(SUBCATEGORIES))


def target(i, ext):
    directory = folder(ext)
    os.makedirs(directory, exist_ok=True)
    return os.path.join(directory, name(i, ext))


src = tempfile.mkdtemp(prefix="quillmar-audio-bases-")
try:
    make_bases(src)

    def base(name_):
        with open(os.path.join(src, name_), "rb") as f:
            return f.read()

    pcm = base("pcm.raw")
    pcm16be = base("pcm16be.raw") if n_aiff else b""
    mp3_bases = [base("base_%s.mp3" % d) for d in DURATIONS] if n_mp3 else []
    flac_bases = [flac_parts(base("base_%s.flac" % d)) for d in DURATIONS] if n_flac else []
    cover = base("cover.jpg") if n_flac else b""
    m4a_bases = [m4a_parts(base("base_%s.m4a" % d)) for d in DURATIONS] if n_m4a else []
finally:
    shutil.rmtree(src, ignore_errors=True)

for i in range(n_wav):
    write_wav(target(i, "wav"), i)
for i in range(n_mp3):
    with open(target(i, "mp3"), "wb") as f:
        f.write(id3_tag(i) + rng.choice(mp3_bases))
for i in range(n_flac):
    write_flac(target(i, "flac"), i)
for i in range(n_aiff):
    write_aiff(target(i, "aif"), i)
for i in range(n_m4a):
    write_m4a(target(i, "m4a"), i)
