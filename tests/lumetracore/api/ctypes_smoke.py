"""Loads liblumetracore.so with ctypes, checks that it exports exactly the
functions the header declares, provokes a failure and reads the last error,
and calls every prototype with zero and null arguments (each must answer
2, 3 or 4 and nothing may crash).

Usage: ctypes_smoke.py <liblumetracore.so> <lumetracore.h>
"""
import ctypes
import re
import subprocess
import sys

SCALARS = {
    "uint8_t": ctypes.c_uint8,
    "int32_t": ctypes.c_int32,
    "uint32_t": ctypes.c_uint32,
    "uint64_t": ctypes.c_uint64,
    "float": ctypes.c_float,
    "double": ctypes.c_double,
}


def prototypes(header):
    text = open(header).read()
    found = []
    for m in re.finditer(r"LUMETRACORE_DECLSPEC\s+LumetraCoreResult\s+(lumetracore_\w+)\s*\(([^)]*)\)\s*;", text):
        name, params = m.group(1), " ".join(m.group(2).split())
        types = []
        if params and params != "void":
            for p in params.split(","):
                words = p.strip().rsplit(" ", 1)[0]
                base = words.replace("const ", "").strip()
                if "*" in base or base.startswith("LumetraCore_"):
                    types.append(ctypes.c_void_p)
                elif base in SCALARS:
                    types.append(SCALARS[base])
                else:
                    raise SystemExit("unknown parameter type: %s in %s" % (p, name))
        found.append((name, types))
    return found


def main():
    library, header = sys.argv[1], sys.argv[2]
    protos = prototypes(header)
    names = sorted(n for n, _ in protos)
    assert len(names) == 177 == len(set(names)), len(names)

    nm = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True)
    exported = sorted(line.split()[-1] for line in nm.stdout.splitlines() if line.split()[1] != "A")
    assert exported == names, "exports differ from the header: %s" % sorted(set(exported) ^ set(names))

    lib = ctypes.CDLL(library)
    for name, types in protos:
        getattr(lib, name).argtypes = types
        getattr(lib, name).restype = ctypes.c_int32

    context = ctypes.c_void_p()
    assert lib.lumetracore_createcontext(ctypes.byref(context)) == 0 and context.value
    assert lib.lumetracore_context_setdllpath(context, b"LIB3MF", b"/opt") == 3
    has_error = ctypes.c_uint8(9)
    needed = ctypes.c_uint32(9)
    assert lib.lumetracore_getlasterror(ctypes.byref(has_error), context, 0, ctypes.byref(needed), None) == 0
    assert has_error.value == 1 and needed.value == 0, (has_error.value, needed.value)
    assert lib.lumetracore_releaseinstance(context) == 0

    for name, types in protos:
        args = [None if t is ctypes.c_void_p else t(0) for t in types]
        code = getattr(lib, name)(*args)
        assert code in (2, 3, 4), "%s answered %d with zero arguments" % (name, code)
    print("ok: %d prototypes" % len(protos))


if __name__ == "__main__":
    main()
