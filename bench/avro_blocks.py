"""Avro containers of one deflate block, written by hand for the benchmarks
that need a block of a chosen size."""


def varint(n):
    """An Avro long: zigzag, then 7 bits a byte."""
    n = (n << 1) ^ (n >> 63)
    out = bytearray()
    while n >> 7:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def write_deflate_container(path, schema, count, block):
    """Writes a container of `schema` (JSON bytes) holding one block of `count`
    records, `block` being their bytes compressed as raw deflate."""
    text = lambda b: varint(len(b)) + b
    meta = varint(2) + text(b"avro.schema") + text(schema) + text(b"avro.codec") + text(b"deflate") + varint(0)
    sync = b"S" * 16
    path.write_bytes(b"Obj\x01" + meta + sync + varint(count) + text(block) + sync)
