#!/usr/bin/env python3
"""Checks the runtime objects of one configuration with the cross binutils.

    check_objects.py --readelf READELF --nm NM --arch v4T --state arm|thumb OBJECT...

Each object must be an ARM EABI version 5 relocatable file for the architecture, with no
floating-point hardware in its build attributes, whose functions are all in the given
instruction-set state, and which defines every entry point of its module (named by the
file, Module.o), and which needs nothing from outside the package but the C library
functions the modules may count on.
"""
import argparse
import os
import re
import subprocess
import sys

ENTRIES = {
    "TraceRing": """Instance_init__E Instance_finalize__E Module_startup__E enable__E disable__E
        reset__E write0__E write1__E write2__E write4__E write8__E getNextEntry__E flush__E
        flushAll__E flushAllInternal__E setFilterLevel__E getFilterLevel__E""",
    "System": """Module_startup__E atexit__E processAtExit__E exit__E abort__E exitStd__E
        abortStd__E exitSpin__E abortSpin__E flush__E putch__E vsnprintf__E vsprintf__E
        avsprintf__E vprintf__E avprintf__E snprintf_va__F sprintf_va__F printf_va__F
        asprintf_va__F aprintf_va__F doPrint__I putchar__I formatNum__I""",
    "PoolMalloc": "Instance_init__E alloc__E free__E getStats__E isBlocking__E",
    "Text": """cordText__E ropeText__E matchRope__E putMod__E putSite__E putLab__E
        visitRope2__I matchVisFxn__I printVisFxn__I xprintf__I""",
    "Error": """init__E check__E getData__E getCode__E getId__E getMsg__E getSite__E setX__E
        raiseX__E print__E policyDefault__E policyMin__E policySpin__E""",
}


# what the target C library supplies (and the compiler's helper for unsigned division)
LIBRARY = {"malloc", "free", "abort", "exit", "memset", "strlen", "__aeabi_uidiv", "__aeabi_uidivmod"}


def tool(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("--arch", required=True)
    ap.add_argument("--state", choices=("arm", "thumb"), required=True)
    ap.add_argument("objects", nargs="+")
    a = ap.parse_args()

    problems = []
    for obj in a.objects:
        module = os.path.splitext(os.path.basename(obj))[0]
        header = tool([a.readelf, "-h", obj])
        attrs = tool([a.readelf, "-A", obj])
        symbols = tool([a.readelf, "-sW", obj])
        defined = set(l.split()[2] for l in tool([a.nm, obj]).splitlines() if len(l.split()) == 3
                      and l.split()[1] == "T")
        undefined = set(l.split()[1] for l in tool([a.nm, "-u", obj]).splitlines() if len(l.split()) == 2)
        what = "%s:" % obj
        for name in sorted(undefined):
            if not name.startswith("qvz_runtime_") and name not in LIBRARY:
                problems.append("%s needs %s, which the target C library does not give" % (what, name))
        if not re.search(r"Type:\s+REL ", header):
            problems.append("%s not a relocatable file" % what)
        if not re.search(r"Machine:\s+ARM\n", header):
            problems.append("%s not an ARM file" % what)
        if not re.search(r"Flags:\s+0x5000000, Version5 EABI\n", header):
            problems.append("%s flags are not those of a soft-float EABI5 file" % what)
        if "Tag_CPU_arch: %s\n" % a.arch not in attrs:
            problems.append("%s Tag_CPU_arch is not %s" % (what, a.arch))
        for tag in ("Tag_FP_arch", "Tag_ABI_VFP_args", "Tag_Advanced_SIMD_arch"):
            if tag in attrs:
                problems.append("%s %s: floating-point hardware" % (what, tag))
        for line in symbols.splitlines():
            f = line.split()
            if len(f) >= 8 and f[3] == "FUNC":
                thumb = int(f[1], 16) & 1
                if thumb != (a.state == "thumb"):
                    problems.append("%s %s is not %s code" % (what, f[7], a.state))
        for e in ENTRIES[module].split():
            name = "qvz_runtime_%s_%s" % (module, e)
            if name not in defined:
                problems.append("%s %s is not defined" % (what, name))
        print("%s: %d entry points, %s, %s" % (obj, len(ENTRIES[module].split()), a.arch, a.state))
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
