#!/usr/bin/env python3
"""Differential test of our IA-64 demangler against c++filt over real names.

Names: the dynamic symbols of the installed libstdc++ and the symbols of our own C++
snippets. Every name lands in one class:
  agree              same text once the documented differences of form are normalised
                     (blanks, cv placement, "> >", special-name wording, literal form);
  known difference   a documented difference of content (template parameters shown by
                     position with no return type, constructor/destructor suffixes,
                     thunk wording, local discriminators, float literals);
  rejected by design a construct we do not accept (later ABI revisions, vendor names,
                     transaction clones, ABI tags...), which must come back with an error;
  unexplained        anything else: must be zero.
A crash of the decoder fails the test.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

# c++filt texts of constructs outside what the decoder accepts.
DESIGN_TEXT = [
    "&&", "char16_t", "char32_t", "char8_t", "decltype", "nullptr_t", "__int128", "_Float",
    "__float128", "[abi:", "transaction clone", "construction vtable", "reference temporary",
    "TLS init", "TLS wrapper", "typeinfo fn", "{lambda", "{unnamed type", "[clone", "auto",
    "noexcept", "__ieee128", "decimal", "half", "std::byte", "...>", "{parm#",
    "virtual thunk to", "covariant return thunk", "guard variable for", "vtable for",
    "'lambda", "__vector", "::operator\"\"", "::operator<=>", "co_await", "tls_init",
    "hidden alias for", "java", "template parameter object", "requires",
]
DESIGN_MANGLED = [
    re.compile(r"^_ZL"), re.compile(r"ZL\d"), re.compile(r"^_ZG[RAT]"), re.compile(r"^_ZT[CHWA]"),
    re.compile(r"^_ZTh|^_ZTv|^_ZTc"),  # thunks with later-ABI contents are checked below
    re.compile(r"Dp|Dt|DT|Dn|Ds|Di|Du|Da|Dc|Df|Dd|De|Dh|DF|Dx|Dv|DO|Dw|DS|DP|DC"),
    re.compile(r"__\d+_"),  # discriminators of 10 and above
    re.compile(r"[^\w]B\d|\dB\d|EB\d|B\d+\w"),  # ABI tags
    re.compile(r"\.(cold|isra|part|constprop|clone)"),
    re.compile(r"[CD][45]E"),  # gcc's unified constructors and destructors
]


def rejected_by_design(mangled, theirs):
    if any(t in theirs for t in DESIGN_TEXT):
        return True
    if re.search(r"\) (const |volatile )*&+$", theirs):  # ref-qualified member functions
        return True
    for rx in DESIGN_MANGLED[:4] + DESIGN_MANGLED[5:]:
        if rx.search(mangled):
            return True
    return False


STD_ABBREV = {
    "std::string": "std::basic_string<char,std::char_traits<char>,std::allocator<char>>",
    "std::istream": "std::basic_istream<char,std::char_traits<char>>",
    "std::ostream": "std::basic_ostream<char,std::char_traits<char>>",
    "std::iostream": "std::basic_iostream<char,std::char_traits<char>>",
}

SPECIAL_THEIRS = [
    ("vtable for ", "Virtual function table for "),
    ("VTT for ", "Virtual table table for "),
    ("typeinfo name for ", "Typeinfo name for "),
    ("typeinfo for ", "Typeinfo for "),
    ("guard variable for ", "Initialization guard variable for "),
]

LITERAL_SUFFIX = {
    "int": "", "unsigned int": "u", "long": "l", "unsigned long": "ul", "long long": "ll",
    "unsigned long long": "ull",
}


TOKEN = re.compile(r"[A-Za-z_]\w*|\d+|::|->\*|->|\S")


def canon_tokens(s):
    """Token list with cv qualifiers taken out (their count is kept)."""
    s = s.replace("(anonymous namespace)", "<unnamed>")
    toks = TOKEN.findall(s)
    out = []
    i = 0
    while i < len(toks):
        for short, full in STD_ABBREV_TOKENS:
            n = len(short)
            if toks[i:i + n] == short and (i + n >= len(toks) or toks[i + n] != "<"):
                out.extend(full)
                i += n
                break
        else:
            out.append(toks[i])
            i += 1
    cv = collections.Counter(t for t in out if t in ("const", "volatile", "restrict"))
    return [t for t in out if t not in ("const", "volatile", "restrict")], cv


STD_ABBREV_TOKENS = [(TOKEN.findall(a), TOKEN.findall(b)) for a, b in STD_ABBREV.items()]


def ours_to_theirs_literals(s):
    s = re.sub(r"\(bool\)1", "true", s)
    s = re.sub(r"\(bool\)0", "false", s)

    def lit(m):
        t, neg, digits = m.group(1), m.group(2), m.group(3)
        if t in LITERAL_SUFFIX:
            return neg + digits + LITERAL_SUFFIX[t]
        return m.group(0)
    return re.sub(r"\(([a-z ]+)\)(-?)(\d+)", lit, s)


def same(ours, theirs):
    a, acv = canon_tokens(ours_to_theirs_literals(ours))
    b, bcv = canon_tokens(theirs)
    return a == b and acv == bcv


def identifiers(s):
    return set(re.findall(r"[A-Za-z_]\w*", s))


# The differences of content that the decoder means to make, each with its reason. A
# "known difference" must name only classes of this table.
KNOWN_DIFFERENCES = {
    "template parameters by position":
        "template parameters are written T1, T2... by position, never replaced by the actual "
        "template arguments",
    "no return type": "return types of template functions are read but never written",
    "ctor/dtor suffix":
        "constructors and destructors carry [subobject], [allocating], [deleting] or [internal]",
    "thunk": "thunks are written 'Thunk for' or 'Covariant thunk for' with their call offsets",
    "discriminator": "a local entity's discriminator is written ' (instance N)'",
    "expression parentheses": "operator expressions in template arguments are parenthesised",
    "float literal": "float literals are printed from their image with %g, not as hex",
    "override extension": "an O after an encoding's name is read as our override extension",
}


def params_of(text):
    """Number of parameters and their texts (without blanks) of the outermost parameter list
    at the end of a function's text; None for a text that is not a function."""
    t = re.sub(r"(\s*(const|volatile|restrict))+$", "", text.strip())
    if not t.endswith(")"):
        return None
    depth, i = 0, len(t) - 1
    while i >= 0:
        if t[i] == ")":
            depth += 1
        elif t[i] == "(":
            depth -= 1
            if depth == 0:
                break
        i -= 1
    parts = split_top_level(list(t[i + 1:-1]))
    return 0 if len(parts) == 1 and not "".join(parts[0]).strip() else len(parts)


