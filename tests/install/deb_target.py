#!/usr/bin/env python3
"""The deb target builds what it packages: in a build folder configured afresh (nothing built
yet), every target with an install rule and every manual page is among the targets that `deb`
depends on, directly or through others. Read from CMake's file API.
    deb_target.py SOURCE_DIR"""
import json
import pathlib
import subprocess
import sys
import tempfile


def main():
    src = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        build = pathlib.Path(tmp)
        query = build / ".cmake/api/v1/query/codemodel-v2"
        query.parent.mkdir(parents=True)
        query.touch()
        configure = subprocess.run(
            ["cmake", "-S", str(src), "-B", str(build), "-DBUILD_TESTING=OFF",
             "-DQZ_BUILD_BENCH=OFF"], capture_output=True, text=True)
        if configure.returncode != 0:
            sys.exit("deb_target: configuring failed:\n" + configure.stdout + configure.stderr)
        reply = build / ".cmake/api/v1/reply"
        index = json.loads(max(reply.glob("index-*.json")).read_text())
        codemodel = next(o for o in index["objects"] if o["kind"] == "codemodel")
        model = json.loads((reply / codemodel["jsonFile"]).read_text())
        targets = {}
        for entry in model["configurations"][0]["targets"]:
            targets[entry["id"]] = json.loads((reply / entry["jsonFile"]).read_text())
        by_name = {t["name"]: t for t in targets.values()}
        if "deb" not in by_name:
            sys.exit("deb_target: no deb target")

        built, todo = set(), [by_name["deb"]["id"]]
        while todo:
            for dependency in targets[todo.pop()].get("dependencies", []):
                if dependency["id"] not in built:
                    built.add(dependency["id"])
                    todo.append(dependency["id"])
        names = {targets[i]["name"] for i in built}

        shipped = sorted(t["name"] for t in targets.values()
                         if "install" in t or t["name"].endswith("_manpage"))
        missing = [name for name in shipped if name not in names]
        if missing:
            sys.exit("deb_target: the deb target does not build " + ", ".join(missing))
        print("ok: the deb target builds all it packages: " + ", ".join(shipped))


main()
