#!/usr/bin/env python3
"""Draws the app icon (public/icon-192.png and public/favicon.ico) without any
image library: a dark rounded square with a white "L" and a small accent mark.
The dark-theme variant (public/icon-192-dark.png) inverts the square and the
letter, so that the icon stands out on a dark sidebar too."""
import struct, zlib, pathlib

def render(size, ss=4, dark_theme=False):
    n = size * ss
    r = 0.22 * n                       # corner radius
    px = []
    def inside_round_rect(x, y):
        cx = min(max(x, r), n - r); cy = min(max(y, r), n - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    # the letter: a vertical stem and a foot, in fractions of the icon
    stem = (0.34, 0.24, 0.47, 0.74)
    foot = (0.34, 0.62, 0.70, 0.74)
    dot_c, dot_r = (0.68, 0.33), 0.075
    rows = []
    for Y in range(size):
        row = bytearray()
        for X in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = X * ss + sx + 0.5; y = Y * ss + sy + 0.5
                    if not inside_round_rect(x, y):
                        continue
                    fx, fy = x / n, y / n
                    # background: a subtle vertical gradient
                    t = fy
                    if dark_theme:
                        col = (int(250 - 18 * t), int(250 - 18 * t), int(252 - 16 * t))
                    else:
                        col = (int(39 - 14 * t), int(39 - 14 * t), int(46 - 14 * t))
                    if (stem[0] <= fx <= stem[2] and stem[1] <= fy <= stem[3]) or (foot[0] <= fx <= foot[2] and foot[1] <= fy <= foot[3]):
                        col = (24, 24, 27) if dark_theme else (250, 250, 250)
                    elif (fx - dot_c[0]) ** 2 + (fy - dot_c[1]) ** 2 <= dot_r ** 2:
                        col = (99, 131, 255)
                    acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
            k = ss * ss
            a = acc[3] / k
            if a == 0:
                row += bytes((0, 0, 0, 0))
            else:
                cov = acc[3] / 255
                row += bytes((int(acc[0] / cov), int(acc[1] / cov), int(acc[2] / cov), int(a)))
        rows.append(bytes(row))
    return rows

def png(size, dark_theme=False):
    rows = render(size, dark_theme=dark_theme)
    raw = b''.join(b'\x00' + r for r in rows)
    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def ico(sizes):
    images = [png(s) for s in sizes]
    header = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for s, data in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b''.join(images)

out = pathlib.Path(__file__).resolve().parent.parent / 'public'
out.mkdir(exist_ok=True)
(out / 'icon-192.png').write_bytes(png(192))
(out / 'icon-192-dark.png').write_bytes(png(192, dark_theme=True))
(out / 'favicon.ico').write_bytes(ico([32, 64]))
