#!/usr/bin/env python3
"""Writes what mingw needs beside Microsoft's WebView2.h, read from the header,
and the few newer interfaces the program asks for at run time, read from the
generated bindings of the webview2-com-sys crate.

  webview2_decls.py WEBVIEW2_H OUT_DIR [BINDINGS_RS INTERFACE...]

OUT_DIR/EventToken.h   the header's include, under the name it uses
                       (mingw spells the file eventtoken.h);
OUT_DIR/webview2_iids.h __CRT_UUID_DECL of every interface, so __uuidof()
                       works (the SDK's WebView2Guid.lib is MSVC-only);
OUT_DIR/webview2_newer.h each INTERFACE and the bases WebView2.h lacks, in
                       the bindings' vtable order, with their IIDs and the
                       enums and structs they use; methods keep the crate's
                       names (a property's get_X is X, its put_X is SetX);
OUT_DIR/webview2_stubs.h for tests: a class per interface that answers
                       E_NOTIMPL to every method (its bases' too) and counts
                       its references, so a fake overrides only what a test
                       needs.

Every base that WebView2.h declares must have the same methods there, in
the same order, as the bindings give its vtable (the header's get_X and
put_X being the bindings' X and SetX), and every newer interface's trait
must list its vtable's methods in order, or nothing is written.
"""
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r"virtual\s+(?:/\*[^*]*\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;", re.S)


def fail(message):
    sys.exit("webview2_decls.py: " + message)


def uuid_decl(name, iid):
    parts = iid.split("-")
    tail = parts[3] + parts[4]
    octets = ", ".join("0x" + tail[i:i + 2] for i in range(0, 16, 2))
    return f"__CRT_UUID_DECL({name}, 0x{parts[0]}, 0x{parts[1]}, 0x{parts[2]}, {octets})"


def parameter_types(arglist):
    """The parameters' types without their names, in order."""
    arglist = re.sub(r"/\*.*?\*/", "", arglist, flags=re.S)
    types = []
    for arg in arglist.split(","):
        arg = " ".join(arg.split())
        if not arg or arg == "void":
            continue
        match = re.match(r"(.*?[\s*&])(\w+)$", arg)
        if not match:
            fail("cannot read parameter " + arg)
        types.append(" ".join(match.group(1).split()).replace(" *", "*"))
    return types


def stub(name, chain):
    """chain: (interface, [(method, parameter types)]) from IUnknown's child down to name."""
    known = " && ".join(f"riid != __uuidof({n})" for n in ["IUnknown"] + [n for n, _ in chain])
    lines = [
        f"class {name}_Stub : public {name} {{",
        " public:",
        "  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {",
        f"    if ({known}) {{",
        "      *out = nullptr;",
        "      return E_NOINTERFACE;",
        "    }",
        "    *out = this;",
        "    AddRef();",
        "    return S_OK;",
        "  }",
        "  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }",
        "  ULONG STDMETHODCALLTYPE Release() override { return --refs; }",
        "  // The test owns the object; the count shows what the code under test holds.",
        "  ULONG refs = 1;",
    ]
    for _, methods in chain:
        for method, types in methods:
            lines.append(f"  HRESULT STDMETHODCALLTYPE {method}({', '.join(types)}) override {{ return E_NOTIMPL; }}")
    lines += ["};", ""]
    return lines


