#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/: small valid inputs of each format.

Run again after changing a seed; the files are committed so that the replay needs nothing but the build.
The XLS seed is a hand-built BIFF8 workbook in a compound file; the XLSB seed is the reading tests' fixture.
"""
import io
import os
import struct
import zipfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
corpus = os.path.join(here, "corpus")


def put(target, name, data):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def entry(name):
    # A fixed time stamp keeps the seeds the same from one run to the next.
    return zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))


def package(parts):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts:
            z.writestr(entry(name), text, zipfile.ZIP_DEFLATED)
    return buf.getvalue()


# ---- call JSON and command arguments ----
def json_seeds():
    put("call_json", "message.json", '{"cmd":"fs_exists","args":{"path":"/tmp/a b"}}')
    put("call_json", "duplicates.json", '{"a":1,"a":[2,{"b":null,"b":true}],"c":"\\u00e9\\ud83d\\ude00"}')
    put("call_json", "numbers.json", '[0,-1,18446744073709551615,-9223372036854775808,1e308,-0.0,2.5e-7]')
    put("call_json", "nested.json", '{"x":[[[[{"y":[[]]}]]]],"z":{}}')
    put("call_json", "bytes.json", '{"cmd":"file_read","bytes":true}')
    args = {
        "sheet_read": '{"path":"/tmp/a.csv","sheet":"S","maxRows":5}',
        "sheet_query": '{"path":"a.xlsx","query":{"filter":{"match":"all","conditions":[{"column":"A","op":"eq",'
                       '"value":1}]},"columns":["A"],"aggregate":[{"op":"sum","column":"B","as":"t"}],'
                       '"group_by":["A"],"limit":3}}',
        "sheet_write": '{"path":"a.xlsx","sheet":"S","rows":[["a",1,true,null]],"cells":[{"ref":"B2","value":2.5}],'
                       '"startCell":"A1","mode":"overwrite"}',
        "fs_copy": '{"from":"a","to":"b","from":"c"}',
        "fs_tree": '{"path":"~","depth":18446744073709551616}',
        "http_request": '{"method":"GET","url":"http://127.0.0.1/","headers":{"A":"b","A":"c"},"body":null}',
        "docx_write": '{"path":"a.docx","content":"x","title":"t","tables":[[["a","b"],["c"]]]}',
        "code_execute": '{"req":{"code":"print(1)","input_files":[{"src":"a","name":"b"}],"timeout_secs":5,'
                        '"allow_network":false}}',
        "artifact_render_pdf": '{"title":"T","model":{"blocks":[{"type":"p","text":"x"}]},"templateId":null,'
                               '"outputName":"o","options":{}}',
        "artifact_pdf_split": '{"path":"a.pdf","outputDir":"d","pages":[1,2,-3]}',
        "process_kill": '{"processId":4294967296}',
        "file_write_bytes": '{"path":"a","bytes":[0,255,256]}',
        "desktop_capture_screen": '{"anything":1}',
        "unknown_name": '{"path":1,"sheet":[],"maxRows":-1,"recursive":"yes"}',
    }
    for name, text in args.items():
        put("command_args", name + ".txt", name + "\n" + text)
    put("command_args", "positional.txt", 'code_execute\n{"req":["print(1)",null,null,null,[["a","b"]]]}')


# ---- delimited text ----
def csv_seeds():
    put("sheet_csv", "people.csv", "Name,City,Amount,Paid\nAnna,Budapest,1200,true\nBéla,Szeged,\"0,5\",false\n")
    put("sheet_csv", "quoted.csv", '\ufeff"a ""q""",b\r\n"multi\nline",2024-01-31\r\n,,\r\n"unterminated')
    put("sheet_csv", "ragged.csv", "a\nb,c,d\n\n1e5,-0,  7  \n")


# ---- XLSX ----
XLSX_TYPES = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
              '<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" '
              'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
              '<Override PartName="/xl/workbook.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
              '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
              '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
              '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
              '<Override PartName="/xl/styles.xml" ContentType="application/'
              'vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
