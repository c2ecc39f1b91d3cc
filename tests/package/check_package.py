"""Checks of the installable application: the launcher, the entry for software
centres and the Debian package. A check whose tool is missing says so and
exits with SKIP (CTest reports it as skipped, never as passed).

  check_package.py desktop FILE
  check_package.py metainfo FILE
  check_package.py build BUILD_DIR OUT_DIR   (the package, for the two below)
  check_package.py lintian OUT_DIR
  check_package.py contents OUT_DIR APP_ID VERSION
"""
import configparser
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77


def skip(tool, package):
    print(f"SKIPPED: {tool} is not installed (apt-get install {package}; scripts/install-deps does)")
    sys.exit(SKIP)


def need(tool, package):
    path = shutil.which(tool)
    if path is None:
        skip(tool, package)
    return path


def run(args, **kwargs):
    print("$", " ".join(args), flush=True)
    return subprocess.run(args, text=True, capture_output=True, **kwargs)


def fail(message):
    print(f"FAILED: {message}")
    sys.exit(1)


def check_desktop(path):
    tool = need("desktop-file-validate", "desktop-file-utils")
    result = run([tool, path])
    output = result.stdout + result.stderr
    print(output, end="")
    errors = [line for line in output.splitlines() if "error: " in line]
    if result.returncode != 0 and not errors:
        fail(f"desktop-file-validate exited with {result.returncode}")
    # SingleMainWindow came with version 1.5 of the format; a validator that
    # knows only 1.4 calls it an unknown key. That one error is not ours.
    if re.search(r"Desktop Entry \w+ 1\.[0-4]\b", run([tool, "--help"]).stdout):
        for e in [e for e in errors if '"SingleMainWindow"' in e]:
            print(f"ignored (the validator predates Desktop Entry 1.5): {e}")
            errors.remove(e)
    if errors:
        fail(f"{len(errors)} error(s) in {path}")
    print("desktop file valid")


def check_metainfo(path):
    tool = need("appstreamcli", "appstream")
    result = run([tool, "validate", "--no-net", "--explain", path])
    print(result.stdout + result.stderr, end="")
    if result.returncode != 0:
        fail(f"appstreamcli validate exited with {result.returncode}")


def debs(out_dir):
    found = sorted(glob.glob(os.path.join(out_dir, "*.deb")))
    if len(found) != 1:
        fail(f"expected one package in {out_dir}, found {found}")
    return found[0]


def build(build_dir, out_dir):
    need("dpkg-shlibdeps", "dpkg-dev")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                  "-B", out_dir])
    print(result.stdout + result.stderr, end="")
    if result.returncode != 0:
        fail(f"cpack exited with {result.returncode}")
    print("package:", debs(out_dir))


def check_lintian(out_dir):
    tool = need("lintian", "lintian")
    deb = debs(out_dir)
    # Root is allowed here: the package is only read.
    result = run([tool, "--allow-root", "--display-info", "--no-tag-display-limit", deb])
    print(result.stdout + result.stderr, end="")
    errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
    if errors or result.returncode not in (0, 2):
        fail(f"lintian found {len(errors)} error(s) (exit status {result.returncode})")
    print("lintian: no errors")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def control_field(deb, field):
    return run(["dpkg-deb", "--field", deb, field]).stdout.strip()