def balanced(text, start):
    """The index just past the bracket that closes the one at text[start]."""
    pairs = {"{": "}", "(": ")", "<": ">"}
    opening, closing, depth = text[start], pairs[text[start]], 0
    for i in range(start, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    fail("unbalanced brackets in the bindings")


def split_arguments(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        depth += ch in "<("
        depth -= ch in ">)"
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    parts.append(current)
    return [" ".join(p.split()) for p in parts if p.strip()]


class Bindings:
    """What webview2-com-sys's bindings.rs says about each interface."""

    PRIMITIVE = {
        "i8": "INT8", "u8": "BYTE", "i16": "INT16", "u16": "UINT16", "i32": "INT32", "u32": "UINT32",
        "i64": "INT64", "u64": "UINT64", "f32": "float", "f64": "double",
        "windows_core::BOOL": "BOOL", "windows_core::HRESULT": "HRESULT", "windows_core::PCWSTR": "LPCWSTR",
        "windows_core::PWSTR": "LPWSTR", "windows_core::IUnknown": "IUnknown", "core::ffi::c_void": "void",
        "windows_core::GUID": "GUID",
    }
    # windows::Win32 names that mingw's headers declare.
    SYSTEM = {"HWND", "RECT", "POINT", "HANDLE", "HCURSOR", "IStream", "IDataObject", "VARIANT", "HBITMAP", "SIZE",
              "IUnknown"}

    def __init__(self, text):
        self.iids = {m.group(1): m.group(2).replace("_", "") for m in re.finditer(
            r"define_interface!\(\s*(\w+),\s*\w+,\s*0x([0-9a-f_]+)\s*\)", text)}
        self.vtables = {}  # name -> (base or None, own slots)
        self.slot_names = {}  # name -> its own slots' names, in vtable order
        for m in re.finditer(r"pub struct (\w+)_Vtbl \{", text):
            body = text[m.end() - 1:balanced(text, m.end() - 1)]
            base = re.search(r"pub base__: ([\w:]+)_Vtbl", body)
            base = base.group(1).split("::")[-1] if base else None
            names = re.findall(r'pub (\w+):\s*unsafe extern "system" fn', body)
            self.vtables[m.group(1)] = (None if base == "IUnknown" else base, len(names))
            self.slot_names[m.group(1)] = names
        self.traits = {}  # name -> [(method, [(parameter, rust type)], rust result)]
        for m in re.finditer(r"pub trait (\w+)_Impl:[^{]*\{", text):
            body = text[m.end():balanced(text, m.end() - 1) - 1]
            methods, at = [], 0
            while (f := re.compile(r"\bfn (\w+)\s*\(").search(body, at)):
                close = balanced(body, f.end() - 1)
                args = split_arguments(body[f.end():close - 1])
                if not args or args[0] != "&self":
                    fail(f"{m.group(1)}::{f.group(1)} takes no &self")
                result = re.match(r"\s*->\s*(.*?);", body[close:], re.S)
                methods.append((f.group(1), [tuple(x.strip() for x in a.split(":", 1)) for a in args[1:]],
                                " ".join(result.group(1).split()) if result else ""))
                at = close
            self.traits[m.group(1)] = methods
        self.enums = {m.group(1): [] for m in re.finditer(r"pub struct (COREWEBVIEW2_\w+)\(pub (?:i32|u32)\);", text)}
        for m in re.finditer(r"pub const (\w+):\s*(COREWEBVIEW2_\w+)\s*=\s*\2\((-?\d+)(?:i32|u32)\);", text):
            if m.group(2) in self.enums:
                self.enums[m.group(2)].append((m.group(1), int(m.group(3))))
        self.structs = {m.group(1): re.findall(r"pub (\w+): ([\w:]+),", m.group(2))
                        for m in re.finditer(r"pub struct (COREWEBVIEW2_\w+) \{(.*?)\}", text, re.S)}


class Newer:
    """Declarations of interfaces that WebView2.h lacks, from the bindings."""

    def __init__(self, bindings, header_names):
        self.b = bindings
        self.header_names = header_names  # interfaces, enums and structs WebView2.h declares
        self.enums, self.structs, self.forward = [], [], set()

    def type(self, t):
        t = t.strip().lstrip("&")  # a by-value argument is passed by reference in the trait
        if (m := re.match(r"\*(mut|const) (.*)", t)):
            return ("const " if m.group(1) == "const" else "") + self.type(m.group(2)) + "*"
        if (m := re.match(r"Option<(.*)>$", t)) or (m := re.match(r"windows_core::Ref<\s*'_,\s*(.*?),?\s*>$", t)):
            return self.interface(m.group(1)) + "*"
        if (m := re.match(r"windows_core::OutRef<\s*'_,\s*(.*?),?\s*>$", t)):
            return self.interface(m.group(1)) + "**"
        if t in Bindings.PRIMITIVE:
            return Bindings.PRIMITIVE[t]
        leaf = t.split("::")[-1]
        if t.startswith("windows::") and leaf in Bindings.SYSTEM:
            return leaf
        for table, used in ((self.b.enums, self.enums), (self.b.structs, self.structs)):
            if leaf in table:
                if leaf not in self.header_names and leaf not in used:
                    used.append(leaf)
                return leaf
        if leaf in self.b.iids:
            return self.interface(leaf)
        fail("no C++ type for the bindings' " + t)

    def interface(self, t):
        leaf = t.split("::")[-1]
        if leaf in Bindings.SYSTEM:
            return leaf
        if leaf not in self.b.iids:
            fail("the bindings have no interface " + t)
        if leaf not in self.header_names:
            self.forward.add(leaf)
        return leaf

    def parameters(self, name, params, result):
        out = []
        for pname, ptype in params:
            c = self.type(ptype)
            if pname == "token" and c in ("INT64", "INT64*"):  # EventRegistrationToken is one INT64
                c = c.replace("INT64", "EventRegistrationToken")
            out.append((c, pname))
        m = re.match(r"windows_core::Result<(.*)>$", result)
        if not m:
            fail(f"{name}: unexpected result {result}")
        if m.group(1) != "()":  # [out, retval]: an interface comes back as I**, a value as T*
            leaf = m.group(1).split("::")[-1]
            interface = leaf in self.b.iids or leaf in ("IUnknown", "IStream", "IDataObject")
            out.append((self.type(m.group(1)) + ("**" if interface else "*"), "result"))
        return out

    def declaration(self, name):
        base, slots = self.b.vtables[name]
        methods = self.b.traits.get(name)
        # The trait's methods are declared in vtable order: checked by name.
        if methods is None or [m for m, _, _ in methods] != self.b.slot_names[name]:
            fail(f"{name}: the bindings' trait and vtable disagree")
        iid = self.b.iids[name]
        g = [iid[0:8], iid[8:12], iid[12:16]] + [iid[16 + 2 * i:18 + 2 * i] for i in range(8)]
        lines = [f"struct {name} : public {base or 'IUnknown'} {{"]
        own = []
        for method, params, result in methods:
            typed = self.parameters(method, params, result)
            own.append((method, [t for t, _ in typed]))
            lines.append(f"  virtual HRESULT STDMETHODCALLTYPE {method}("
                         f"{', '.join(f'{t} {n}' for t, n in typed)}) = 0;")
        lines += ["};", f"__CRT_UUID_DECL({name}, 0x{g[0]}, 0x{g[1]}, 0x{g[2]}, " +
                  ", ".join("0x" + x for x in g[3:]) + ")", ""]
        return lines, own


def main():
    if len(sys.argv) < 3 or len(sys.argv) == 4:
        fail(__doc__)
    header, out = sys.argv[1], sys.argv[2]
    text = open(header, encoding="utf-8", errors="replace").read()
    interfaces = []
    for match in INTERFACE.finditer(text):
        iid, name, base, body = match.groups()
        methods = METHOD.findall(body)
        declared = len(re.findall(r"STDMETHODCALLTYPE", body))
        if len(methods) != declared:
            fail(f"{name}: read {len(methods)} of its {declared} methods")
        if base != "IUnknown":
            fail(f"{name} derives from {base}; only IUnknown bases are expected in this SDK")
        interfaces.append((name, iid, base, [(m, parameter_types(a)) for m, a in methods]))
    if len(interfaces) != text.count('MIDL_INTERFACE("'):
        fail("some interfaces were not read")
    chains = {name: [(name, methods)] for name, _, _, methods in interfaces}

    newer_lines, newer = [], []
    if len(sys.argv) > 4:
        bindings = Bindings(open(sys.argv[3], encoding="utf-8").read())
        header_names = set(chains) | set(re.findall(r"\benum (\w+)", text)) | set(re.findall(r"\bstruct (\w+)", text))
        emitter = Newer(bindings, header_names)
        order = []

        def want(name):
            if name in chains:
                # The header's get_X and put_X are the bindings' X and SetX.
                header = [re.sub(r"^put_", "Set", re.sub(r"^get_", "", m)) for m, _ in chains[name][0][1]]
                if bindings.slot_names.get(name) != header:
                    fail(f"{name}: WebView2.h and the bindings give it different methods")
                return
            if name not in bindings.vtables:
                fail("the bindings have no interface " + name)
            base = bindings.vtables[name][0]
            if base:
                want(base)
            if name not in order:
                order.append(name)

        for name in sys.argv[4:]:
            want(name)
        for name in order:
            lines, own = emitter.declaration(name)
            base = bindings.vtables[name][0]
            inherited = chains[base] if base else []
            taken = {m for _, methods in inherited for m, _ in methods}
            if taken & {m for m, _ in own}:
                fail(f"{name}: a method name repeats along its bases")
            chains[name] = inherited + [(name, own)]
            newer_lines += lines
            newer.append(name)
        head = []
        for name in sorted(emitter.forward | set(order)):
            head.append(f"struct {name};")
        for name in emitter.enums:
            head.append(f"enum {name} : INT32 {{")
            head += [f"  {c} = {v}," for c, v in sorted(bindings.enums[name], key=lambda x: x[1])]
            head.append("};")
        for name in emitter.structs:
            head.append(f"struct {name} {{")
            head += [f"  {emitter.type(t)} {f};" for f, t in bindings.structs[name]]
            head.append("};")
        newer_lines = head + [""] + newer_lines

    banner = "// Generated by cmake/webview2_decls.py from WebView2.h; do not edit."
    with open(f"{out}/EventToken.h", "w", encoding="utf-8") as f:
        f.write(f"{banner}\n#pragma once\n#include <eventtoken.h>\n")
    with open(f"{out}/webview2_iids.h", "w", encoding="utf-8") as f:
        f.write("\n".join([banner, "#pragma once", "#include <WebView2.h>", ""] +
                          [uuid_decl(name, iid) for name, iid, _, _ in interfaces]) + "\n")
    with open(f"{out}/webview2_newer.h", "w", encoding="utf-8") as f:
        f.write("\n".join([banner.replace("WebView2.h", "the webview2-com-sys bindings"), "#pragma once",
                           '#include "webview2_iids.h"', ""] + newer_lines) + "\n")
    lines = [banner, "#pragma once", "#include <WebView2.h>", '#include "webview2_iids.h"',
             '#include "webview2_newer.h"', ""]
    for name, _, _, _ in interfaces:
        lines += stub(name, chains[name])
    for name in newer:
        lines += stub(name, chains[name])
    with open(f"{out}/webview2_stubs.h", "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
