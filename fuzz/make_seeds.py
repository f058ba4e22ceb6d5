#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
small valid files of each reader's format, made with Python's own zlib,
zipfile and (for pictures) Pillow, plus the crafted files that once broke the
readers. Run again after changing it; the seeds are kept in the tree."""
import io
import os
import struct
import subprocess
import sys
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def chunked(pieces, header_size=128):
    """pieces: list of (output offset, bytes); chunks laid side by side."""
    out = bytearray()
    for i, (offset, data) in enumerate(pieces):
        packed = raw_deflate(data)
        head = bytearray(header_size)
        head[0:4] = b"CHNK"
        nxt = 0 if i == len(pieces) - 1 else header_size + len(packed)
        struct.pack_into(">IIII", head, 4, header_size, len(packed), nxt, 0)
        struct.pack_into(">II", head, 20, len(data), offset)
        out += head + packed
    return bytes(out)


# Pictures: every format the decoder takes and a few it refuses.
pictures = os.path.join(corpus, "picture")
subprocess.check_call(["/usr/bin/python3", os.path.join(here, "..", "tools", "fixtures", "pictures",
                                                         "make_pictures.py"), pictures])
put("picture", "pnm16", b"P6 512 512 65535\n\0")
put("picture", "bad_huffman.jpg", b"\xFF\xD8\xFF\xC4\x00\x13\x00\xFF\xFF")

# Zip archives.
for name, method, descriptor in [("stored.zip", zipfile.ZIP_STORED, False),
                                 ("deflated.zip", zipfile.ZIP_DEFLATED, False),
                                 ("descriptor.zip", zipfile.ZIP_DEFLATED, True)]:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        z.writestr("folder/", b"")
        z.writestr("a.txt", b"velvet fret star " * 8)
        z.writestr("empty.dat", b"")
    data = buffer.getvalue()
    if descriptor:
        data = data.replace(b"\x14\x00\x00\x00\x08\x00", b"\x14\x00\x08\x00\x08\x00", 1)
    put("zip", name, data)
# One entry claiming 2 GB from a few compressed bytes.
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("big.bin", b"\0" * 64)
claim = bytearray(buffer.getvalue())
central = claim.rfind(b"PK\x01\x02")
struct.pack_into("<I", claim, central + 24, 0x7FFFFFFF)
put("zip", "claims_2gb.zip", bytes(claim))

# Game shader files: containers as they are, and chunked.
def container(kind, words):
    code = b"".join(struct.pack(">I", w) for w in words)
    return bytes([0x10, 0x2A, 0, kind]) + struct.pack(">II", 12, len(code)) + code


plain = container(1, [1, 2, 3, 4]) + container(0, [5, 6]) + container(1, [1, 2, 3, 4])
put("game_shaders", "plain.bin", plain)
put("game_shaders", "chunked.bin", chunked([(0, plain[:20]), (20, plain[20:])]))
overlapping = bytearray(1200)
for at in range(0, 1200 - 12, 12):
    overlapping[at:at + 12] = bytes([0x10, 0x2A, 0, 1]) + struct.pack(">II", 12, (1200 - at - 12) & ~3)
put("game_shaders", "overlapping.bin", bytes(overlapping))

# Game archives: a small archive holding both dictionaries, zlib and chunked.
def dictionary(textures):
    table = 16
    headers = table + 40 * len(textures)
    data_at = headers + 52 * len(textures)
    out = bytearray(data_at)
    out[0:4] = b"\xFA\xCE\xCA\xA7"
    struct.pack_into(">HI", out, 6, len(textures), table)
    payload = b""
    for i, (key, fmt, w, h, endian, data) in enumerate(textures):
        entry = table + 40 * i
        header = headers + 52 * i
        struct.pack_into(">I", out, entry + 4, key)
        struct.pack_into(">III", out, entry + 28, header, len(data), data_at + len(payload))
        pitch = (w + 31) // 32
        struct.pack_into(">IIIIII", out, header + 28, pitch << 22, fmt | (endian << 6),
                         (w - 1) | ((h - 1) << 13), 0x688 << 1, 0, 0)
        payload += data
    return bytes(out) + payload


keys = [0xC72FEC05, 0x7F2DACD6, 0x2ED9AC77, 0xC1832175, 0x151EE874, 0x8DA374D1]
textures = [(keys[0], 6, 8, 4, 2, bytes(range(128))), (keys[1], 18, 8, 8, 1, bytes(range(32, 64))),
            (keys[2], 20, 4, 4, 1, bytes(range(16))), (keys[3], 2, 4, 2, 0, b"\x10" * 8),
            (keys[4], 10, 4, 4, 1, bytes(range(32))), (keys[5], 19, 4, 4, 1, bytes(range(16)))]
dictionary_bytes = dictionary(textures)
entries = [(bytes([0x40, 0x6D, 0x17, 0x1F]), dictionary_bytes), (bytes([0x61, 0x86, 0xD3, 0x80]), dictionary_bytes)]
table = bytearray(32 * (len(entries) + 1))
payload = b""
for i, (key, data) in enumerate(entries):
    struct.pack_into(">II", table, 32 * i + 4, len(table) + len(payload) - 32 * i, len(data))
    table[32 * i + 16:32 * i + 20] = key
    payload += data
archive = bytes(table) + payload
put("game_archive", "archive.zlib", zlib.compress(archive))
put("game_archive", "archive.chunked", chunked([(0, archive[:200]), (200, archive[200:])]))
whole = chunked([(0, archive)])
put("game_archive", "data_outside.chunked", whole[:8] + struct.pack(">I", 1 << 20) + whole[12:])
