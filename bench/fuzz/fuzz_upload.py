#!/usr/bin/env python3
"""Hostile paper files against POST /api/upload/file of a real velmora-service.

Starts the service on a fresh data folder, signs a teacher in (the code is read from the outbox),
then posts generated files one by one: Markdown and text (lines of megabytes, deep list and quote
nesting, GB18030, UTF-16, random bytes), docx (every element kind nested deep, many entries,
a document part near its limit, broken archives and XML), PDF written by hand (many pages, many
text operations, deep arrays and dictionaries, self-drawing forms, deep page trees, huge boxes,
broken files) and photos (small PNG and JPEG, cut or bent). Every file is made here; nothing is
downloaded.

Prints files by kind, answers by status, unexpected 5xx, refusals without a Chinese message,
the slowest answers, the service's peak memory and crashes (the process dying); a file that
killed the service is kept for replay. Usage:
  fuzz_upload.py [SERVICE_BIN] [--seed N] [--files N] [--jobs N] [--keep DIR]
"""
import argparse
import ctypes
import ctypes.util
import http.client
import io
import json
import os
import random
import shutil
import struct
import sys
import tempfile
import threading
import time
import zipfile
import zlib
from collections import Counter, defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fuzz_json import ROOT, Service  # noqa: E402

BOUNDARY = "----velmora-fuzz"
WORDS = ("the river school walked slowly home because teacher asked what passage best title "
         "when where who why which answer mainly talks about reading cloze grammar").split()
CHINESE = "第二部分阅读理解阅读下列短文从每题所给的四个选项中选出最佳选项完形填空语法填空七选五"


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def paper_lines(rng, n):
    out = []
    for i in range(n):
        r = rng.random()
        if r < 0.2:
            out.append(f"{21 + i}. {words(rng, rng.randrange(3, 12))}?")
        elif r < 0.4:
            out.append("  ".join(f"{c}. {words(rng, 2)}" for c in "ABCD"))
        elif r < 0.5:
            out.append("".join(rng.choice(CHINESE) for _ in range(rng.randrange(4, 30))))
        else:
            out.append(words(rng, rng.randrange(5, 30)) + ".")
    return out


def size_pick(rng, small, big):
    """Mostly small, now and then big: a fuzz run of 10,000 files has to end."""
    return rng.randrange(1, small) if rng.random() < 0.93 else rng.randrange(small, big)


# ---------------------------------------------------------------- text and Markdown

def t_paper(rng):
    text = "\n".join(paper_lines(rng, size_pick(rng, 60, 3000)))
    if rng.random() < 0.5:
        text = "# " + words(rng, 3) + "\n\n" + text.replace("Reading", "**Reading**")
    return rng.choice(["paper.md", "paper.txt"]), text.encode()