def split_top_level(items):
    """items (characters or tokens) cut at the commas outside brackets."""
    parts, cur, depth = [], [], 0
    for t in items:
        if t in ("(", "<", "["):
            depth += 1
        elif t in (")", ">", "]"):
            depth -= 1
        if t == "," and depth == 0:
            parts.append(cur)
            cur = []
        else:
            cur.append(t)
    return parts + [cur]


def template_args_before_params(a):
    """The arguments (token lists) of the last template argument list before the parameter
    list of token list a: the ones that T1, T2... stand for."""
    depth, start, last = 0, None, None
    for i, t in enumerate(a):
        if t == "<":
            if depth == 0:
                start = i
            depth += 1
        elif t == ">" and depth > 0:
            depth -= 1
            if depth == 0:
                last = (start, i)
        elif t == "(" and depth == 0:
            break
    if not last:
        return []
    return split_top_level(a[last[0] + 1:last[1]])


def matches_by_position(a, b):
    """Whether token list b is a with every placeholder T<n> replaced by the n-th template
    argument it stands for (one consistent text where that is not known), and possibly a
    return type in front."""
    if a == b:
        return False
    args = template_args_before_params(a)
    pattern, seen = [], set()
    for t in a:
        m = re.fullmatch(r"T(\d+)", t)
        if m and 0 < int(m.group(1)) <= len(args):
            pattern.extend(re.escape(x) for x in args[int(m.group(1)) - 1])
        elif m:
            pattern.append("(?P=%s)" % t if t in seen else "(?P<%s>.+?)" % t)
            seen.add(t)
        else:
            pattern.append(re.escape(t))
    rx = "^(?:.+ )?" + " ".join(pattern) + "$"
    return re.match(rx, " ".join(b)) is not None

def classify(mangled, status, ours, theirs, internal=frozenset()):
    cxxfilt_ok = theirs != mangled
    if status == "err":
        if not cxxfilt_ok:
            return "agree", "both reject"
        if rejected_by_design(mangled, theirs) or mangled in internal:
            return "rejected by design", ""
        return "unexplained", "we reject"
    if not cxxfilt_ok:
        return "unexplained", "c++filt rejects"
    for a, b in SPECIAL_THEIRS:
        if theirs.startswith(a):
            theirs = b + theirs[len(a):]
            break
    if same(ours, theirs):
        return "agree", ""
    if " [overriding " in ours and "&&" in theirs:
        # The O after an encoding's name is our override extension; gcc's rvalue
        # reference as first parameter reads the same.
        return "known difference", "override extension"
    notes = []
    o = ours
    m = re.match(r"^(Covariant thunk for |Thunk for )(\(offset [^)]*\) )+(.*)$", o)
    if m:
        tm = re.match(r"^(non-virtual thunk to |virtual thunk to |covariant return thunk to )(.*)$",
                      theirs)
        if tm:
            o, theirs = m.group(3), tm.group(2)
            notes.append("thunk")
    sfx = re.search(r" \[(subobject|allocating|deleting|internal)\]$", o)
    if sfx:
        o = o[:sfx.start()]
        notes.append("ctor/dtor suffix")
    if " (instance " in o:
        o = re.sub(r" \(instance \d+\)", "", o)
        notes.append("discriminator")
    if same(o, theirs):
        return ("known difference", ", ".join(notes)) if notes else ("agree", "")
    if params_of(o) != params_of(theirs):
        return "unexplained", "parameter lists differ"
    a, _ = canon_tokens(ours_to_theirs_literals(o))
    b, _ = canon_tokens(theirs)
    # Template parameters by position and the return type left out: c++filt's text must be
    # ours with each placeholder replaced by one consistent text and, at most, a return
    # type in front.
    if matches_by_position(a, b):
        by_position = any(re.fullmatch(r"T\d+", t) for t in a)
        notes.append("template parameters by position" if by_position else "no return type")
        return "known difference", ", ".join(notes)
    a2 = [t for t in a if t not in "()"]
    b2 = [t for t in b if t not in "()"]
    if a2 == b2 or (len(b2) > len(a2) and b2[-len(a2):] == a2):
        notes.append("expression parentheses")
        return "known difference", ", ".join(notes)
    if re.search(r"\((float|double)\)", o):
        notes.append("float literal")
        return "known difference", ", ".join(notes)
    return "unexplained", ""


