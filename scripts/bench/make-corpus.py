#!/usr/bin/env python3
"""Generate the benchmark corpus: game-like files of mixed kinds, deterministic.

Usage: make-corpus.py OUTPUT_DIR [--seed N] [--scale F]

Everything is synthesised from a fixed seed (no downloads): x86-like code, Japanese
(Shift_JIS) and English scripts, CSV/INI tables, BMP bitmaps, PCM WAV audio, structured
record tables, and already-compressed or random data. The same seed and scale always give
byte-identical files. With the default scale the corpus holds a little over 64 MiB.
The folder receives the corpus files and nothing else; the list of files is printed.
"""

import argparse
import math
import os
import random
import struct
import sys
import zlib

MIB = 1 << 20


# ---------------------------------------------------------------------------------------
# Code: x86-like instruction streams. Functions are built from a pool of instruction
# templates with varying immediates and displacements; many small functions share
# prologues, epilogues and call sequences, as compiled code does.


def make_code(rng, size):
    regs = [0, 1, 2, 3, 6, 7]
    templates = []
    for _ in range(160):
        kind = rng.randrange(12)
        if kind == 0:  # mov r32, [ebp+disp8]
            templates.append(lambda r, a=rng.choice(regs): bytes(
                [0x8B, 0x45 | (a << 3), (-4 * r.randrange(1, 32)) & 0xFF]))
        elif kind == 1:  # mov [ebp+disp8], r32
            templates.append(lambda r, a=rng.choice(regs): bytes(
                [0x89, 0x45 | (a << 3), (-4 * r.randrange(1, 32)) & 0xFF]))
        elif kind == 2:  # call rel32 (near targets)
            templates.append(lambda r: b"\xE8" + struct.pack("<i", r.randrange(-200000, 200000)))
        elif kind == 3:  # push imm32 (string addresses)
            templates.append(lambda r: b"\x68" + struct.pack("<I", 0x00400000 + r.randrange(0, 0x60000) * 4))
        elif kind == 4:  # cmp eax, imm8 / jcc rel8
            templates.append(lambda r: bytes([0x83, 0xF8, r.randrange(0, 16), 0x74 + r.randrange(0, 4) * 1,
                                              r.randrange(2, 60)]))
        elif kind == 5:  # test / jz rel32
            templates.append(lambda r: b"\x85\xC0\x0F\x84" + struct.pack("<i", r.randrange(8, 2000)))
        elif kind == 6:  # add esp, imm8 after calls
            templates.append(lambda r: bytes([0x83, 0xC4, 4 * r.randrange(1, 8)]))
        elif kind == 7:  # mov r32, imm32
            templates.append(lambda r, a=rng.choice(regs): bytes([0xB8 + a]) + struct.pack(
                "<I", r.choice([0, 1, 0xFFFFFFFF, r.randrange(0, 1 << 16), r.getrandbits(32)])))
        elif kind == 8:  # lea r32, [r32+disp32]
            templates.append(lambda r, a=rng.choice(regs), b=rng.choice(regs): bytes(
                [0x8D, 0x80 | (a << 3) | b]) + struct.pack("<I", r.randrange(0, 0x4000)))
        elif kind == 9:  # call dword ptr [imm32] (import thunks)
            templates.append(lambda r: b"\xFF\x15" + struct.pack("<I", 0x00450000 + 4 * r.randrange(0, 120)))
        elif kind == 10:  # xor r, r / inc / dec
            templates.append(lambda r, a=rng.choice(regs): bytes(
                [0x33, 0xC0 | (a << 3) | a, 0x40 + r.randrange(0, 16)]))
        else:  # movzx / shifts
            templates.append(lambda r, a=rng.choice(regs): bytes(
                [0x0F, 0xB6, 0x45 | (a << 3), r.randrange(0, 256), 0xC1, 0xE0 | a, r.randrange(1, 8)]))
    prologue = b"\x55\x8B\xEC"
    epilogues = [b"\x8B\xE5\x5D\xC3", b"\x5F\x5E\x5B\x8B\xE5\x5D\xC3", b"\xC9\xC2\x08\x00"]
    out = bytearray()
    # A PE-like header with its stub text, then aligned functions.
    out += b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF\x00\x00" + bytes(48)
    out += b"This program cannot be run in DOS mode.\r\r\n$" + bytes(128)
    while len(out) < size:
        body = bytearray(prologue)
        if rng.random() < 0.6:
            body += bytes([0x83, 0xEC, 4 * rng.randrange(1, 32)])
        hot = rng.sample(templates, 12)  # each function favours a few templates
        for _ in range(rng.randrange(4, 60)):
            t = rng.choice(hot) if rng.random() < 0.8 else rng.choice(templates)
            body += t(rng)
        body += rng.choice(epilogues)
        while len(body) % 16:
            body.append(0xCC)
        out += body
    return bytes(out[:size])