XLSX_ROOT_RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                  'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/'
                  '2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
XLSX_WORKBOOK = ('<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                 '<sheet name="People" sheetId="1" r:id="rId1"/><sheet name="Second" sheetId="2" r:id="rId2"/>'
                 '</sheets></workbook>')
XLSX_WB_RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                'relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" '
                'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
                'Target="/xl/worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/'
                'officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship '
                'Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" '
                'Target="styles.xml"/></Relationships>')
XLSX_STRINGS = ('<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                '<si><t>Name</t></si><si><r><t>Bé</t></r><r><t xml:space="preserve">la </t></r>'
                '<rPh><t>x</t></rPh></si><si><t>Date</t></si></sst>')
XLSX_STYLES = ('<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               '<numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></numFmts><cellXfs>'
               '<xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="14"/></cellXfs></styleSheet>')
XLSX_SHEET1 = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>2</v></c>'
               '<c r="C1" t="inlineStr"><is><t>Paid</t></is></c></row>'
               '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" s="1"><v>45000.5</v></c><c r="C2" t="b">'
               '<v>1</v></c><c r="D2" t="e"><v>#DIV/0!</v></c><c r="E2" t="str"><f>A1</f><v>x</v></c></row>'
               '<row><c><v>-7</v></c><c t="d"><v>2024-01-31T10:00:00</v></c><c r="AA3" s="2"><v>1</v></c></row>'
               '</sheetData></worksheet>')
XLSX_SHEET2 = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               '<sheetData><row r="5"><c r="C5"><v>1</v></c></row><row r="2"><c r="B2"><v>2</v></c></row>'
               '</sheetData></worksheet>')


def xlsx_bytes():
    return package([
        ("[Content_Types].xml", XLSX_TYPES), ("_rels/.rels", XLSX_ROOT_RELS), ("xl/workbook.xml", XLSX_WORKBOOK),
        ("xl/_rels/workbook.xml.rels", XLSX_WB_RELS), ("xl/sharedStrings.xml", XLSX_STRINGS),
        ("xl/styles.xml", XLSX_STYLES), ("xl/worksheets/sheet1.xml", XLSX_SHEET1),
        ("xl/worksheets/sheet2.xml", XLSX_SHEET2),
    ])


XLSX_SHEET_NUMBERED = ('<?xml version="1.0"?>\r\n<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/'
                       '2006/main"><x:sheetPr/><x:sheetData>\r\n<x:row r="1" spans="1:2"><x:c r="A1" t="s"><x:v>0'
                       '</x:v></x:c><x:c r="B1" s="1"><x:v>4</x:v></x:c></x:row><!-- between -->'
                       '<x:row r="4"><x:c r="C4" t="inlineStr"><x:is><x:t>a &amp; b</x:t></x:is></x:c></x:row>'
                       '</x:sheetData><x:dimension ref="A1:C4"/></x:worksheet>')


def xlsx_seeds():
    put("sheet_xlsx", "people.xlsx", xlsx_bytes())
    put("sheet_xlsx_edit", "people.xlsx", xlsx_bytes())
    # Every row and cell numbered, so the write streams the sheet.
    put("sheet_xlsx_edit", "numbered.xlsx", package([
        ("[Content_Types].xml", XLSX_TYPES), ("_rels/.rels", XLSX_ROOT_RELS), ("xl/workbook.xml", XLSX_WORKBOOK),
        ("xl/_rels/workbook.xml.rels", XLSX_WB_RELS), ("xl/sharedStrings.xml", XLSX_STRINGS),
        ("xl/styles.xml", XLSX_STYLES), ("xl/worksheets/sheet1.xml", XLSX_SHEET_NUMBERED),
        ("xl/worksheets/sheet2.xml", XLSX_SHEET2),
    ]))


