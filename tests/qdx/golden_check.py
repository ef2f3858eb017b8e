"""What the dump checks share: the list of failures, running a tool, xmllint, and comparing
an output with its golden in tests/qdx/golden/ (or rewriting the golden with --update)."""
import os
import shutil
import subprocess

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")

failures = []


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace")


def check(ok, what):
    if not ok:
        failures.append(what)


def xml_lint(path, what):
    if shutil.which("xmllint") is None:
        return
    r = run(["xmllint", "--noout", path])
    check(r.returncode == 0, f"{what}: xmllint: {r.stderr.strip()}")


def against_golden(text, name, update):
    path = os.path.join(GOLDEN, name)
    if update:
        with open(path, "w") as f:
            f.write(text)
        return
    try:
        with open(path) as f:
            want = f.read()
    except FileNotFoundError:
        failures.append(f"{name}: golden missing (run with --update)")
        return
    if text != want:
        a, b = want.splitlines(), text.splitlines()
        line = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        failures.append(f"{name}: differs from the golden at line {line + 1}:\n"
                        f"  want: {a[line] if line < len(a) else '<end>'}\n"
                        f"  got:  {b[line] if line < len(b) else '<end>'}")


def report(update):
    """Prints the failures; the status of the check."""
    for f in failures:
        print("FAIL:", f)
    if update:
        print("goldens written to", GOLDEN)
    return 1 if failures else 0
