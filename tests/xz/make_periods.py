#!/usr/bin/env python3
"""Writes test data whose matches sit at the decoder's copy edges: for every
period of 1 to 33 bytes and a range of lengths up to 273, a few random bytes
followed by their repetition to that length, between random separators.
Deterministic (a fixed linear congruential generator).

usage: make_periods.py OUT
"""
import sys

LENGTHS = (2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 273)


def main():
    state = 12345

    def rand_bytes(n):
        nonlocal state
        out = bytearray()
        for _ in range(n):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            out.append((state >> 16) & 0xFF)
        return out

    data = bytearray()
    for period in range(1, 34):
        for length in LENGTHS:
            unit = rand_bytes(period)
            data += unit
            data += (unit * (length // period + 1))[:length]
            data += rand_bytes(3)
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
