#!/usr/bin/env python3
"""Writes ARM assembly for an object with COUNT function symbols (default 100,000), named
like a large program's: C functions built from module, verb and noun, mangled C++ methods,
numbered helpers as a compiler names its clones, and names that are tails of other names
(a generic version beside its modules'). With --plain only the C and C++ names. Assemble it
with arm-none-eabi-as. The same seed always gives the same file.

    many_symbols.py [--plain] OUT.s [COUNT]
"""
import random
import sys

MODULES = ["net", "fs", "drv_uart", "drv_spi", "drv_i2c", "usb", "gfx", "audio", "crypto", "zlib",
           "json", "xml", "http", "tls", "sched", "mem", "log", "cfg", "ipc", "timer", "adc", "dma",
           "flash", "sd", "lcd", "touch", "can", "eth", "wifi", "ble", "rtc", "pwm", "gpio", "clk",
           "pm", "otp", "shell", "cli", "test", "app"]
VERBS = ["init", "deinit", "open", "close", "read", "write", "get", "set", "alloc", "free", "reset",
         "start", "stop", "poll", "handle", "parse", "format", "send", "recv", "flush", "lock",
         "unlock", "enable", "disable", "register", "unregister", "find", "update", "check", "dump"]
NOUNS = ["buffer", "state", "table", "entry", "node", "list", "map", "queue", "stream", "value",
         "index", "count", "event", "timer", "frame", "packet", "device", "config", "error", "status",
         "header", "block", "page", "sector", "channel", "port", "handle", "context", "session",
         "request", "reply", "key", "cert", "window", "surface", "font", "glyph", "sample", "rate",
         "mode"]
NAMESPACES = ["app", "hal", "net", "gfx", "util", "core", "io", "sys", "dsp", "ui"]
CLASSES = ["Buffer", "Stream", "Parser", "Writer", "Reader", "Socket", "Timer", "Device", "Driver",
           "Channel", "Session", "Window", "Surface", "Codec", "Filter", "Queue", "Pool", "Allocator",
           "Logger", "Config", "Table", "Cache", "Node", "Tree", "Graph", "Matrix", "Vector",
           "String", "Path", "File", "Directory", "Task", "Thread", "Mutex", "Event", "Signal",
           "Handler", "Manager", "Factory", "Registry", "Service", "Client", "Server", "Request",
           "Response", "Packet", "Frame", "Image", "Font", "Glyph"]
METHODS = ["init", "reset", "open", "close", "read", "write", "flush", "size", "empty", "clear",
           "begin", "end", "find", "insert", "erase", "push", "pop", "front", "back", "at", "get",
           "set", "update", "draw", "resize", "append", "parse", "format", "encode", "decode",
           "start", "stop", "run", "wait", "notify", "lock", "unlock", "send", "receive", "connect",
           "disconnect", "handle", "process", "validate", "load", "save", "copy", "move", "swap",
           "compare"]
PARAMS = ["Ev", "Ei", "Ej", "EPKc", "ERKS0_", "EPvj", "Eb", "EPhj", "ERKSt6vectorIiSaIiEE", "Ef"]
STATICS = ["init", "cleanup", "helper", "state", "lock", "buf", "tmp", "cb", "handler", "table"]


def names(count, rng, plain):
    seen, out = set(), []

    def add(name):
        if name not in seen:
            seen.add(name)
            out.append(name)

    while len(out) < count:
        k = rng.random() * (0.9 if plain else 1.0)
        if k < 0.45:
            name = "%s_%s_%s" % (rng.choice(MODULES), rng.choice(VERBS), rng.choice(NOUNS))
            if rng.random() < 0.3:
                name += rng.choice(["_locked", "_isr", "_ex", "_v2", "s"])
            add(name)
        elif k < 0.9:
            ns, cl, m = rng.choice(NAMESPACES), rng.choice(CLASSES), rng.choice(METHODS)
            name = "_ZN%d%s%d%s%d%s%s" % (len(ns), ns, len(cl), cl, len(m), m, rng.choice(PARAMS))
            if rng.random() < 0.2:
                name = name.replace("_ZN", "_ZNK", 1)
            add(name)
        elif k < 0.97:
            # A tail of a longer name, such as a generic version beside its module's.
            add("%s_%s" % (rng.choice(VERBS), rng.choice(NOUNS)))
        else:
            # Numbered helpers, as a compiler names its clones.
            add("%s.%s.%d" % (rng.choice(STATICS), rng.choice(["part", "constprop", "isra"]),
                              rng.randrange(1000)))
    return out


def main():
    args = sys.argv[1:]
    plain = bool(args) and args[0] == "--plain"
    if plain:
        args = args[1:]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    count = int(args[1]) if len(args) == 2 else 100000
    rng = random.Random(68)
    lines = [".syntax unified", ".arm", ".text"]
    for i, name in enumerate(names(count, rng, plain)):
        if i % 5 != 4:
            lines.append(".global %s" % name)
        lines += [".type %s, %%function" % name, "%s:" % name, "  bx lr", ".size %s, 4" % name]
    with open(args[0], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
