"""Builds the qev module's wheel and source archive with the standard library
alone, so that `pip install ./python` needs no network: the module is pure
Python over the shared library, and its wheel is a zip of its files with the
metadata that the packaging standards ask for (PEP 427, PEP 517)."""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "qev"


def _project():
    path = os.path.join(HERE, "pyproject.toml")
    if tomllib is not None:
        with open(path, "rb") as f:
            return tomllib.load(f)["project"]
    # The few fields used here, read line by line.
    project, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[]")
            elif section == "project" and "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                if value.startswith('"'):
                    project[key] = value.strip('"')
    return project


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + p["name"], "Version: " + p["version"],
             "Summary: " + p.get("description", ""), "License: MIT",
             "Requires-Python: " + p.get("requires-python", ">=3.8"), "Provides-Extra: numpy",
             'Requires-Dist: numpy; extra == "numpy"']
    readme = os.path.join(HERE, "README.md")
    text = "\n".join(lines) + "\n"
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as f:
            text += "Description-Content-Type: text/markdown\n\n" + f.read()
    return p, text


def _files():
    root = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(root)):
        if name.endswith(".py"):
            yield os.path.join(root, name), PACKAGE + "/" + name


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    p, metadata = _metadata()
    dist = "%s-%s" % (p["name"], p["version"])
    wheel_name = dist + "-py3-none-any.whl"
    info = dist + ".dist-info"
    entries = []
    for path, name in _files():
        with open(path, "rb") as f:
            entries.append((name, f.read()))
    entries.append((info + "/METADATA", metadata.encode("utf-8")))
    entries.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: qev_backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"))
    license_path = os.path.join(HERE, "..", "LICENSE")
    if os.path.exists(license_path):
        with open(license_path, "rb") as f:
            entries.append((info + "/LICENSE", f.read()))
    record = "".join(_record_line(n, d) + "\n" for n, d in entries) + info + "/RECORD,,\n"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), data)
        z.writestr(zipfile.ZipInfo(info + "/RECORD", (1980, 1, 1, 0, 0, 0)), record)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    p, metadata = _metadata()
    dist = "%s-%s" % (p["name"], p["version"])
    name = dist + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for rel in ["pyproject.toml", "README.md", "build_backend/qev_backend.py"] + [n for _, n in _files()]:
            path = os.path.join(HERE, rel)
            if os.path.exists(path):
                tar.add(path, arcname=dist + "/" + rel)
        data = metadata.encode("utf-8")
        info = tarfile.TarInfo(dist + "/PKG-INFO")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name