def make_bytecode(rng, size):
    """A compiled script: opcode, operand count, 16-bit operands, with string references."""
    out = bytearray(b"SCB1" + struct.pack("<I", size))
    text_ids = 0
    while len(out) < size:
        op = rng.choice([1, 1, 2, 3, 3, 3, 4, 5, 8, 9, 0x10, 0x11, 0x20])
        if op == 3:  # show text
            text_ids += 1
            out += struct.pack("<BBHH", op, 2, text_ids & 0xFFFF, rng.randrange(0, 8))
        elif op == 0x20:  # jump
            out += struct.pack("<BBI", op, 1, rng.randrange(0, size))
        else:
            n = rng.randrange(0, 4)
            out += struct.pack("<BB", op, n)
            for _ in range(n):
                out += struct.pack("<H", rng.choice([0, 1, 2, 100, rng.randrange(0, 4096)]))
    return bytes(out[:size])


# ---------------------------------------------------------------------------------------
# Text


JP_NAMES = ["みなと", "ことり", "先生", "カナ", "ゆうと", "店主", "？？？", "少女", "兵士"]
JP_WORDS = [
    "今日は", "とても", "いい天気", "ですね", "ちょっと", "待って", "ください", "あの", "なんだか",
    "不思議な", "気分", "だ", "学校", "帰り道", "海", "が", "見える", "駅", "電車", "乗り遅れた",
    "もう一度", "言って", "みて", "本当に", "ありがとう", "ごめんなさい", "夕焼け", "空", "きれい",
    "手紙", "を", "書いた", "約束", "忘れない", "明日", "また", "会える", "かな", "港町", "風",
    "灯台", "光", "夢", "見た", "春", "夏", "秋", "冬", "思い出", "写真", "鍵", "扉", "開けて",
    "誰か", "いる", "の", "？", "！", "……", "、", "。", "「", "」", "猫", "探して", "いた",
]
EN_WORDS = (
    "the a an and but so then harbour town lighthouse wind sea train station school letter "
    "promise tomorrow again dream photo key door open someone there cat looking for was is "
    "really thank you sorry sunset sky beautiful remember never forget wait please what "
    "strange feeling today weather nice just little maybe why how we they she he it our "
    "walked home slowly quietly across bridge under stars night morning light"
).split()
EN_NAMES = ["Minato", "Kotori", "Teacher", "Kana", "Yuto", "Shopkeeper", "???", "Girl", "Soldier"]


def make_script_jp(rng, size):
    out = bytearray()
    label = 0
    while len(out) < size:
        r = rng.random()
        if r < 0.05:
            label += 1
            line = "*label%05d\r\n" % label
        elif r < 0.12:
            line = "@bg storage=\"BG%02d\" time=%d\r\n" % (rng.randrange(1, 40), rng.choice([0, 500, 1000]))
        elif r < 0.16:
            line = "@se file=\"SE%03d.WAV\"\r\n" % rng.randrange(1, 120)
        else:
            n = rng.randrange(3, 14)
            words = "".join(rng.choice(JP_WORDS) for _ in range(n))
            if rng.random() < 0.7:
                line = "【%s】「%s」\r\n" % (rng.choice(JP_NAMES), words)
            else:
                line = "　%s\r\n" % words
        out += line.encode("cp932")
    return bytes(out[:size])


def make_script_en(rng, size):
    out = bytearray()
    while len(out) < size:
        r = rng.random()
        if r < 0.08:
            line = "[scene %d]\r\n" % rng.randrange(1, 500)
        else:
            n = rng.randrange(4, 18)
            words = " ".join(rng.choice(EN_WORDS) for _ in range(n))
            words = words[0].upper() + words[1:] + rng.choice([".", "?", "!", "..."])
            if rng.random() < 0.7:
                line = "%s: \"%s\"\r\n" % (rng.choice(EN_NAMES), words)
            else:
                line = "%s\r\n" % words
        out += line.encode("ascii")
    return bytes(out[:size])


