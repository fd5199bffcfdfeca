#!/usr/bin/python3
"""Writes a small seed corpus for metadata_probe_fuzz: one valid-looking file per
container. The first byte of each seed picks the file extension in the fuzz target."""
import base64
import struct
import sys
from pathlib import Path

EXT = {".wav": 0, ".rf64": 1, ".flac": 2, ".mp3": 3, ".aac": 4, ".aiff": 5, ".m4a": 6, ".ogg": 7, ".bin": 8}
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360000000000200015e2ad10000000049454e44ae426082")


def chunk(cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", len(body)) + body + pad


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_frame(fid, body, v=3):
    size = synchsafe(len(body)) if v == 4 else struct.pack(">I", len(body))
    return fid + size + b"\0\0" + body


def id3_tag(v=3):
    frames = (id3_frame(b"TIT2", b"\x00Door Slam", v) + id3_frame(b"TPE1", b"\x01\xff\xfeA\x00B\x00", v)
              + id3_frame(b"TXXX", b"\x00CATID\x00DOORWood", v) + id3_frame(b"COMM", b"\x00eng\x00a comment", v)
              + id3_frame(b"USLT", b"\x00eng\x00words", v)
              + id3_frame(b"APIC", b"\x00image/png\x00\x03\x00" + PNG, v))
    return b"ID3" + bytes([v, 0, 0]) + synchsafe(len(frames)) + frames


def wav(rf64=False):
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 4, 4, 16)
    bext = (b"Door slam".ljust(256, b"\0") + b"Quillmar".ljust(32, b"\0") + b"REF".ljust(32, b"\0")
            + b"2024-01-01" + b"12:00:00" + struct.pack("<II", 0, 0) + struct.pack("<H", 2) + bytes(64)
            + struct.pack("<hhhhh", -2300, 500, -100, -1800, -2000) + bytes(180) + b"A=PCM,F=48000\r\n")
    ixml = (b"<?xml version=\"1.0\"?><BWFXML><PROJECT>Film</PROJECT><NOTE>n</NOTE><USER>"
            b"<FXNAME>Door</FXNAME><CATID>DOORWood</CATID></USER><STEINBERG><ATTR_LIST><ATTR>"
            b"<NAME>MediaTrackTitle</NAME><VALUE>t</VALUE></ATTR></ATTR_LIST></STEINBERG>"
            b"<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>L</NAME>"
            b"</TRACK></TRACK_LIST><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW></BWFXML>")
    info = b"INFO" + chunk(b"INAM", b"Title\0") + chunk(b"IART", b"Artist\0") + chunk(b"ICMT", b"c\0")
    body = (chunk(b"fmt ", fmt) + chunk(b"bext", bext) + chunk(b"iXML", ixml) + chunk(b"LIST", info)
            + chunk(b"id3 ", id3_tag()) + chunk(b"cart", b"0101" + bytes(676)) + chunk(b"acid", bytes(24))
            + chunk(b"smpl", bytes(36)) + chunk(b"cue ", struct.pack("<I", 0)) + chunk(b"data", bytes(64)))
    if rf64:
        ds64 = struct.pack("<QQQI", 36 + len(body) + 36, 64, 16, 0)
        return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", ds64) + body
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def flac():
    streaminfo = struct.pack(">HH", 4096, 4096) + b"\0\0\x10" + b"\0\x10\0" + bytes.fromhex("0bb801f0") \
        + struct.pack(">I", 48000) + bytes(16)
    comments = [b"TITLE=Door", b"ARTIST=Me", b"DISCNUMBER=2", b"REPLAYGAIN_TRACK_GAIN=-3 dB", b"X=y"]
    vc = struct.pack("<I", 8) + b"Quillmar" + struct.pack("<I", len(comments))
    for c in comments:
        vc += struct.pack("<I", len(c)) + c
    pic = (struct.pack(">I", 3) + struct.pack(">I", 9) + b"image/png" + struct.pack(">I", 0)
           + struct.pack(">IIII", 1, 1, 32, 0) + struct.pack(">I", len(PNG)) + PNG)

    def block(t, body, last=False):
        return bytes([(0x80 if last else 0) | t]) + struct.pack(">I", len(body))[1:] + body
    return b"fLaC" + block(0, streaminfo) + block(4, vc) + block(1, bytes(16)) + block(6, pic, True) + bytes(32)


