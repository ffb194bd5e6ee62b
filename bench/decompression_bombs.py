#!/usr/bin/env python3
"""Time and peak memory of conversions whose sources expand far past their size.

Usage: bench/decompression_bombs.py
Writes small files that inflate a long way inside their container, converts
each to CSV with the built binary and prints the outcome, the wall time and
the peak resident memory of the process (measured by GNU time):
- an Avro file whose one deflate block expands to 1 GiB (past the 512 MiB
  bound of a block: refused) and one whose block expands to 400 MiB of valid
  records (converted);
- an xlsx workbook whose shared strings are 360 MiB of empty entries (75
  million of them, past the bound on entries: refused).
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import zipfile
import zlib

from avro_blocks import write_deflate_container

ROOT = pathlib.Path(__file__).resolve().parents[1]
BINARY = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build")) / "server/programs/qv-ruzezivadev2/qv-ruzezivadev2"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def avro_of_zeros(path, size):
    """One block of `size` zero bytes: as many records of one long 0."""
    schema = b'{"type":"record","name":"r","fields":[{"name":"a","type":"long"}]}'
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    block = b"".join(packer.compress(chunk) for _ in range(size >> 20)) + packer.flush()
    write_deflate_container(path, schema, size, block)


def workbook_of_empty_strings(path, size):
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="application/xml"/></Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", f'<Relationships xmlns="{RELS}"><Relationship Id="rId1" '
                                  f'Type="{DOC}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{DOC}"><sheets>'
                                      '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<Relationships xmlns="{RELS}">'
                   f'<Relationship Id="rId1" Type="{DOC}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{DOC}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"><sheetData><row r="1">'
                                               '<c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>')
        with z.open("xl/sharedStrings.xml", "w") as part:
            part.write(f'<sst xmlns="{MAIN}">'.encode())
            chunk = b"<si/>" * (1 << 18)
            for _ in range(size // len(chunk)):
                part.write(chunk)
            part.write(b"</sst>")


def convert(work, source, source_format):
    request = work / "request.yaml"
    request.write_text(f"pairs:\n- from: {{uri: '{source.as_uri()}'}}\n  to: {{uri: '{(work / 'out.csv').as_uri()}'}}\n"
                       f"source_format: {{format: {source_format}}}\ntarget_format: {{format: csv}}\n")
    response = work / "response.yaml"
    response.unlink(missing_ok=True)
    start = time.perf_counter()
    # GNU time prints the peak resident set size in KiB as the last line of standard error.
    run = subprocess.run(["/usr/bin/time", "-f", "%M", BINARY, "copy", "--request", request, "--response", response],
                         env=dict(os.environ, QV_URI_WORK=str(work / "logs")), capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    lines = run.stderr.strip().splitlines()
    (work / "out.csv").unlink(missing_ok=True)
    errors = [line for line in lines if line.startswith("qv_ruzezivadev2 error: ")]
    outcome = "converted" if run.returncode == 0 else errors[-1].removeprefix("qv_ruzezivadev2 error: ")[:100]
    return elapsed, int(lines[-1]) // 1024, outcome


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-bench-"))
    cases = [("avro", "1 GiB deflate block", lambda p: avro_of_zeros(p, 1 << 30), "block.avro"),
             ("avro", "400 MiB deflate block", lambda p: avro_of_zeros(p, 400 << 20), "valid.avro"),
             ("excel", "75 M shared strings", lambda p: workbook_of_empty_strings(p, 360 << 20), "strings.xlsx")]
    print(f"{'source':<24} {'file KiB':>8} {'seconds':>8} {'peak MiB':>8}  outcome")
    try:
        for source_format, what, make, name in cases:
            path = work / name
            make(path)
            elapsed, peak, outcome = convert(work, path, source_format)
            print(f"{what:<24} {path.stat().st_size // 1024:>8} {elapsed:>8.1f} {peak:>8}  {outcome}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
