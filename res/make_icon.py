#!/usr/bin/env python3
"""Writes icon 105: one 32x32 image in 16 colours (the standard VGA palette).

The picture: a grey device box with a green lamp and a yellow arrow pointing down into it.
Deterministic: the same picture gives the same bytes. Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

# The 16-colour VGA palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# One character per pixel, top row first. '.' is transparent; other letters name palette entries.
COLOURS = {"k": 0, "g": 2, "n": 4, "s": 7, "d": 8, "l": 10, "y": 11, "b": 12, "w": 15, "o": 3}
PICTURE = [
    "..............kkkk..............",
    ".............kyyyyk.............",
    ".............kyyyyk.............",
    ".............kyyyyk.............",
    ".............kyyyyk.............",
    ".............kyyyyk.............",
    ".............kyyyyk.............",
    "..........kkkkyyyykkkk..........",
    "..........kyyyyyyyyyyk..........",
    "...........kyyyyyyyyk...........",
    "............kyyyyyyk............",
    ".............kyyyyk.............",
    "..............kyyk..............",
    "...............kk...............",
    "................................",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "..kwwwwwwwwwwwwwwwwwwwwwwwwwwk..",
    "..kwssssssssssssssssssssssssdk..",
    "..kwsnnnnnnnnnnnnnnnnnnnnnnsdk..",
    "..kwsnbbbbbbbbbbbbbbbbbbbbnsdk..",
    "..kwsnbwwbwbwwbwbbwwbwbbbbnsdk..",
    "..kwsnbbbbbbbbbbbbbbbbbbbbnsdk..",
    "..kwsnnnnnnnnnnnnnnnnnnnnnnsdk..",
    "..kwssssssssssssssssssssssssdk..",
    "..kwsslls.oos.oos.oos.ssssssdk..",
    "..kwsslls.oos.oos.oos.ssssssdk..",
    "..kwssssssssssssssssssssssssdk..",
    "..kwdddddddddddddddddddddddddk..",
    "..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..",
    "....kkk..................kkk....",
    "....kkk..................kkk....",
    "................................",
]


def icon_bytes():
    assert len(PICTURE) == 32 and all(len(row) == 32 for row in PICTURE)
    rows_bottom_up = list(reversed(PICTURE))
    xor = bytearray()
    mask = bytearray()
    for row in rows_bottom_up:
        indices = [COLOURS.get(c, 0) for c in row]
        for x in range(0, 32, 2):
            xor.append((indices[x] << 4) | indices[x + 1])
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c == "." else 0)
        mask += bits.to_bytes(4, "big")
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE)
    # BITMAPINFOHEADER: the height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon_bytes())


if __name__ == "__main__":
    main()