def check_contents(out_dir, app_id, version):
    need("dpkg-deb", "dpkg")
    deb = debs(out_dir)
    problems = []

    icons = "usr/share/icons/hicolor"
    expected = {
        "usr/bin/klivora-rizarozud",
        "usr/libexec/klivora-rizarozud/klivora-rizarozud-window",
        "usr/libexec/klivora-rizarozud/klivora-rizarozud-fetch",
        f"usr/share/applications/{app_id}.desktop",
        f"usr/share/metainfo/{app_id}.metainfo.xml",
        f"{icons}/scalable/apps/{app_id}.svg",
        f"{icons}/symbolic/apps/{app_id}-symbolic.svg",
        "usr/share/man/man1/klivora-rizarozud.1.gz",
        "usr/share/man/de/man1/klivora-rizarozud.1.gz",
        "usr/share/locale/de/LC_MESSAGES/klivora-rizarozud.mo",
        "usr/share/locale/en/LC_MESSAGES/klivora-rizarozud.mo",
        "usr/share/doc/klivora-rizarozud/copyright",
        "usr/share/doc/klivora-rizarozud/changelog.gz",
    } | {f"{icons}/{s}x{s}/apps/{app_id}.png" for s in (48, 64, 128, 256)}

    root = tempfile.mkdtemp(prefix="kr-package-")
    try:
        unpacked = run(["dpkg-deb", "-x", deb, root])
        if unpacked.returncode != 0:
            fail(unpacked.stderr)
        files = set()
        for folder, _, names in os.walk(root):
            for name in names:
                files.add(os.path.relpath(os.path.join(folder, name), root))
        for missing in sorted(expected - files):
            problems.append(f"missing: /{missing}")
        for stray in sorted(f for f in files if not f.startswith("usr/")):
            problems.append(f"outside /usr: /{stray}")

        for s in (48, 64, 128, 256):
            png = os.path.join(root, icons, f"{s}x{s}/apps/{app_id}.png")
            if os.path.exists(png) and png_size(png) != (s, s):
                problems.append(f"{png}: {png_size(png)} is not {s}x{s}")

        for program in ("usr/bin/klivora-rizarozud",
                        "usr/libexec/klivora-rizarozud/klivora-rizarozud-window",
                        "usr/libexec/klivora-rizarozud/klivora-rizarozud-fetch"):
            binary = os.path.join(root, program)
            if os.path.exists(binary) and not os.access(binary, os.X_OK):
                problems.append(f"/{program} is not executable")

        # The launcher, the icon and the software centre's entry name each other.
        desktop = os.path.join(root, f"usr/share/applications/{app_id}.desktop")
        if os.path.exists(desktop):
            entry = configparser.RawConfigParser(strict=True)
            entry.optionxform = str
            entry.read(desktop, encoding="utf-8")
            d = entry["Desktop Entry"]
            wanted = {"Icon": app_id, "StartupWMClass": app_id, "Exec": "klivora-rizarozud",
                      "TryExec": "klivora-rizarozud", "SingleMainWindow": "true"}
            for key, value in wanted.items():
                if d.get(key) != value:
                    problems.append(f"desktop file: {key}={d.get(key)!r}, expected {value!r}")
            for key in ("Name", "GenericName", "GenericName[de]", "Comment", "Comment[de]",
                        "Categories", "Keywords"):
                if not d.get(key):
                    problems.append(f"desktop file: {key} missing")
        metainfo = os.path.join(root, f"usr/share/metainfo/{app_id}.metainfo.xml")
        if os.path.exists(metainfo):
            component = ET.parse(metainfo).getroot()
            if component.findtext("id") != app_id:
                problems.append(f"metainfo: id {component.findtext('id')!r}")
            if component.findtext("launchable") != f"{app_id}.desktop":
                problems.append(f"metainfo: launchable {component.findtext('launchable')!r}")
            releases = [r.get("version") for r in component.iter("release")]
            if not releases or releases[0] != version:
                problems.append(f"metainfo: releases {releases}, expected {version} first")
            if component.find("screenshots/screenshot/image") is None:
                problems.append("metainfo: no screenshot")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if control_field(deb, "Version") != version:
        problems.append(f"package version {control_field(deb, 'Version')!r}, expected {version!r}")
    depends = [d.strip() for d in control_field(deb, "Depends").split(",")]
    for needed in ("libayatana-appindicator3-1 | libappindicator3-1", "procps", "xdg-utils",
                   "ca-certificates"):
        if needed not in depends:
            problems.append(f"Depends lacks {needed!r}: {depends}")
    # The linked libraries come from dpkg-shlibdeps.
    for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libc6"):
        if not any(d.startswith(library + " ") or d == library for d in depends):
            problems.append(f"Depends lacks the linked {library}: {depends}")
    # A desktop without GNOME must not get GNOME Shell (or a browser) with the
    # program: the extension is only suggested.
    recommends = control_field(deb, "Recommends")
    if "gnome-shell-extension-appindicator" not in control_field(deb, "Suggests"):
        problems.append("Suggests lacks gnome-shell-extension-appindicator")
    for field, value in (("Depends", ", ".join(depends)), ("Recommends", recommends)):
        for unwanted in ("gnome-shell", "firefox", "chromium"):
            if unwanted in value:
                problems.append(f"{field} names {unwanted}: {value}")

    for p in problems:
        print("FAILED:", p)
    if problems:
        sys.exit(1)
    print(f"{deb}: {len(expected)} expected files present, fields as expected")


def main(argv):
    commands = {
        "desktop": (check_desktop, 1),
        "metainfo": (check_metainfo, 1),
        "build": (build, 2),
        "lintian": (check_lintian, 1),
        "contents": (check_contents, 3),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    commands[argv[1]][0](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