def t_long_line(rng):
    n = size_pick(rng, 20000, 3_000_000)
    alphabet = rng.choice(["ab ", "*_`[]()!#|\\~<>", "a*", "_ ", "*", "[", "a|", "\\*", "**a", "<b>", "é中 "])
    line = (alphabet * (n // len(alphabet) + 1))[:n] if rng.random() < 0.5 else "".join(rng.choice(alphabet) for _ in range(min(n, 200000)))
    prefix = rng.choice(["", "# ", "> ", "- ", "| ", "1. ", "```\n", "**"])
    return rng.choice(["long.md", "long.txt"]), (prefix + line).encode()


def t_nesting(rng):
    depth = size_pick(rng, 2000, 200000)
    kind = rng.randrange(7)
    if kind == 0:
        text = "\n".join("  " * k + "- item" for k in range(min(depth, 3000)))
    elif kind == 1:
        text = ">" * depth + " quoted"
    elif kind == 2:
        text = "> " * depth + "quoted"
    elif kind == 3:
        text = "[" * depth + "x" + "](y)" * depth
    elif kind == 4:
        text = "**" * depth + "x" + "**" * depth
    elif kind == 5:
        text = "#" * depth + " heading"
    else:
        text = "\n".join(("> " * k) + "- " * k + "x" for k in range(min(depth, 600)))
    return "nested.md", text.encode()


def t_encoded(rng):
    text = "\n".join(paper_lines(rng, size_pick(rng, 80, 4000)))
    enc = rng.choice(["gb18030", "utf-16-le", "utf-16-be", "utf-8-sig", "utf-16-odd", "gb18030-cut"])
    if enc == "gb18030":
        data = text.encode("gb18030")
    elif enc == "gb18030-cut":
        data = text.encode("gb18030")
        data = data[: rng.randrange(1, len(data) + 1)] + b"\x81"
    elif enc == "utf-16-le":
        data = b"\xff\xfe" + text.encode("utf-16-le")
    elif enc == "utf-16-be":
        data = b"\xfe\xff" + text.encode("utf-16-be")
    elif enc == "utf-16-odd":
        data = (b"\xff\xfe" + text.encode("utf-16-le"))[:-1]
    else:
        data = text.encode("utf-8-sig")
    return rng.choice(["paper.txt", "paper.md"]), data


def t_bytes(rng):
    n = size_pick(rng, 4096, 2_000_000)
    kind = rng.randrange(6)
    if kind == 0:
        data = rng.randbytes(n)
    elif kind == 1:
        data = bytes(rng.choice(b"\x00\t\n\r\x0c\x1b a") for _ in range(min(n, 100000)))
    elif kind == 2:
        data = ("\u00a0" * n).encode() if rng.random() < 0.5 else ("\u3000" * n).encode()
    elif kind == 3:
        data = (b"\r" * n) if rng.random() < 0.5 else (b"\n" * n)
    elif kind == 4:
        data = "\n".join(paper_lines(rng, 50)).encode() + b"\xc0\xaf\xff\xfe" + rng.randbytes(8)
    else:
        data = ("a\u00a0" * (n // 3)).encode() + b"\n" + ("|" * n).encode()
    return rng.choice(["x.txt", "x.md", "x.docx", "x.pdf", "x.png", "noext"]), data


# ---------------------------------------------------------------- docx

W_NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
        'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"')


def para(text, ppr=""):
    return f"<w:p>{'<w:pPr>' + ppr + '</w:pPr>' if ppr else ''}<w:r><w:t xml:space=\"preserve\">{text}</w:t></w:r></w:p>"


def zip_bytes(entries, level=6):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def docx(body, numbering=None, styles=None, extra=()):
    entries = [("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
               ("word/document.xml", f'<?xml version="1.0" encoding="UTF-8"?><w:document {W_NS}><w:body>{body}</w:body></w:document>')]
    if numbering is not None:
        entries.append(("word/numbering.xml", f"<w:numbering {W_NS}>{numbering}</w:numbering>"))
    if styles is not None:
        entries.append(("word/styles.xml", f"<w:styles {W_NS}>{styles}</w:styles>"))
    entries.extend(extra)
    return zip_bytes(entries)


# How each kind of element nests: (open, inside, close); `inside` is what the innermost holds.
DEEP_KINDS = {
    "sdt": ("<w:sdt><w:sdtContent>", para("deep"), "</w:sdtContent></w:sdt>"),
    "customXml": ("<w:customXml>", para("deep"), "</w:customXml>"),
    "ins-block": ("<w:ins>", para("deep"), "</w:ins>"),
    "moveTo": ("<w:moveTo>", para("deep"), "</w:moveTo>"),
    "alternate": ("<mc:AlternateContent><mc:Choice>", para("deep"), "</mc:Choice></mc:AlternateContent>"),
    "fallback": ("<mc:AlternateContent><mc:Fallback>", para("deep"), "</mc:Fallback></mc:AlternateContent>"),
    "table": ("<w:tbl><w:tr><w:tc>", para("deep"), "</w:tc></w:tr></w:tbl>"),
    "table-sdt": ("<w:tbl><w:sdt><w:sdtContent><w:tr><w:sdt><w:sdtContent><w:tc>", para("deep"),
                  "</w:tc></w:sdtContent></w:sdt></w:tr></w:sdtContent></w:sdt></w:tbl>"),
    "hyperlink": ("<w:p>" + "<w:hyperlink>", "<w:r><w:t>deep</w:t></w:r>", "</w:hyperlink>"),
    "smartTag": ("<w:p>" + "<w:smartTag>", "<w:r><w:t>deep</w:t></w:r>", "</w:smartTag>"),
    "fldSimple": ("<w:p>" + "<w:fldSimple>", "<w:r><w:t>deep</w:t></w:r>", "</w:fldSimple>"),
    "dir-bdo": ("<w:p>" + "<w:dir><w:bdo>", "<w:r><w:t>deep</w:t></w:r>", "</w:bdo></w:dir>"),
    "inline-sdt": ("<w:p>" + "<w:sdt><w:sdtContent>", "<w:r><w:t>deep</w:t></w:r>", "</w:sdtContent></w:sdt>"),
    "inline-alternate": ("<w:p>" + "<mc:AlternateContent><mc:Choice>", "<w:r><w:t>deep</w:t></w:r>", "</mc:Choice></mc:AlternateContent>"),
    "math": ("<w:p><m:oMath>" + "<m:f><m:num>", "<m:r><m:t>deep</m:t></m:r>", "</m:num></m:f>"),
    "drawing": ("<w:p><w:r><w:drawing>" + "<wp:anchor>", "<wps:txbx><w:txbxContent>" + para("deep") + "</w:txbxContent></wps:txbx>", "</wp:anchor>"),
    "run-alternate": ("<w:p><w:r>" + "<mc:AlternateContent><mc:Choice>", "<w:t>x</w:t>", "</mc:Choice></mc:AlternateContent>"),
    "text-boxes": ("<w:p><w:r><w:pict><v:textbox><w:txbxContent>" + "<w:p><w:r><w:pict><v:textbox><w:txbxContent>", para("deep"),
                   "</w:txbxContent></v:textbox></w:pict></w:r></w:p>"),
    "unknown": ("<w:x>", "", "</w:x>"),
}
DEEP_TAILS = {"hyperlink": "</w:p>", "smartTag": "</w:p>", "fldSimple": "</w:p>", "dir-bdo": "</w:p>", "inline-sdt": "</w:p>",
              "inline-alternate": "</w:p>", "math": "</m:oMath></w:p>", "drawing": "</w:drawing></w:r></w:p>",
              "run-alternate": "</w:r></w:p>", "text-boxes": "</w:txbxContent></v:textbox></w:pict></w:r></w:p>"}


def d_deep(rng):
    kind = rng.choice(sorted(DEEP_KINDS))
    open_, inside, close = DEEP_KINDS[kind]
    head = ""
    for lead in ("<w:p><w:r><w:pict><v:textbox><w:txbxContent>", "<w:p><w:r><w:drawing>", "<w:p><m:oMath>", "<w:p><w:r>", "<w:p>"):
        if open_.startswith(lead) and kind in DEEP_TAILS:
            head, open_ = lead, open_[len(lead):]
            break
    depth = rng.choice([10, 100, 1000, 20000, 100000, 200000, 400000])
    depth = min(depth, (30 << 20) // (len(open_) + len(close)))
    body = head + open_ * depth + inside + close * depth + DEEP_TAILS.get(kind, "")
    if rng.random() < 0.1:  # left open: the parser refuses it
        body = head + open_ * depth + inside
    return "deep.docx", docx(body)


def d_paper(rng):
    numbering = ('<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="21"/><w:numFmt w:val="decimal"/>'
                 '<w:lvlText w:val="%1."/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="upperLetter"/><w:lvlText w:val="%2."/></w:lvl>'
                 '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>')
    body = "".join(para(line, f'<w:numPr><w:ilvl w:val="{rng.randrange(2)}"/><w:numId w:val="1"/></w:numPr>' if rng.random() < 0.3 else "")
                   for line in paper_lines(rng, size_pick(rng, 80, 2000)))
    return "paper.docx", docx(body, numbering)


def d_hostile_numbering(rng):
    fmt = rng.choice(["decimal", "upperLetter", "lowerRoman", "chineseCounting", "bullet", "none", "decimalEnclosedCircle", "x" * 100])
    lvls = "".join(f'<w:lvl w:ilvl="{rng.randrange(-3, 12)}"><w:start w:val="{rng.choice([-99999999, -1, 0, 1, 3999, 4000, 2**40])}"/>'
                   f'<w:numFmt w:val="{fmt}"/><w:lvlText w:val="{"%" + str(rng.randrange(10)) * rng.randrange(1, 2000)}"/>'
                   f'<w:lvlRestart w:val="{rng.randrange(-2, 12)}"/></w:lvl>' for _ in range(rng.randrange(1, 12)))
    numbering = f'<w:abstractNum w:abstractNumId="0">{lvls}</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
    n = rng.randrange(2, 200)
    styles = "".join(f'<w:style w:styleId="s{i}"><w:basedOn w:val="s{(i + 1) % n}"/></w:style>' for i in range(n))
    body = "".join(para("q", f'<w:pStyle w:val="s{rng.randrange(n)}"/><w:numPr><w:ilvl w:val="{rng.randrange(-2, 12)}"/><w:numId w:val="1"/></w:numPr>')
                   for _ in range(size_pick(rng, 200, 20000)))
    return "numbered.docx", docx(body, numbering, styles)


def d_fields(rng):
    n = size_pick(rng, 2000, 200000)
    pat = rng.choice(['<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>x</w:t></w:r>',
                      '<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:t>x</w:t></w:r>',
                      '<w:r><w:fldChar w:fldCharType="end"/></w:r><w:r><w:t>x</w:t></w:r>'])
    return "fields.docx", docx("<w:p>" + pat * n + "</w:p>")


def d_big(rng):
    # A document part just under its limit (32 MB), or over it.
    target = rng.choice([8 << 20, 20 << 20, 31 << 20, 33 << 20])
    kind = rng.randrange(3)
    if kind == 0:
        unit = para(words(rng, 8))
    elif kind == 1:
        unit = "<w:p/>"
    else:
        unit = "<w:p><w:r><w:t>" + "x" * 4000 + "</w:t></w:r></w:p>"
    body = unit * (target // len(unit))
    return "big.docx", docx(body)


def d_many_entries(rng):
    n = rng.choice([100, 2000, 9990, 10001])
    extra = [(f"word/media/e{i}.bin", b"") for i in range(n)]
    return "entries.docx", docx(para("many entries"), extra=extra)


def d_broken(rng):
    good = docx("".join(para(line) for line in paper_lines(rng, 30)))
    kind = rng.randrange(9)
    if kind == 0:
        data = good[: rng.randrange(1, len(good))]
    elif kind == 1:
        b = bytearray(good)
        for _ in range(rng.randrange(1, 20)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        data = bytes(b)
    elif kind == 2:
        data = zip_bytes([("word/document.xml", rng.choice(["<w:document><w:body><w:p>", "<", "", "\x00\x01", "<?xml?><a>" + "<b>" * 100000,
                                                             '<!DOCTYPE a [<!ENTITY x "xxxxxxxxxx"><!ENTITY y "&x;&x;&x;&x;">]><w:document><w:body>&y;</w:body></w:document>',
                                                             "<w:document " + 'a="1" ' * 50000 + "/>"]))])
    elif kind == 3:
        data = zip_bytes([("word/document.xml", f"<w:document {W_NS}></w:document>")])
    elif kind == 4:
        # The general purpose flag says encrypted: libzip wants a password.
        b = bytearray(good)
        i = b.find(b"PK\x03\x04")
        while i >= 0:
            b[i + 6] |= 1
            i = b.find(b"PK\x03\x04", i + 4)
        i = b.find(b"PK\x01\x02")
        while i >= 0:
            b[i + 8] |= 1
            i = b.find(b"PK\x01\x02", i + 4)
        data = bytes(b)
    elif kind == 5:
        # A declared size that lies: the central directory says small, the data inflates large.
        big = zip_bytes([("word/document.xml", f"<w:document {W_NS}><w:body>" + "<w:p/>" * (8 << 20) + "</w:body></w:document>")])
        b = bytearray(big)
        i = b.find(b"PK\x01\x02")
        struct.pack_into("<I", b, i + 24, 100)
        j = b.find(b"PK\x03\x04")
        struct.pack_into("<I", b, j + 22, 100)
        data = bytes(b)
    elif kind == 6:
        data = zip_bytes([("word/document.xml", "x" * (300 << 20))], level=9) if rng.random() < 0.05 else zip_bytes([("a.txt", "hello")])
    elif kind == 7:
        data = b"PK\x03\x04" + rng.randbytes(rng.randrange(10, 5000))
    else:
        data = zip_bytes([("word/document.xml", f"<w:document {W_NS}><w:body>" + para("x") + "</w:body></w:document>"),
                          ("word/numbering.xml", "<w:numbering>" + "<w:abstractNum>" * 100000), ("word/styles.xml", "<")])
    return "broken.docx", data


# ---------------------------------------------------------------- PDF

def pdf(objects, root=1):
    """A PDF from numbered object bodies (1-based), with a correct cross-reference table."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for o in offsets:
        out += f"{o:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root {root} 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def stream(data, compress=False, extra=b""):
    if compress:
        data = zlib.compress(data, 6)
        extra += b" /Filter /FlateDecode"
    return b"<< /Length " + str(len(data)).encode() + extra + b" >>\nstream\n" + data + b"\nendstream"


def text_ops(lines, x=60, y=760, size=11, leading=14):
    ops = [f"BT /F1 {size} Tf {leading} TL {x} {y} Td".encode()]
    for line in lines:
        safe = line.encode("latin-1", "replace").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        ops.append(b"(" + safe + b") Tj T*")
    ops.append(b"ET")
    return b"\n".join(ops)


def pdf_pages(contents, box=b"[0 0 612 792]", compress=False, extra_objects=(), resources=b""):
    """Objects: 1 catalog, 2 pages, 3 font, then page and content pairs, then extras."""
    n = len(contents)
    first = 4
    kids = b" ".join(f"{first + 2 * i} 0 R".encode() for i in range(n))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [" + kids + b"] /Count " + str(n).encode() + b" >>",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, c in enumerate(contents):
        objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox " + box + b" /Resources << /Font << /F1 3 0 R >> " + resources +
                    b">> /Contents " + str(first + 2 * i + 1).encode() + b" 0 R >>")
        objs.append(stream(c, compress))
    objs.extend(extra_objects)
    return pdf(objs)


def p_paper(rng):
    pages = size_pick(rng, 4, 46)
    contents = []
    for _ in range(pages):
        lines = paper_lines(rng, rng.randrange(5, 50))
        if rng.random() < 0.3:  # two columns
            half = len(lines) // 2
            contents.append(text_ops(lines[:half], x=50) + b"\n" + text_ops(lines[half:], x=320))
        else:
            contents.append(text_ops(lines))
    return "paper.pdf", pdf_pages(contents, compress=rng.random() < 0.5)


def p_many_ops(rng):
    n = size_pick(rng, 5000, 400000)
    kind = rng.randrange(4)
    if kind == 0:
        ops = b"BT /F1 10 Tf " + b"".join(f"1 0 0 1 {rng.randrange(612)} {rng.randrange(792)} Tm (w{i % 97}) Tj ".encode() for i in range(n)) + b"ET"
    elif kind == 1:
        ops = b"BT /F1 1 Tf 0 0 Td " + b"(a) Tj 0.01 0 Td " * n + b"ET"
    elif kind == 2:
        ops = b"BT /F1 9 Tf 50 700 Td [" + b"(x) -3000 " * n + b"] TJ ET"
    else:
        ops = b"q " * n + text_ops(paper_lines(rng, 5)) + b" Q" * n
    return "ops.pdf", pdf_pages([ops], compress=True)


def p_deep(rng):
    depth = rng.choice([100, 1000, 10000, 100000, 1000000])
    kind = rng.randrange(7)
    text = text_ops(paper_lines(rng, 5))
    if kind == 0:  # arrays in the content stream
        return "deep.pdf", pdf_pages([text + b"\nBT /F1 9 Tf " + b"[" * depth + b"(x)" + b"]" * depth + b" TJ ET"], compress=True)
    if kind == 1:  # dictionaries in the page object
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /X " + b"<< /A " * depth + b"1" + b" >>" * depth + b" >>",
                stream(text)]
        return "deep.pdf", pdf(objs)
    if kind == 2:  # forms drawing forms, or one drawing itself
        n = min(depth, 2000)
        loop = rng.random() < 0.5
        extra = []
        first = 6
        for i in range(n):
            nxt = first if loop and i == n - 1 else first + i + 1
            body = text + (f" /Fm{nxt} Do".encode() if (i < n - 1 or loop) else b"")
            extra.append(stream(body, extra=b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> /XObject << "
                                + f"/Fm{nxt} {nxt} 0 R".encode() + b" >> >>"))
        return "forms.pdf", pdf_pages([text + f" /Fm{first} Do".encode()], extra_objects=extra,
                                      resources=f"/XObject << /Fm{first} {first} 0 R >> ".encode())
    if kind == 3:  # a page tree nested deep
        n = min(depth, 100000)
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>"]
        for i in range(n):
            me = 2 + i
            parent = b"" if i == 0 else f" /Parent {me - 1} 0 R".encode()
            objs.append(f"<< /Type /Pages /Kids [{me + 1} 0 R] /Count 1".encode() + parent + b" >>")
        page = 2 + n
        objs.append(f"<< /Type /Page /Parent {page - 1} 0 R /MediaBox [0 0 612 792] /Contents {page + 1} 0 R /Resources << /Font << /F1 {page + 2} 0 R >> >> >>".encode())
        objs.append(stream(text))
        objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        return "tree.pdf", pdf(objs)
    if kind == 4:  # a page tree that holds itself
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>", stream(text)]
        return "loop.pdf", pdf(objs)
    if kind == 5:  # a calculator function with braces nested deep, drawn by a shading
        fn = b"{ " * min(depth, 200000) + b"pop 0.5" + b" }" * min(depth, 200000)
        shading = (b"<< /ShadingType 1 /ColorSpace /DeviceGray /Function 7 0 R >>")
        func = stream(fn, extra=b" /FunctionType 4 /Domain [0 1 0 1] /Range [0 1]")
        return "function.pdf", pdf_pages([text + b"\n/Sh1 sh"], extra_objects=[shading, func], resources=b"/Shading << /Sh1 6 0 R >> ")
    # Indirect references chained deep: each object is a reference to the next.
    n = min(depth, 100000)
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox 5 0 R /Contents 4 0 R >>", stream(text)]
    for i in range(n):
        objs.append(f"{6 + i} 0 R".encode() if i < n - 1 else b"[0 0 612 792]")
    return "refs.pdf", pdf(objs)


def p_boxes(rng):
    box = rng.choice([b"[0 0 1e9 1e9]", b"[0 0 1000000000000 10]", b"[0 0 -612 -792]", b"[0 0 0 0]", b"[612 792 0 0]",
                      b"[0 0 99999999 99999999]", b"[0 0 1 1]", b"[-1e30 -1e30 1e30 1e30]", b"[0 0 nan 7]", b"[0 0 14400 14400]"])
    words = [f"w{i}" for i in range(rng.randrange(10, 300))]
    ops = b"BT /F1 10 Tf " + b"".join(f"1 0 0 1 {rng.uniform(-1e6, 1e9):.1f} {rng.uniform(-1e6, 1e9):.1f} Tm ({w}) Tj ".encode() for w in words) + b"ET"
    return "box.pdf", pdf_pages([ops], box=box)


def p_scan(rng):
    # No text layer: the page goes to the OCR. Small boxes keep the run short.
    side = rng.randrange(20, 200)
    ops = f"0 g 5 5 {side // 2} {side // 3} re f".encode()
    return "scan.pdf", pdf_pages([ops], box=f"[0 0 {side} {side}]".encode())


def p_broken(rng):
    good = pdf_pages([text_ops(paper_lines(rng, 20))], compress=rng.random() < 0.5)
    kind = rng.randrange(6)
    if kind == 0:
        return "cut.pdf", good[: rng.randrange(5, len(good))]
    if kind == 1:
        b = bytearray(good)
        for _ in range(rng.randrange(1, 30)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        return "bent.pdf", bytes(b)
    if kind == 2:
        return "garbage.pdf", b"%PDF-1.7\n" + rng.randbytes(size_pick(rng, 2000, 500000))
    if kind == 3:
        return "noxref.pdf", good[: good.rfind(b"xref")]
    if kind == 4:
        return "pages.pdf", pdf_pages([b""] * rng.choice([0, 41, 5000]))
    return "encrypt.pdf", good.replace(b"/Root 1 0 R", b"/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 /O (x) /U (y) /P -4 >>")


# ---------------------------------------------------------------- photos

def png(w, h, color=0, depth=8, rng=None, interlace=0, rows=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    row_bytes = (w * channels * depth + 7) // 8
    if rows is None:
        rows = b"".join(b"\x00" + bytes(rng.randrange(256) for _ in range(row_bytes)) for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace))
    if color == 3:
        out += chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * 16)))
    return out + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Jpegs:
    """A few JPEGs made by the machine's leptonica; the fuzzer bends copies of them."""

    def __init__(self, rng):
        self.seeds = []
        name = ctypes.util.find_library("leptonica") or ctypes.util.find_library("lept")
        if not name:
            return
        lept = ctypes.CDLL(name)
        lept.pixCreate.restype = ctypes.c_void_p
        lept.pixCreate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lept.pixSetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_uint32]
        lept.pixWriteMemJpeg.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p,
                                         ctypes.c_int, ctypes.c_int]
        lept.pixDestroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        libc = ctypes.CDLL(None)
        libc.free.argtypes = [ctypes.c_void_p]
        for w, h in [(8, 8), (16, 16), (40, 24), (120, 60), (300, 90)]:
            pix = ctypes.c_void_p(lept.pixCreate(w, h, 8))
            for y in range(h):
                for x in range(w):
                    lept.pixSetPixel(pix, x, y, 255 if (x // 4 + y // 6) % 3 else rng.randrange(80))
            data, size = ctypes.c_void_p(), ctypes.c_size_t()
            if lept.pixWriteMemJpeg(ctypes.byref(data), ctypes.byref(size), pix, 80, rng.randrange(2)) == 0:
                self.seeds.append(ctypes.string_at(data, size.value))
                libc.free(data)
            lept.pixDestroy(ctypes.byref(pix))


def exif(orientation, rng):
    le = rng.random() < 0.5
    f = "<" if le else ">"
    ifd = rng.choice([8, 8, 8, 0, 2**31, 65000])
    count = rng.choice([1, 2, 0, 65535])
    tiff = (b"II" if le else b"MM") + struct.pack(f + "HI", 42, ifd) + struct.pack(f + "H", count)
    tiff += struct.pack(f + "HHIHH", 0x0112, 3, 1, orientation, 0)
    seg = b"Exif\x00\x00" + tiff[: rng.randrange(len(tiff) // 2, len(tiff) + 1)]
    return b"\xff\xe1" + struct.pack(">H", len(seg) + 2) + seg


def photo(rng, jpegs):
    kind = rng.randrange(8)
    if kind <= 2:
        w, h = rng.choice([(1, 1), (8, 8), (15, 40), (16, 16), (40, 20), (120, 40), (200, 60)])
        data = png(w, h, rng.choice([0, 0, 2, 3, 4, 6]), 8, rng, interlace=rng.randrange(2))
        name = "p.png"
    elif kind == 3:
        w, h = rng.choice([(100000, 100000), (0, 10), (10, 0), (2**31 - 1, 2), (70000, 1000)])
        data = png(max(w, 1), max(h, 1), 0, 8, rng, rows=b"\x00" * 10)[:16] + struct.pack(">II", w, h) + png(1, 1, 0, 8, rng)[24:]
        name = "huge.png"
    elif kind == 4 and jpegs.seeds:
        seed = rng.choice(jpegs.seeds)
        data = seed[:2] + exif(rng.randrange(0, 10), rng) + seed[2:]
        name = "p.jpg"
    elif kind == 5 and jpegs.seeds:
        seed = rng.choice(jpegs.seeds)
        data = seed[: rng.randrange(3, len(seed))]
        name = "cut.jpg"
    elif kind == 6:
        base = png(40, 20, 0, 8, rng) if rng.random() < 0.5 or not jpegs.seeds else rng.choice(jpegs.seeds)
        b = bytearray(base)
        for _ in range(rng.randrange(1, 10)):
            b[rng.randrange(8, len(b))] = rng.randrange(256)
        data = bytes(b)
        name = rng.choice(["bent.png", "bent.jpg"])
    else:
        data = rng.choice([b"RIFF\x10\x00\x00\x00WEBPVP8 " + rng.randbytes(40), b"GIF89a" + rng.randbytes(20), b"BM" + rng.randbytes(60),
                           b"II*\x00" + rng.randbytes(40), b"\x89PNG\r\n\x1a\n" + rng.randbytes(rng.randrange(0, 100)),
                           b"\xff\xd8\xff\xe0" + rng.randbytes(rng.randrange(0, 200))])
        name = "odd.webp"
    return name, data


# ---------------------------------------------------------------- the run

GENERATORS = [  # (weight, kind, function)
    (8, "text", t_paper), (6, "text", t_long_line), (5, "text", t_nesting), (5, "text", t_encoded), (5, "text", t_bytes),
    (10, "docx", d_deep), (4, "docx", d_paper), (3, "docx", d_hostile_numbering), (2, "docx", d_fields), (1, "docx", d_big),
    (1, "docx", d_many_entries), (6, "docx", d_broken),
    (6, "pdf", p_paper), (3, "pdf", p_many_ops), (7, "pdf", p_deep), (2, "pdf", p_boxes), (1, "pdf", p_scan), (4, "pdf", p_broken),
    (12, "photo", None),
]


KIND = {"photo" if fn is None else fn.__name__: kind for _, kind, fn in GENERATORS}


def make(index, seed, jpegs):
    """File number `index` of a run: (generator, file name, bytes), the same on every run."""
    r = random.Random(seed * 1000003 + index)
    x = r.uniform(0, sum(w for w, _, _ in GENERATORS))
    for w, kind, fn in GENERATORS:
        x -= w
        if x <= 0:
            break
    name, data = photo(r, jpegs) if fn is None else fn(r)
    return ("photo" if fn is None else fn.__name__), name, data


def multipart(name, data, rng):
    parts = []
    if rng.random() < 0.03:  # many form fields before the file
        for i in range(rng.choice([10, 1000, 20000])):
            parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="f{i}"\r\n\r\nv\r\n'.encode())
    parts.append(f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="file"; filename="{name}"\r\n'
                 f"Content-Type: application/octet-stream\r\n\r\n".encode() + data + b"\r\n")
    return b"".join(parts) + f"--{BOUNDARY}--\r\n".encode()


def post(port, token, body, timeout):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/api/upload/file", body=body, headers={
            "Authorization": "Bearer " + token, "Content-Type": f"multipart/form-data; boundary={BOUNDARY}"})
        r = conn.getresponse()
        return r.status, r.read()
    except (ConnectionError, http.client.HTTPException, OSError) as e:
        return None, str(e).encode()
    finally:
        conn.close()


def has_chinese(text):
    return any("\u4e00" <= c <= "\u9fff" for c in text)


def peak_memory(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "service", "velmora-service"))
    ap.add_argument("--seed", type=int, default=20270102)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "velmora-fuzz-upload-crashes"))
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--write", metavar="DIR", help="only write the files of --only (or all) to DIR, post nothing")
    ap.add_argument("--only", help="file numbers to make, e.g. 33,146")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.environ["VELMORA_CODE_GAP_MS"] = "1"  # a restarted service signs the teacher in again at once
    numbers = [int(x) for x in args.only.split(",")] if args.only else list(range(args.files))
    if args.write:
        os.makedirs(args.write, exist_ok=True)
        jpegs = Jpegs(rng)
        for index in numbers:
            gen, name, data = make(index, args.seed, jpegs)
            with open(os.path.join(args.write, f"{index:05d}-{gen}-{name}"), "wb") as f:
                f.write(data)
        return 0
    work = tempfile.mkdtemp(prefix="velmora-fuzz-upload-")
    svc = Service(args.binary, os.path.join(work, "data"))
    nonlocal_token = [svc.sign_in("fuzz@school.test")]
    jpegs = Jpegs(rng)

    lock = threading.Lock()
    restart = threading.Lock()
    statuses, by_kind, by_generator, busy = Counter(), defaultdict(Counter), defaultdict(Counter), Counter()
    unexpected_5xx, not_chinese, crashes, slowest, failures, jumps = [], [], [], [], [], []
    peak = [0]
    sent = [0, 0]  # files, bytes
    started = time.monotonic()

    def one(index):
        r = random.Random(args.seed * 1000003 + index + 1)
        gen, name, data = make(index, args.seed, jpegs)
        kind = KIND[gen]
        body = multipart(name, data, r)
        with restart:
            port, proc = svc.port, svc.proc
        t0 = time.monotonic()
        st, answer = post(port, nonlocal_token[0], body, args.timeout)
        took = time.monotonic() - t0
        with lock:
            sent[0] += 1
            sent[1] += len(data)
            statuses[st] += 1
            by_kind[kind][st] += 1
            by_generator[gen][st] += 1
            slowest.append((took, index, gen, name, len(data), st))
            slowest.sort(reverse=True)
            del slowest[8:]
            if st is not None and st >= 500:
                text = answer.decode("utf-8", "replace")
                # Engines, workers or the memory budget taken: a refusal the route means to give.
                if st == 503 and ("正忙" in text or "稍后再试" in text):
                    busy[text[:60]] += 1
                else:
                    unexpected_5xx.append((index, gen, name, len(data), st, text[:160]))
            if st is not None and st >= 400 and not has_chinese(answer.decode("utf-8", "replace")):
                not_chinese.append((index, gen, name, st, answer[:160]))
        mem = peak_memory(proc.pid)
        if mem:
            with lock:
                if mem > peak[0] + 64:
                    jumps.append((index, gen, name, len(data), peak[0], mem))
                peak[0] = max(peak[0], mem)
        if st is None or proc.poll() is not None:
            with restart:
                if svc.proc is proc:
                    dead = proc.poll() is not None
                    if not dead:
                        time.sleep(0.5)
                        dead = proc.poll() is not None
                    if dead:
                        os.makedirs(args.keep, exist_ok=True)
                        path = os.path.join(args.keep, f"{index:05d}-{gen}-{name}")
                        with open(path, "wb") as f:
                            f.write(data)
                        with lock:
                            crashes.append((index, gen, name, len(data), proc.returncode, path))
                        print(f"CRASH: {gen} {name} ({len(data)} bytes), exit {proc.returncode}; kept as {path}", flush=True)
                        svc.start()
                        nonlocal_token[0] = svc.sign_in("fuzz@school.test")
                    else:
                        with lock:
                            unexpected_5xx.append((index, gen, name, len(data), st, answer[:160].decode("utf-8", "replace")))
        if index % 500 == 0:
            with lock:
                print(f"{index} files, {time.monotonic() - started:.0f} s, statuses {dict(statuses)}", flush=True)

    def worker(indices):
        for i in indices:
            try:
                one(i)
            except BaseException as e:  # a fuzzer that stops early must say so
                with lock:
                    failures.append((i, repr(e)))
                print(f"file #{i}: the fuzzer failed: {e!r}", flush=True)

    threads = [threading.Thread(target=worker, args=(numbers[j::args.jobs],)) for j in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - started
    peak[0] = max(peak[0], peak_memory(svc.proc.pid) or 0)
    # The service still converts after everything it was sent.
    last_st, last_body = post(svc.port, nonlocal_token[0], multipart("ok.md", "# 标题\n**21.** What?".encode(), random.Random(1)), 30)
    alive = svc.alive()
    svc.stop()

    def fmt(c):
        return ", ".join(f"{k}: {v}" for k, v in sorted(c.items(), key=lambda kv: (kv[0] is None, kv[0] or 0)))

    print(f"service: {args.binary}")
    print(f"seed {args.seed}, {args.jobs} at a time")
    print(f"files: {sent[0]} ({sent[1] / 1e6:.1f} MB) in {elapsed:.1f} s")
    print("answers by status: " + fmt(statuses))
    for kind in sorted(by_kind):
        print(f"  {kind}: {sum(by_kind[kind].values())} files; " + fmt(by_kind[kind]))
    print("by generator:")
    for gen in sorted(by_generator):
        print(f"  {gen}: {sum(by_generator[gen].values())}; " + fmt(by_generator[gen]))
    print(f"503 'busy, try again' refusals: {sum(busy.values())}" + "".join(f"\n  {v} × {k}" for k, v in busy.items()))
    print(f"unexpected 5xx answers or lost connections: {len(unexpected_5xx)}")
    for e in unexpected_5xx[:20]:
        print(f"  {e}")
    print(f"refusals without a Chinese message: {len(not_chinese)}")
    for e in not_chinese[:10]:
        print(f"  {e}")
    print("slowest answers (seconds, file number, generator, name, bytes, status):")
    for s in slowest:
        print(f"  {s[0]:.2f} #{s[1]} {s[2]} {s[3]} {s[4]} {s[5]}")
    print(f"service peak memory (VmHWM): {peak[0]} MiB")
    print("files that raised it by more than 64 MiB (file number, generator, name, bytes, MiB before, after):")
    for j in jumps:
        print(f"  #{j[0]} {j[1]} {j[2]} {j[3]} {j[4]} -> {j[5]}")
    print(f"crashes (the service died): {len(crashes)}")
    for c in crashes:
        print(f"  {c}")
    if failures:
        print(f"files the fuzzer itself failed on: {len(failures)}; first {failures[0]}")
    print(f"after the run: upload answered {last_st} {last_body[:80].decode('utf-8', 'replace')}; service alive: {alive}")
    shutil.rmtree(work, ignore_errors=True)
    return 0 if not crashes and not unexpected_5xx and not failures and alive and last_st == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
