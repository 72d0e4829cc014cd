#!/usr/bin/env python3
"""Writes the seed inputs of the codec fuzz targets (encoded examples of the
directory protocol) into fuzz/corpus/fuzz_qdr_cldmsg and fuzz/corpus/fuzz_qdr_treenode."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def s(text):
    b = text.encode() + b"\0"
    return struct.pack(">I", len(b)) + b


def leaf(lid, parent, name, vir="tcp://10.0.0.1:9000", cur="1.0.0", status=1,
         url="10.0.0.1:9000", static="", dyn=b"", version=4):
    b = struct.pack(">HIII", 1, lid, parent, 0) + s(name) + struct.pack(">I", 0)
    if version >= 4:
        b += s(vir)
    b += s(cur) + struct.pack(">ii", 0, 0) + s(static) + struct.pack(">b", status)
    b += s(url) + struct.pack(">H", len(dyn)) + dyn
    return b


def category(cid, parent, name, static=""):
    return (struct.pack(">HIII", 0, cid, parent, 0) + s(name) + struct.pack(">ii", 0, 0)
            + s(static) + struct.pack(">bH", 0, 0))


def message(msgid, body, version=5, headlen=26, service=1, seq=1, err=0):
    head = struct.pack(">BBBBiiIiiBB", 10, version, 100, headlen, len(body), service, msgid,
                       seq, err, 1, 4)
    return head + body


def response(nodes, count):
    data = b"".join(nodes)
    return message(6002, struct.pack(">HbHH", count, -127, count, len(data)) + data)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


nodes = [category(0x01000000, 0, "Region", "-v:1.2;-t:hello;-gray: 1 ;"),
         leaf(0x01000001, 0x01000000, "Server 1", static="-c:1.0.0.2;", dyn=b"\x01\x02"),
         leaf(0x01000002, 0x01000000, "Server 2", status=3, vir="-t:tips;-g:gv;")]
write("fuzz_qdr_cldmsg", "request", message(6001, b""))
write("fuzz_qdr_cldmsg", "response", response(nodes, 3))
write("fuzz_qdr_cldmsg", "response_empty", response([], 0))
write("fuzz_qdr_cldmsg", "reserve", message(9999, leaf(7, 1, "R")))
write("fuzz_qdr_cldmsg", "version4_head",
      struct.pack(">BBBBiIiiBB", 10, 4, 100, 22, 0, 6001, 9, 0, 0, 0))
write("fuzz_qdr_treenode", "category", nodes[0])
write("fuzz_qdr_treenode", "leaf", nodes[1])
write("fuzz_qdr_treenode", "leaf_dyn", leaf(9, 1, "x" * 63, dyn=bytes(range(200))))