def make_csv(rng, size):
    out = bytearray("id,名前,種類,価格,重さ,効果,説明\r\n".encode("cp932"))
    kinds = ["武器", "防具", "道具", "食べ物", "鍵"]
    i = 0
    while len(out) < size:
        i += 1
        name = rng.choice(JP_WORDS) + rng.choice(JP_WORDS)
        line = "%d,%s,%s,%d,%.1f,%d,%s\r\n" % (
            i, name, rng.choice(kinds), rng.randrange(1, 100) * 10, rng.randrange(1, 500) / 10,
            rng.randrange(0, 256), "".join(rng.choice(JP_WORDS) for _ in range(rng.randrange(2, 8))))
        out += line.encode("cp932")
    return bytes(out[:size])


def make_ini(rng, size):
    out = bytearray()
    section = 0
    while len(out) < size:
        section += 1
        out += ("[Section%d]\r\n" % section).encode()
        for k in range(rng.randrange(3, 20)):
            key = rng.choice(["Width", "Height", "Volume", "Speed", "Font", "Path", "Flag", "Color"])
            value = rng.choice([str(rng.randrange(0, 1000)), "0x%08X" % rng.getrandbits(32),
                                "data\\bg\\BG%02d.BMP" % rng.randrange(40), "ＭＳ ゴシック"])
            out += ("%s%d=%s\r\n" % (key, k, value)).encode("cp932")
        out += b"\r\n"
    return bytes(out[:size])


# ---------------------------------------------------------------------------------------
# Bitmaps


