#!/usr/bin/env python3
"""Writes the archive fixtures of the import tests (run from this folder)."""
import io
import struct
import zipfile
import zlib

A = "a" * 32
B = "b" * 32
C = "c" * 32
D = "d" * 32
DATE = (2023, 11, 5, 14, 5, 2)


def png(width, height):
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    raw = b"".join(b"\x00" + b"\x00" * width for _ in range(height))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def archive(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


home = f"Home {A}"
part1 = archive([
    (f"{home}.md", f"# Home\n\nSee [Tasks]({home.replace(' ', '%20')}/Tasks%20{B}.md), "
                   f"![photo]({home.replace(' ', '%20')}/photo.png) and "
                   f"[the plan](https://www.notes.example/Plan-{C[:8]}-{C[8:12]}-{C[12:16]}-{C[16:20]}-{C[20:]}).\n"),
    (f"{home}/Tasks {B}.md", "# Tasks\n\nThe list.\n"),
    (f"{home}/Tasks {B}.csv", f"Name,Related\nWrite,Plan (../Plan%20{C}.md)\n"),
    (f"{home}/Tasks {B}_all.csv", f"Name,Related,Notes\nWrite,Plan (../Plan%20{C}.md),first\nRead,,\n"),
    (f"{home}/photo.png", png(2, 3)),
])
deep = archive([(f"Deep {D}.md", "# Deep\n\nThree levels down.\n")])
part2 = archive([
    (f"Plan {C}.md", f"# Plan\n\nBack [home]({home.replace(' ', '%20')}.md).\n"),
    (f"{home}.md", "# Home\n\nA later copy that loses to part 1.\n"),
    ("Deep-Part-1.zip", deep),
])
with open("ids-export.zip", "wb") as f:
    f.write(archive([("Export-Part-2.zip", part2), ("Export-Part-1.zip", part1)]))

with open("plain-export.zip", "wb") as f:
    f.write(archive([
        ("Notes/Trip.md", "---\ntitle: Trip to the coast\ntags: [travel, 'sea, sand']\ncreated: 2024-03-05T14:30:00Z\n"
                          "---\n\nPlan in [Day 1](Trip/Day%201.md).\n"),
        ("Notes/Trip/Day 1.md", "# Day 1\n\nBack to [[Trip]], see ![[assets/map.png|300]] and [gone](missing.md).\n"),
        ("Notes/Trip/assets/map.png", png(4, 5)),
        ("Notes/To do... 1234.md", "- [ ] pack\n- [x] book\n"),
        ("__MACOSX/Notes/._Trip.md", "junk"),
        ("Notes/.hidden.md", "hidden"),
    ]))
