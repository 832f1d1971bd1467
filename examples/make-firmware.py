#!/usr/bin/env python3
"""Write a deterministic pseudo-random firmware as an Intel HEX file.

The bytes come from a fixed xorshift32 generator, so the same size and seed always give the
same file. Records hold 16 data bytes; an extended linear address record precedes the first
data record and every 64 KiB boundary; the file ends with the end-of-file record.
"""

import argparse
import sys

PROGRAM_FLASH = 0x1D000000  # physical address; the device sees it as 0x9D000000
RECORD_BYTES = 16
WINDOW_SIZE = 0x500000


def pseudo_random_bytes(size, seed):
    state = (seed & 0xFFFFFFFF) or 0x9E3779B9
    out = bytearray(size)
    for i in range(size):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out[i] = state & 0xFF
    return bytes(out)


def record(record_type, address, payload):
    body = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, record_type]) + payload
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def intel_hex(data, address):
    lines = []
    upper = None
    done = 0
    while done < len(data):
        at = address + done
        if at >> 16 != upper:
            upper = at >> 16
            lines.append(record(4, 0, upper.to_bytes(2, "big")))
        count = min(RECORD_BYTES, len(data) - done, 0x10000 - (at & 0xFFFF))
        lines.append(record(0, at & 0xFFFF, data[done:done + count]))
        done += count
    lines.append(record(1, 0, b""))
    return lines


def parse_size(text):
    text = text.strip().lower()
    factor = 1
    if text.endswith("k"):
        factor, text = 1024, text[:-1]
    elif text.endswith("m"):
        factor, text = 1024 * 1024, text[:-1]
    return int(text, 0) * factor


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("size", type=parse_size, help="firmware size in bytes (suffix k or m allowed)")
    parser.add_argument("-o", "--output", help="output file (default: standard output)")
    parser.add_argument("--seed", type=lambda s: int(s, 0), default=1, help="generator seed (default 1)")
    parser.add_argument("--crlf", action="store_true", help="end lines with CR LF instead of LF")
    args = parser.parse_args(argv)
    if not 0 < args.size <= WINDOW_SIZE:
        parser.error("size must be between 1 byte and 5 MiB (the program flash window)")

    text = ("\r\n" if args.crlf else "\n").join(intel_hex(pseudo_random_bytes(args.size, args.seed),
                                                         PROGRAM_FLASH))
    text += "\r\n" if args.crlf else "\n"
    if args.output:
        with open(args.output, "w", encoding="ascii", newline="") as handle:
            handle.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