# ---- ODS ----
ODS_CONTENT = ('<?xml version="1.0"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
               '<table:table table:name="People"><table:table-column table:number-columns-repeated="3"/>'
               '<table:table-row><table:table-cell office:value-type="string"><text:p>Name</text:p></table:table-cell>'
               '<table:table-cell office:value-type="float" office:value="1200"><text:p>1200</text:p>'
               '</table:table-cell><table:table-cell office:value-type="boolean" office:boolean-value="true"/>'
               '</table:table-row><table:table-row table:number-rows-repeated="2"><table:table-cell '
               'table:number-columns-repeated="2" office:value-type="date" office:date-value="2024-01-31T10:00:00"/>'
               '<table:table-cell office:value-type="time" office:time-value="PT10H30M"/><table:covered-table-cell/>'
               '<table:table-cell office:value-type="percentage" office:value="0.5"/></table:table-row>'
               '<table:table-row><table:table-cell><text:p>a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d'
               '</text:p><text:p>second</text:p></table:table-cell></table:table-row></table:table>'
               '<table:table table:name="Üres"/></office:spreadsheet></office:body></office:document-content>')


def ods_seeds():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr(entry("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr(entry("content.xml"), ODS_CONTENT, zipfile.ZIP_DEFLATED)
    put("sheet_ods", "people.ods", buf.getvalue())


# ---- XLSB and XLS ----
def record(kind, body=b""):
    return struct.pack("<HH", kind, len(body)) + body


def biff8_workbook():
    """A BIFF8 Workbook stream: shared strings, two cell formats, one sheet of labels, numbers, RKs and booleans."""
    bof = lambda dt: record(0x0809, struct.pack("<HHHHII", 0x0600, dt, 0x0DBB, 0x07CC, 0, 6))
    xf = lambda fmt: record(0x00E0, struct.pack("<HHHBBBBIIH", 0, fmt, 0x0001, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    strings = ["Name", "Amount", "Béla"]
    sst = struct.pack("<II", len(strings), len(strings))
    for text in strings:
        sst += struct.pack("<HB", len(text), 1) + text.encode("utf-16-le")
    name = "People".encode("latin-1")
    boundsheet = lambda pos: record(0x0085, struct.pack("<IBBBB", pos, 0, 0, len(name), 0) + name)
    head = bof(0x0005) + record(0x0042, struct.pack("<H", 1200)) + xf(0) + xf(14) + record(0x00FC, sst)
    globals_len = len(head) + len(boundsheet(0)) + len(record(0x000A))
    stream = head + boundsheet(globals_len) + record(0x000A)
    cells = [
        record(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0)), record(0x00FD, struct.pack("<HHHI", 0, 1, 0, 1)),
        record(0x00FD, struct.pack("<HHHI", 1, 0, 0, 2)), record(0x0203, struct.pack("<HHHd", 1, 1, 0, 0.5)),
        record(0x027E, struct.pack("<HHHI", 2, 1, 0, (1200 << 2) | 2)), record(0x0203, struct.pack("<HHHd", 2, 2, 1, 45000.0)),
        record(0x0205, struct.pack("<HHHBB", 3, 0, 0, 1, 0)), record(0x0205, struct.pack("<HHHBB", 3, 1, 0, 0x07, 1)),
    ]
    stream += bof(0x0010) + record(0x0200, struct.pack("<IIHHH", 0, 4, 0, 3, 0)) + b"".join(cells) + record(0x000A)
    return stream


def compound_file(stream_name, data):
    """An OLE2 compound file holding one stream, padded past the 4096-byte mini-stream limit."""
    data = data.ljust(4096, b"\0")
    data += b"\0" * (-len(data) % 512)
    n = len(data) // 512
    end, free, fat_sect, none = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF
    fat = [fat_sect, end] + [3 + i for i in range(n - 1)] + [end]
    fat += [free] * (128 - len(fat))
    header = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack(
        "<HHHHH6sIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, bytes(6), 0, 1, 1, 0, 4096, end, 0, end, 0)
    header += struct.pack("<109I", 0, *([free] * 108))

    def entry(name, kind, child, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBB", len(encoded), kind, 1) +
                struct.pack("<III", none, none, child) + bytes(16) + bytes(4) + bytes(16) +
                struct.pack("<IQ", start, size))

    directory = entry("Root Entry", 5, 1, end, 0) + entry(stream_name, 2, none, 2, len(data))
    directory = directory.ljust(512, b"\0")
    return header + struct.pack("<128I", *fat) + directory + data


def binary_workbook_seeds():
    with open(os.path.join(root, "tests/sheets/fixtures/people.xlsb"), "rb") as f:
        put("sheet_xlsb", "people.xlsb", f.read())
    put("sheet_xls", "people.xls", compound_file("Workbook", biff8_workbook()))


# ---- DOCX and PPTX ----
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def docx_seeds():
    doc = ('<?xml version="1.0" encoding="UTF-8"?><w:document ' + W + '><w:body><w:p><w:r><w:t>Számla &amp; '
           'ajánlat &lt;2024&gt; &quot;q&quot; &#233;</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell'
           '</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>')
    header = '<w:hdr ' + W + '><w:p><w:r><w:t>Header</w:t></w:r></w:p></w:hdr>'
    footer = '<w:ftr ' + W + '><w:p><w:r><w:t xml:space="preserve"> Footer  text </w:t></w:r></w:p></w:ftr>'
    put("docx_text", "letter.docx", package([
        ("[Content_Types].xml", XLSX_TYPES), ("word/document.xml", doc), ("word/header1.xml", header),
        ("word/footer1.xml", footer), ("word/media/image1.png", b"\x89PNG\r\n\x1a\n")]))


def pptx_seeds():
    ns = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" ' \
         'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
    slide = lambda text: ('<?xml version="1.0"?><p:sld ' + ns + '><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r>'
                          '<a:t>' + text + '</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>')
    put("pptx_text", "deck.pptx", package([
        ("[Content_Types].xml", XLSX_TYPES), ("ppt/slides/slide1.xml", slide("Első dia &amp; cím")),
        ("ppt/slides/slide2.xml", slide("Második")), ("ppt/slides/_rels/slide1.xml.rels", XLSX_ROOT_RELS)]))


# ---- PDF ----
def pdf(objects):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, len(objects), xref)
    return bytes(out)


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def pdf_seeds():
    text = b"BT /F1 12 Tf 72 720 Td (Hello \\(PDF\\) \\351) Tj 0 -14 Td [(Kern)-200(ed)] TJ ET"
    put("pdf_text", "text.pdf", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        stream(b"", text),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (Seed) /Author (Fuzz) >>",
    ]))
    pixels = zlib.compress(bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255]))
    put("pdf_text", "image.pdf", pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        b"/Resources << /XObject << /Im1 5 0 R /Im2 6 0 R >> >> >>",
        stream(b"", b"q 100 0 0 100 0 0 cm /Im1 Do Q q 50 0 0 50 100 100 cm /Im2 Do Q"),
        stream(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               b"/Filter /FlateDecode", pixels),
        stream(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
               b"/Filter /DCTDecode", b"\xff\xd8\xff\xdb\x00\x43\x00" + bytes(64) + b"\xff\xd9"),
        b"<< >>",
    ]))
    # No cross-reference table and a damaged stream: the literal-string fallback reads it.
    put("pdf_text", "broken.pdf", b"%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n"
        b"BT (Literal \\r\\n text \\101 ) Tj (more) Tj ET\nstream\n\x00\x01\nendstream\n%%EOF\n")


def main():
    json_seeds()
    csv_seeds()
    xlsx_seeds()
    ods_seeds()
    docx_seeds()
    pptx_seeds()
    pdf_seeds()
    binary_workbook_seeds()


if __name__ == "__main__":
    main()
