#!/usr/bin/python3
"""Fails on an #include that runs against the layers.

Each source file of the libraries, the program and dbftool belongs to a
layer (by its path, the longest prefix wins); it may include the headers of
its own layer and of the layers listed for it, nothing else. Qt headers
belong to the program alone. Tests, benchmarks and fuzzers are not checked.

usage: scripts/check_layers.py [ROOT]   (default: the checkout holding this script)
"""
import os
import re
import sys

# Path prefix (a folder with "/", or a file's path without its extension)
# -> layer. The Qt-free parts of app/ are the practice's domain.
LAYER_OF = {
    "platform/": "platform",
    "engine/table/": "table",
    "engine/expr/": "expr",
    "engine/index/": "index",
    "engine/dataset/": "dataset",
    "domain/": "domain",
    "app/lipid_calc": "domain",
    "app/register_file": "domain",
    "app/history/": "domain",
    "hprim/": "hprim",
    "hprim/hprim_import": "hprim_import",
    "app/": "app",
    "tools/": "tools",
}

ENGINE = ["dataset", "index", "expr", "table", "platform"]

# Layer -> the layers below it that it may include.
MAY_INCLUDE = {
    "platform": [],
    "table": ["platform"],
    "expr": ["table", "platform"],
    "index": ["expr", "table", "platform"],
    "dataset": ["index", "expr", "table", "platform"],
    "domain": ENGINE,
    # The lab-file reader and mapping use no engine.
    "hprim": ["domain", "platform"],
    "hprim_import": ["hprim", "domain"] + ENGINE,
    "app": ["hprim_import", "hprim", "domain"] + ENGINE,
    "tools": ["hprim_import", "hprim", "domain"] + ENGINE,
}

QT_LAYERS = {"app"}

SOURCE = re.compile(r"\.(cpp|h)$")
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLED = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]+|Qt[A-Za-z]*/[^>]*)>")


def layer_of(path):
    stem = SOURCE.sub("", path)
    best = None
    for prefix, layer in LAYER_OF.items():
        if (stem.startswith(prefix) if prefix.endswith("/") else stem == prefix) and (
                best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    return best[1] if best else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    checked = 0
    for top in sorted({p.split("/")[0] for p in LAYER_OF}):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not SOURCE.search(name):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                layer = layer_of(path)
                if layer is None:
                    continue
                checked += 1
                allowed = {layer, *MAY_INCLUDE[layer]}
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = QUOTED.match(line)
                        if m:
                            target = m.group(1)
                            # "x.h" beside the file, else from the top of the checkout.
                            near = os.path.normpath(os.path.join(os.path.dirname(path), target))
                            if os.path.exists(os.path.join(root, near)):
                                target = near
                            other = layer_of(target)
                            if other is not None and other not in allowed:
                                faults.append(f"{path}:{number}: {layer} includes {other}: \"{m.group(1)}\"")
                        elif ANGLED.match(line) and layer not in QT_LAYERS:
                            faults.append(f"{path}:{number}: {layer} includes Qt: {line.strip()}")
    if checked == 0:
        faults.append(f"no source file found under {root}")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the layers", file=sys.stderr)
        return 1
    print(f"check_layers: {checked} files, includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
