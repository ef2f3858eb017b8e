#!/usr/bin/env python3
"""A second, independent C I/O host: runs a program built for the loaders under qemu-arm
(or qemu-armeb) through qemu's gdb stub and serves its C I/O requests like the loaders do.

    qemu_cio_host.py --qemu QEMU [--cpu CPU] [--timeout SECONDS] PROGRAM.out [ARG...]

It writes the .args block (argc, argv pointers, NULL, strings; argv[0] is the program's
base name without extension), sets breakpoints at C$$IO$$ and C$$EXIT, and at each stop at
C$$IO$$ reads the request from __CIOBUF_, performs it on the host and writes the reply.
The program's output appears on this tool's standard output. _DTGETCLK answers a count of
served requests times 1,000,000 (there is no cycle counter here; at the kit's nominal
100 MHz that is one CLOCKS_PER_SEC tick per request).

Exit status: 0 when the program reached C$$EXIT; 1 on any other stop (the message names
the signal and PC), on a time-out, or when the program lacks the C I/O symbols; 2 on a
usage error. This validates the target kit before the loaders exist; it is not a loader.
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf2vqcoff  # noqa: E402  (its ELF reader)

CIOBUFSZ = 1056


class StubError(Exception):
    pass


class GdbStub:
    def __init__(self, path, deadline):
        self.deadline = deadline
        self.sock = socket.socket(socket.AF_UNIX)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise StubError("qemu's gdb stub did not come up")
                time.sleep(0.02)
        self.buf = b""

    def _recv_packet(self):
        while True:
            start = self.buf.find(b"$")
            end = self.buf.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buf) >= end + 3:
                body = self.buf[start + 1:end]
                self.buf = self.buf[end + 3:]
                self.sock.sendall(b"+")
                return body.decode("latin-1")
            remaining = self.deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError
            if not chunk:
                raise StubError("qemu closed the gdb connection")
            self.buf += chunk

    def command(self, data):
        self.sock.sendall(b"$%s#%02x" % (data.encode("latin-1"), sum(data.encode("latin-1")) & 0xFF))
        reply = self._recv_packet()
        if reply.startswith("E") and len(reply) == 3:
            raise StubError("stub refused %r: %s" % (data[:20], reply))
        return reply

    def read(self, addr, n):
        out = b""
        while n:
            k = min(n, 1024)
            out += bytes.fromhex(self.command("m%x,%x" % (addr, k)))
            addr += k
            n -= k
        return out

    def write(self, addr, data):
        for i in range(0, len(data), 1024):
            part = data[i:i + 1024]
            if self.command("M%x,%x:%s" % (addr + i, len(part), part.hex())) != "OK":
                raise StubError("memory write at 0x%x refused" % (addr + i))


class CioServer:
    def __init__(self, stub, bufaddr, e):
        self.stub, self.bufaddr, self.e = stub, bufaddr, e
        self.fnomap = [0, 1, 2] + [0] * 13
        self.requests = 0

    def serve(self):
        self.requests += 1
        hdr = self.stub.read(self.bufaddr, 13)
        (length,) = struct.unpack(self.e + "I", hdr[:4])
        cmd, parms = hdr[4], bytearray(hdr[5:13])
        if length > 1 << 20:
            sys.stderr.write(">> corrupt C I/O length %d\n" % length)
            return
        data = self.stub.read(self.bufaddr + 13, length) if length else b""
        u16 = lambda i: parms[i] | parms[i + 1] << 8
        s32 = lambda i: struct.unpack_from("<i", parms, i)[0]

        def result16(v):
            parms[0:2] = struct.pack("<H", v & 0xFFFF)

        def result32(v):
            parms[0:4] = struct.pack("<I", v & 0xFFFFFFFF)

        def name(d):
            z = d.find(b"\0")
            if z < 0:
                raise ValueError("unterminated name")
            return d[:z].decode("latin-1"), d[z + 1:]

        reply = b""
        if cmd in (0xF0, 0xF1, 0xF2, 0xF3, 0xF4) and u16(0) >= 16:
            sys.stderr.write(">> Invalid file id in CIO message (%d)\n" % u16(0))
            return
        try:
            if cmd == 0xF0:
                path, _ = name(data)
                tf = u16(2)
                flags = [os.O_RDONLY, os.O_WRONLY, os.O_RDWR, os.O_RDONLY][tf & 3]
                flags |= (os.O_APPEND if tf & 0x8 else 0) | (os.O_CREAT if tf & 0x200 else 0)
                flags |= os.O_TRUNC if tf & 0x400 else 0
                try:
                    fd = os.open(path, flags, 0o600)
                    self.fnomap[u16(0)] = fd
                except OSError:
                    fd = -1
                result16(fd)
            elif cmd == 0xF1:
                fd = self.fnomap[u16(0)]
                r = 0
                if fd > 2:
                    try:
                        os.close(fd)
                    except OSError:
                        r = -1
                    self.fnomap[u16(0)] = -1
                result16(r)
            elif cmd == 0xF2:
                try:
                    sys.stdout.flush()
                    reply = os.read(self.fnomap[u16(0)], u16(2))
                    result16(len(reply))
                except OSError:
                    result16(-1)
            elif cmd == 0xF3:
                fd = self.fnomap[u16(0)]
                if fd in (1, 2):
                    (sys.stdout if fd == 1 else sys.stderr).flush()
                try:
                    result16(os.write(fd, data[:min(u16(2), len(data))]))
                except OSError:
                    result16(-1)
            elif cmd == 0xF4:
                try:
                    result32(os.lseek(self.fnomap[u16(0)], s32(2), u16(6)))
                except OSError:
                    result32(-1)
            elif cmd == 0xF5:
                try:
                    os.unlink(name(data)[0])
                    result16(0)
                except OSError:
                    result16(-1)
            elif cmd == 0xF6:
                v = os.environ.get(name(data)[0])
                result16(1 if v is not None else 0)
                reply = (v.encode("latin-1")[:CIOBUFSZ - 1] if v is not None else b"") + b"\0"
            elif cmd == 0xF7:
                old, rest = name(data)
                new, _ = name(rest)
                try:
                    os.rename(old, new)
                    result16(0)
                except OSError:
                    result16(-1)
            elif cmd == 0xF8:
                tm = time.localtime()
                y, yday = tm.tm_year - 1900, tm.tm_yday - 1
                secs = (tm.tm_sec + 60 * tm.tm_min + 3600 * tm.tm_hour + 86400 * yday
                        + 31536000 * y + 86400 * int((y - 1) / 4))
                result32(secs)
            elif cmd == 0xF9:
                result32((1000000 * self.requests) & 0xFFFFFFFF)
            else:
                sys.stderr.write(">> Invalid CIO command (%d)\n" % (cmd - 256 if cmd > 127 else cmd))
                return
        except ValueError as ex:
            sys.stderr.write(">> corrupt C I/O request: %s\n" % ex)
            return
        self.stub.write(self.bufaddr, struct.pack(self.e + "I", len(reply)) + bytes(parms) + reply)


def args_block(addr, size, words, e):
    ptrs, strings = [], b""
    base = addr + 4 + 4 * (len(words) + 1)
    for w in words:
        ptrs.append(base + len(strings))
        strings += w.encode("latin-1") + b"\0"
    block = struct.pack(e + "I", len(words)) + b"".join(struct.pack(e + "I", p) for p in ptrs)
    block += struct.pack(e + "I", 0) + strings
    if len(block) > size:
        raise StubError(".args section too small for the arguments")
    return block


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--cpu")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("program")
    ap.add_argument("args", nargs=argparse.REMAINDER)
    a = ap.parse_args(argv[1:])

    with open(a.program, "rb") as fh:
        elf = elf2vqcoff.Elf(fh.read())
    e = elf.e
    syms = {s["name"]: s["value"] for s in elf.symbols() if s["shndx"]}
    missing = [n for n in ("C$$IO$$", "C$$EXIT", "__CIOBUF_") if n not in syms]
    if missing:
        sys.stderr.write("%s: no %s\n" % (a.program, ", ".join(missing)))
        return 1
    args_sec = next((s for s in elf.sections if s["name"] == ".args"), None)
    cioaddr, exitaddr = syms["C$$IO$$"] & ~1, syms["C$$EXIT"] & ~1

    tmp = tempfile.mkdtemp(prefix="kit_gdb_")
    sock = os.path.join(tmp, "gdb.sock")
    cmd = [a.qemu] + (["-cpu", a.cpu] if a.cpu else []) + ["-g", sock, a.program]
    q = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + a.timeout
    status = 1
    try:
        stub = GdbStub(sock, deadline)
        stub.command("?")
        if args_sec:
            base = os.path.splitext(os.path.basename(a.program))[0]
            stub.write(args_sec["addr"], args_block(args_sec["addr"], args_sec["size"],
                                                    [base] + a.args, e))
        server = CioServer(stub, syms["__CIOBUF_"], e)
        for addr in (cioaddr, exitaddr):
            if stub.command("Z0,%x,4" % addr) != "OK":
                raise StubError("breakpoint at 0x%x refused" % addr)
        while True:
            stop = stub.command("c")
            if stop.startswith(("W", "X")):
                sys.stderr.write("program ended outside C$$EXIT (%s)\n" % stop)
                break
            regs = bytes.fromhex(stub.command("g"))
            if len(regs) < 64:
                raise StubError("short register read")
            pc = struct.unpack_from(e + "I", regs, 60)[0]
            if pc == exitaddr:
                status = 0
                break
            if pc != cioaddr or not stop.startswith("T05"):
                sys.stdout.flush()
                sys.stderr.write(">> stopped with %s at PC = 0x%x\n" % (stop[:3], pc))
                break
            server.serve()
            # step over the breakpoint's instruction, then put the breakpoint back
            stub.command("z0,%x,4" % cioaddr)
            stub.command("s")
            stub.command("Z0,%x,4" % cioaddr)
    except TimeoutError:
        sys.stdout.flush()
        sys.stderr.write(">> timed out after %g s\n" % a.timeout)
    except (StubError, OSError) as ex:
        sys.stderr.write(">> %s\n" % ex)
    finally:
        sys.stdout.flush()
        q.kill()
        q.wait()
        try:
            os.unlink(sock)
        except OSError:
            pass
        os.rmdir(tmp)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