def aiff():
    comm = struct.pack(">hIh", 2, 100, 16) + bytes.fromhex("400EBB80000000000000")
    body = b"AIFF" + chunk(b"COMM", comm).replace(b"\x12\x00\x00\x00", b"\x00\x00\x00\x12", 1)
    body += b"ID3 " + struct.pack(">I", len(id3_tag())) + id3_tag()
    body += b"SSND" + struct.pack(">I", 8 + 16) + bytes(24)
    return b"FORM" + struct.pack(">I", len(body)) + body


def mp3_frames(count, xing=False):
    """MPEG-1 Layer III frames, 44.1 kHz stereo at 128 kbps (417 bytes each); the first may
    carry a Xing header that counts them."""
    frames = []
    for i in range(count):
        payload = bytes(32) + b"Xing" + struct.pack(">II", 1, count - 1) if (xing and i == 0) else b""
        frames.append((b"\xff\xfb\x90\x00" + payload).ljust(417, b"\0"))
    return b"".join(frames)


def adts_frames(count):
    return b"".join(b"\xff\xf1\x50\x80\x0c\x9f\xfc".ljust(100, b"\0") for _ in range(count))


def adif():
    # ADIF, 128 kbps constant, one program: AAC LC, 48 kHz, one channel pair.
    bits = "0" + "00" + "0" + format(128000, "023b") + "0000" + "0" * 20
    bits += "0000" + "01" + "0011" + "0001" + "0000" + "0000" + "00" + "000" + "0000" + "000" + "1" + "0000"
    bits += "0" * (-len(bits) % 8)
    return b"ADIF" + int(bits, 2).to_bytes(len(bits) // 8, "big") + bytes(64)


def box(t, body):
    return struct.pack(">I", 8 + len(body)) + t + body


def m4a():
    data = box(b"data", struct.pack(">II", 14, 0) + PNG)
    ilst = box(b"ilst", box(b"covr", data))
    meta = box(b"meta", bytes(4) + box(b"hdlr", bytes(25)) + ilst)
    return box(b"ftyp", b"M4A " + bytes(4)) + box(b"moov", box(b"udta", meta))


def ogg():
    pic = (struct.pack(">I", 3) + struct.pack(">I", 9) + b"image/png" + struct.pack(">I", 0)
           + struct.pack(">IIII", 1, 1, 32, 0) + struct.pack(">I", len(PNG)) + PNG)
    comment = b"METADATA_BLOCK_PICTURE=" + base64.b64encode(pic)
    packet = b"\x03vorbis" + struct.pack("<I", 8) + b"Quillmar" + struct.pack("<I", 1) \
        + struct.pack("<I", len(comment)) + comment + b"\x01"
    segs = []
    n = len(packet)
    while n >= 255:
        segs.append(255)
        n -= 255
    segs.append(n)
    header = b"OggS\0\0" + bytes(8) + struct.pack("<III", 1, 1, 0) + bytes([len(segs)]) + bytes(segs)
    return header + packet


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    seeds = {"wav": (".wav", wav()), "rf64": (".rf64", wav(True)), "flac": (".flac", flac()),
             "mp3": (".mp3", id3_tag(3) + mp3_frames(3)), "mp3v4": (".mp3", id3_tag(4) + mp3_frames(4, True)),
             "aac": (".aac", id3_tag(3) + adts_frames(3)), "adif": (".aac", adif()),
             "aiff": (".aiff", aiff()), "m4a": (".m4a", m4a()),
             "ogg": (".ogg", ogg()), "sniff": (".bin", wav())}
    for name, (ext, content) in seeds.items():
        (out / f"seed-{name}").write_bytes(bytes([EXT[ext]]) + content)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-fuzz/corpus-metadata_probe_fuzz")
