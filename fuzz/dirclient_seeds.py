#!/usr/bin/env python3
"""Writes the seeds of fuzz_dir_message (a settings byte, then one whole
message as the client receives it, service ID 0 as an unconfigured client
sends), fuzz_server_list (a section byte, then the file) and fuzz_dynamic_ini
(the file) into fuzz/corpus/."""
import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qdr_seeds import category, leaf, message, write  # noqa: E402  (rewrites its own seeds, unchanged)


def response(nodes, count, **head):
    data = b"".join(nodes)
    return message(6002, struct.pack(">HbHH", count, -127, count, len(data)) + data, service=0, **head)


region = category(0x01000000, 0, "Region", "-v:1.2;-t:hello;-gray: 1 ;-i:icon;")
sub = category(0x01000010, 0x01000000, "Zone", "-c:1.0.0.2;")
s1 = leaf(0x01000001, 0x01000010, "Server 1", static="-c:1.0.0.2;", dyn=b"\x01\x02")
s2 = leaf(0x01000002, 0x01000000, "Server 2", status=3, vir="-t:tips;-g:gv;")
s3 = leaf(0x01000003, 0x01000002, "Server 3", dyn=bytes(range(64)))
write("fuzz_dir_message", "tree", b"\x00" + response([region, sub, s1, s2, s3], 5))
write("fuzz_dir_message", "tree_utf8_depth", b"\x2b" + response([region, sub, s1, s2, s3], 5))
write("fuzz_dir_message", "count_beyond_data", b"\x00" + response([region, s1], 3))
write("fuzz_dir_message", "empty", b"\x00" + response([], 0))
write("fuzz_dir_message", "error_code", b"\x00" + response([region], 1, err=7))
write("fuzz_dir_message", "wrong_service", b"\x00" + message(6002, b"", service=9))
write("fuzz_dir_message", "version4", b"\x00" + response([region], 1, version=4))
write("fuzz_dir_message", "unknown_id", b"\x00" + message(9999, b"", service=0))

LIST = ('<?xml version="1.0"?><Server><DirServer count="3" SectionTimeOut="5000" '
        'TotalTimeOut="20000" DetectPort="8001"><server1 catalog="2" host="127.0.0.1"/>'
        '<server2 host="dir.example.net"/><server3 host="10.0.0.3"/>'
        '<portlist count="2" port1="8000" port2="443"/></DirServer></Server>')
write("fuzz_server_list", "list", b"\x00" + LIST.encode())
write("fuzz_server_list", "upper_case", b"\x01" + LIST.replace("Server>", "SERVER>").encode())
write("fuzz_server_list", "gaps", b"\x00" + (
    '<Server><DirServer count="40"><server1 host="a"/><server3 host="c"/>'
    '<portlist count="15" port1="1" port10="10"/></DirServer></Server>').encode())
write("fuzz_server_list", "long_host", b"\x00" + (
    '<Server><DirServer count="1"><server1 host="' + "h" * 40 + '"/></DirServer></Server>').encode())

write("fuzz_dynamic_ini", "record",
      b"[DirServer]\nsuccessfulserverid=3\nsuccessfulport=8000\nsuccessfultype=1\nLastSucceed=1\n")
write("fuzz_dynamic_ini", "crlf_bom_comments",
      b"\xef\xbb\xbf; kept\r\n[other]\r\nx=1\r\n[dirserver]\r\nsuccessfulserverid = \"7\"\r\n"
      b"successfulport=99999\r\n#c\r\n[DirServer]\r\nsuccessfultype=1\r\n")
write("fuzz_dynamic_ini", "malformed", b"key=before\n[DirServer\nnoequals\n[DirServer]x\n=v\n")