def names_of(path, nm, extra_args):
    out = subprocess.run([nm] + extra_args + [path], capture_output=True, text=True, check=True)
    names = set()
    for line in out.stdout.splitlines():
        parts = line.split()
        if parts and parts[-1].startswith("_Z"):
            names.add(parts[-1].split("@")[0])
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="demangle_lines")
    ap.add_argument("--lib", help="shared library (default: the installed libstdc++)")
    ap.add_argument("--no-lib", action="store_true", help="snippets only")
    ap.add_argument("--snippets", nargs="*", default=[], help="C++ sources to compile")
    ap.add_argument("--cxx", default="g++")
    ap.add_argument("--show", type=int, default=20, help="examples shown per class")
    args = ap.parse_args()

    lib = args.lib
    if not lib:
        lib = subprocess.run([args.cxx, "-print-file-name=libstdc++.so.6"], capture_output=True,
                             text=True, check=True).stdout.strip()
    names = set() if args.no_lib else names_of(os.path.realpath(lib), "nm", ["-D"])
    with tempfile.TemporaryDirectory() as tmp:
        for i, src in enumerate(args.snippets):
            for std in ("-std=c++98", "-std=c++17"):
                obj = os.path.join(tmp, "s%d%s.o" % (i, std[-2:]))
                subprocess.run([args.cxx, std, "-w", "-c", "-O0", "-o", obj, src], check=True)
                names |= names_of(obj, "nm", [])
    names = sorted(names)
    text = "\n".join(names) + "\n"

    run = subprocess.run([args.tool, "-s1"], input=text, capture_output=True, text=True)
    if run.returncode != 0:
        print("decoder crashed (status %d):\n%s" % (run.returncode, run.stderr[-4000:]))
        return 1
    ours = run.stdout.split("\n")[:len(names)]
    theirs = subprocess.run(["c++filt"], input=text, capture_output=True, text=True,
                            check=True).stdout.split("\n")[:len(names)]
    if len(ours) != len(names) or len(theirs) != len(names):
        print("line count mismatch")
        return 1

    # Internal-linkage names (an L before a source name, a gcc extension): c++filt reads
    # them the same as without the L.
    internal = set()
    cands = [n for n, o in zip(names, ours) if o.startswith("err") and re.search(r"L\d", n)]
    if cands:
        stripped = [re.sub(r"L(?=\d)", "", n) for n in cands]
        a = subprocess.run(["c++filt"], input="\n".join(cands) + "\n", capture_output=True,
                           text=True, check=True).stdout.split("\n")
        b = subprocess.run(["c++filt"], input="\n".join(stripped) + "\n", capture_output=True,
                           text=True, check=True).stdout.split("\n")
        for n, s_, x, y in zip(cands, stripped, a, b):
            if s_ != n and x == y and x != n:
                internal.add(n)

    counts = collections.Counter()
    by_class = collections.Counter()
    examples = collections.defaultdict(list)
    for mangled, o, t in zip(names, ours, theirs):
        status, _, text_ours = o.partition("\t")
        cls, note = classify(mangled, status, text_ours, t, internal)
        if cls == "known difference":
            unknown = [n for n in note.split(", ") if n not in KNOWN_DIFFERENCES]
            if unknown:
                cls, note = "unexplained", "not a listed difference: " + ", ".join(unknown)
            for n in note.split(", "):
                by_class[n] += 1
        counts[cls] += 1
        if len(examples[cls]) < args.show:
            examples[cls].append("  %s\n    ours:    %s %s\n    c++filt: %s%s" % (
                mangled, status, text_ours, t, "  (" + note + ")" if note else ""))
    print("%d names" % len(names))
    for cls in ("agree", "known difference", "rejected by design", "unexplained"):
        print("%-20s %d" % (cls, counts[cls]))
    for name, reason in KNOWN_DIFFERENCES.items():
        print("  %-34s %6d  %s" % (name, by_class[name], reason))
    for ex in examples["unexplained"]:
        print(ex)
    if os.environ.get("DEMANGLE_SHOW_ALL"):
        for cls in ("known difference", "rejected by design"):
            print("--", cls)
            for ex in examples[cls]:
                print(ex)
    print("0 crashes, %d unexplained" % counts["unexplained"])
    return 0 if counts["unexplained"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