def bmp_header(width, height, bpp, palette=b""):
    row = (width * bpp // 8 + 3) & ~3
    image = row * height
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + image, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, image, 2835, 2835,
                       len(palette) // 4, 0)
    return header + info + palette, row


def make_bmp_gradient(rng, width, height, noise, sprites):
    """24-bit background: a smooth two-axis gradient, light noise, some flat sprites."""
    header, row = bmp_header(width, height, 24)
    c0 = [rng.randrange(256) for _ in range(3)]
    c1 = [rng.randrange(256) for _ in range(3)]
    pixels = bytearray(row * height)
    for y in range(height):
        t = y / max(1, height - 1)
        base = [int(c0[i] * (1 - t) + c1[i] * t) for i in range(3)]
        line = bytearray(row)
        # horizontal shading in steps of 4 pixels, as dithered art tends to have
        for x in range(0, width, 4):
            s = (x * 64) // width
            px = bytes(((base[0] + s) & 0xFF, (base[1] + s // 2) & 0xFF, (base[2] - s) & 0xFF))
            line[x * 3:x * 3 + 12] = (px * 4)[:max(0, min(12, (width - x) * 3))]
        if noise:
            n = rng.randbytes(width * 3)
            for i in range(0, width * 3, 7):
                line[i] = (line[i] + (n[i] & noise)) & 0xFF
        pixels[y * row:y * row + row] = line
    for _ in range(sprites):
        w, h = rng.randrange(8, 96), rng.randrange(8, 96)
        x0, y0 = rng.randrange(0, max(1, width - w)), rng.randrange(0, max(1, height - h))
        colour = bytes(rng.randrange(256) for _ in range(3))
        for y in range(y0, min(height, y0 + h)):
            start = y * row + x0 * 3
            pixels[start:start + w * 3] = colour * w
    return header + bytes(pixels)


def make_bmp_sprites(rng, width, height):
    """8-bit paletted sprite sheet: transparent background, outlined blobs."""
    palette = bytearray()
    for i in range(256):
        palette += bytes((i * 7 & 0xFF, i * 13 & 0xFF, i * 29 & 0xFF, 0))
    header, row = bmp_header(width, height, 8, bytes(palette))
    pixels = bytearray(row * height)  # index 0: transparent
    cell = 64
    for cy in range(0, height - cell + 1, cell):
        for cx in range(0, width - cell + 1, cell):
            if rng.random() < 0.15:
                continue
            r = rng.randrange(12, cell // 2 - 2)
            fill, edge = rng.randrange(16, 256), rng.randrange(1, 16)
            for dy in range(-r, r + 1):
                half = int(math.sqrt(r * r - dy * dy))
                y = cy + cell // 2 + dy
                x = cx + cell // 2 - half
                span = bytes([edge]) + bytes([fill]) * max(0, 2 * half - 1) + bytes([edge])
                pixels[y * row + x:y * row + x + len(span)] = span
    return header + bytes(pixels)


def make_bmp_photo(rng, width, height):
    """24-bit photo-like picture: smooth random walk per row with strong per-pixel noise."""
    header, row = bmp_header(width, height, 24)
    pixels = bytearray(row * height)
    prev = bytearray(rng.randbytes(width * 3))
    for y in range(height):
        noise = rng.randbytes(width * 3)
        line = bytearray(row)
        acc = 0
        for i in range(width * 3):
            acc = (prev[i] * 3 + acc + (noise[i] & 31) - 16) >> 2
            line[i] = acc & 0xFF
        prev = line
        pixels[y * row:y * row + row] = line
    return header + bytes(pixels)


def make_bmp_argb(rng, width, height):
    """32-bit character sheet: alpha mask with flat-shaded shapes."""
    header, row = bmp_header(width, height, 32)
    pixels = bytearray(row * height)
    shapes = [(rng.randrange(width), rng.randrange(height), rng.randrange(20, 160),
               bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 255)))
              for _ in range(90)]
    for cx, cy, r, colour in shapes:
        for dy in range(-r, r + 1):
            y = cy + dy
            if not 0 <= y < height:
                continue
            half = int(math.sqrt(r * r - dy * dy))
            x0, x1 = max(0, cx - half), min(width, cx + half)
            if x1 > x0:
                shade = bytes((colour[0] * (r + dy) // (2 * r + 1), colour[1], colour[2], 255))
                pixels[y * row + x0 * 4:y * row + x1 * 4] = shade * (x1 - x0)
    return header + bytes(pixels)


# ---------------------------------------------------------------------------------------
# Audio


def wav(rate, channels, samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)


def make_music(rng, seconds, rate=44100):
    """Stereo tones in notes of a scale, with envelopes, a little noise and silence between."""
    total = int(seconds * rate)
    out = [0] * (total * 2)
    table = [math.sin(2 * math.pi * i / 4096) for i in range(4096)]
    pos = 0
    while pos < total:
        length = min(total - pos, int(rate * rng.choice([0.125, 0.25, 0.5, 1.0])))
        if rng.random() < 0.15:
            pos += length  # a rest: digital silence
            continue
        freq = 220.0 * 2 ** (rng.choice([0, 2, 4, 5, 7, 9, 11, 12, 14]) / 12)
        step = freq * 4096 / rate
        amp = rng.randrange(3000, 12000)
        pan = rng.random()
        phase = 0.0
        noise = rng.randbytes(length)
        for i in range(length):
            env = amp * (1 - i / length)
            s = table[int(phase) & 4095] * env + ((noise[i] - 128) >> 3)
            phase += step
            k = (pos + i) * 2
            out[k] = int(s * pan)
            out[k + 1] = int(s * (1 - pan))
        pos += length
    return wav(rate, 2, out)


def make_voice(rng, seconds, rate=22050):
    """Mono, noisy: a formant-like mix of tones with a lot of noise (compresses poorly)."""
    total = int(seconds * rate)
    noise = rng.randbytes(total)
    out = [0] * total
    f1, f2 = rng.uniform(300, 900), rng.uniform(1000, 2500)
    for i in range(total):
        t = i / rate
        out[i] = int(3000 * math.sin(2 * math.pi * f1 * t) + 1500 * math.sin(2 * math.pi * f2 * t)
                     + (noise[i] - 128) * 20)
    return wav(rate, 1, out)


def make_effect(rng, seconds, rate=22050):
    total = int(seconds * rate)
    noise = rng.randbytes(total)
    out = [0] * total
    f = rng.uniform(200, 2000)
    for i in range(total):
        decay = 1 - i / total
        out[i] = int(decay * (8000 * math.sin(2 * math.pi * f * i / rate * (1 + decay))
                              + (noise[i] - 128) * 30))
    return wav(rate, 1, out)


# ---------------------------------------------------------------------------------------
# Tables and binary data


def make_records(rng, size):
    """Fixed 64-byte records: ids counting up, small stats, a padded name, flags."""
    out = bytearray(b"MDAT" + struct.pack("<II", 1, size // 64))
    i = 0
    while len(out) < size:
        i += 1
        name = (rng.choice(JP_WORDS) + rng.choice(JP_WORDS)).encode("cp932")[:24]
        out += struct.pack("<IHHHHHHhh24sIIII", i, rng.randrange(1, 99), rng.randrange(10, 9999),
                           rng.randrange(0, 255), rng.randrange(0, 255), rng.randrange(0, 255),
                           rng.randrange(0, 255), rng.randrange(-50, 50), rng.randrange(-50, 50),
                           name, rng.choice([0, 0, 1, 2, 4, 0x80000000]), 0, i * 64, 0xFFFFFFFF)
    return bytes(out[:size])


def make_tilemap(rng, size):
    """16-bit tile indices in 256-wide maps: runs of ground tiles with scattered objects."""
    out = bytearray(b"TMAP")
    while len(out) < size:
        tile = rng.randrange(0, 64)
        for _ in range(rng.randrange(1, 40)):
            out += struct.pack("<H", tile if rng.random() < 0.9 else rng.randrange(64, 2048))
    return bytes(out[:size])


def make_movie(rng, size):
    """Compressed video stand-in: random packets behind MPEG-like start codes."""
    out = bytearray()
    while len(out) < size:
        out += b"\x00\x00\x01" + bytes([rng.choice([0xB3, 0xB8, 0x00, 0xE0])])
        out += rng.randbytes(rng.randrange(200, 8000))
    return bytes(out[:size])


def make_zipped(rng, size):
    """Already-compressed data: deflate streams of generated text, concatenated."""
    out = bytearray()
    while len(out) < size:
        chunk = make_script_en(rng, 64 * 1024) + make_script_jp(rng, 64 * 1024)
        out += zlib.compress(chunk, 6)
    return bytes(out[:size])


# ---------------------------------------------------------------------------------------


def build(rng, scale):
    def s(n):
        return max(1, int(n * scale))

    files = [
        ("GAME.EXE", lambda: make_code(rng, s(5 * MIB))),
        ("ENGINE.DLL", lambda: make_code(rng, s(2 * MIB + 300 * 1024))),
        ("PATCH.DLL", lambda: make_code(rng, s(180 * 1024))),
        ("SCRIPT.BIN", lambda: make_bytecode(rng, s(1536 * 1024))),
        ("SCENARIO.TXT", lambda: make_script_jp(rng, s(6 * MIB))),
        ("SCENARIO_EN.TXT", lambda: make_script_en(rng, s(3 * MIB))),
        ("ITEMS.CSV", lambda: make_csv(rng, s(1536 * 1024))),
        ("CONFIG.INI", lambda: make_ini(rng, s(40 * 1024))),
        ("README.TXT", lambda: make_script_jp(rng, s(6000))),
        ("BG01.BMP", lambda: make_bmp_gradient(rng, s(800), 600, 0, 20)),
        ("BG02.BMP", lambda: make_bmp_gradient(rng, s(1024), 768, 3, 60)),
        ("BG03.BMP", lambda: make_bmp_gradient(rng, s(1600), 1200, 7, 120)),
        ("ICONS.BMP", lambda: make_bmp_gradient(rng, s(256), 256, 0, 200)),
        ("SPRITES.BMP", lambda: make_bmp_sprites(rng, s(1024), 1024)),
        ("CHARA01.BMP", lambda: make_bmp_argb(rng, s(640), 960)),
        ("PHOTO.BMP", lambda: make_bmp_photo(rng, s(1024), 768)),
        ("BGM01.WAV", lambda: make_music(rng, 70 * scale)),
        ("BGM02.WAV", lambda: make_music(rng, 25 * scale)),
        ("VOICE001.WAV", lambda: make_voice(rng, 12 * scale)),
        ("SE001.WAV", lambda: make_effect(rng, 0.4 * scale)),
        ("SE002.WAV", lambda: make_effect(rng, 1.5 * scale)),
        ("MONSTER.DAT", lambda: make_records(rng, s(2 * MIB))),
        ("MAP01.DAT", lambda: make_tilemap(rng, s(3 * MIB))),
        ("SAVE.DAT", lambda: make_records(rng, s(200 * 1024))),
        ("MOVIE.MPG", lambda: make_movie(rng, s(6 * MIB))),
        ("DATA.PAK", lambda: make_zipped(rng, s(2 * MIB))),
        ("NOISE.BIN", lambda: rng.randbytes(s(MIB))),
        ("EMPTY.TXT", lambda: b""),
        ("ONE.BIN", lambda: b"\x00"),
        ("TINY.INI", lambda: b"[Game]\r\nVersion=1.04\r\n"),
    ]
    for name, make in files:
        yield name, make()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=20030710)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="size factor (1.0 gives a little over 64 MiB)")
    args = parser.parse_args()
    os.makedirs(args.output, exist_ok=True)
    rng = random.Random(args.seed)
    total = 0
    manifest = []
    for name, data in build(rng, args.scale):
        with open(os.path.join(args.output, name), "wb") as f:
            f.write(data)
        total += len(data)
        manifest.append("%10d %s" % (len(data), name))
    manifest.append("%10d total" % total)
    print("\n".join(manifest))
    if args.scale >= 1.0 and total < 64 * MIB:
        sys.exit("corpus is only %d bytes, below 64 MiB" % total)


if __name__ == "__main__":
    main()
