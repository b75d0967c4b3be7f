#!/usr/bin/python3
"""The Debian package as a user's machine meets it: its control data, exactly the expected
files with their modes, the desktop entry and the catalogue data accepted by the desktop's own
validators, icons of the sizes their folders claim, no lintian error, and the same files (less
Debian's copyright and changelog) from a plain `cmake --install` into a fresh prefix.

Environment: TQ_DEB_DIR (the folder holding the one package), TQ_BUILD_DIR, TQ_CMAKE,
TQ_WORK_DIR (emptied and used for the extracted and installed trees)."""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import unittest
from pathlib import Path

IDENTIFIER = "io.tulve.desktop.dorvantel"
PACKAGE = "tulve-dorvantel"
DESCRIPTION = "Tulve desktop standalone \u2014 dorvantel"

PROGRAM_FILES = {
    "usr/bin/tulve-dorvantel": 0o755,
    f"usr/share/applications/{IDENTIFIER}.desktop": 0o644,
    f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml": 0o644,
    f"usr/share/icons/hicolor/32x32/apps/{IDENTIFIER}.png": 0o644,
    f"usr/share/icons/hicolor/128x128/apps/{IDENTIFIER}.png": 0o644,
    f"usr/share/icons/hicolor/256x256/apps/{IDENTIFIER}.png": 0o644,
}
DEBIAN_DOCS = {
    f"usr/share/doc/{PACKAGE}/copyright": 0o644,
    f"usr/share/doc/{PACKAGE}/changelog.gz": 0o644,
}


def run(argv, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


def files_under(root: Path) -> dict[str, int]:
    """Every non-directory below root, as its path relative to root and its permission bits."""
    return {str(p.relative_to(root)): p.lstat().st_mode & 0o7777
            for p in sorted(root.rglob("*")) if not p.is_dir()}


def png_size(path: Path) -> tuple[int, int]:
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    return struct.unpack(">II", data[16:24])


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = sorted(Path(os.environ["TQ_DEB_DIR"]).glob("*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.work = Path(os.environ["TQ_WORK_DIR"])
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.root = cls.work / "extracted"
        cls.root.mkdir(parents=True)
        subprocess.run(["dpkg-deb", "-x", str(cls.deb), str(cls.root)], check=True)

    def field(self, name: str) -> str:
        return run(["dpkg-deb", "-f", str(self.deb), name], check=True).stdout.rstrip("\n")

    def test_control_data(self):
        self.assertEqual(self.deb.name, f"{PACKAGE}_1.0.0_{self.field('Architecture')}.deb")
        self.assertEqual(self.field("Package"), PACKAGE)
        self.assertEqual(self.field("Version"), "1.0.0")
        self.assertEqual(self.field("Description").splitlines()[0], DESCRIPTION)
        # Computed from the program's shared libraries, with versions.
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = {d.split()[0] for d in depends}
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsecret-1-0", "libcurl4", "libc6"):
            self.assertIn(library, names)
        self.assertTrue(any("(>=" in d for d in depends), depends)
        # The programs that only some commands start are recommended, not required.
        recommends = {r.strip() for r in self.field("Recommends").split(",")}
        self.assertEqual(recommends, {"speech-dispatcher", "pkexec", "xdg-utils"})
        self.assertFalse(recommends & names)

    def test_exactly_the_expected_files(self):
        self.assertEqual(files_under(self.root), {**PROGRAM_FILES, **DEBIAN_DOCS})
        listing = run(["dpkg-deb", "-c", str(self.deb)], check=True).stdout.splitlines()
        owners = {line.split()[1] for line in listing}
        self.assertEqual(owners, {"root/root"})
        for folder, size in (("32x32", 32), ("128x128", 128), ("256x256", 256)):
            icon = self.root / f"usr/share/icons/hicolor/{folder}/apps/{IDENTIFIER}.png"
            self.assertEqual(png_size(icon), (size, size), folder)

    def test_desktop_entry(self):
        path = self.root / f"usr/share/applications/{IDENTIFIER}.desktop"
        check = run(["desktop-file-validate", str(path)])
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        e = entry["Desktop Entry"]
        self.assertEqual((e["Name"], e["Name[fa]"], e["Comment"]),
                         ("Tulve Dorvantel", "\u062a\u0648\u0644\u0648 \u062f\u0648\u0631\u0648\u0627\u0646\u062a\u0644",
                          DESCRIPTION))
        executable, *args = e["Exec"].split()
        self.assertEqual(args, ["%U"])
        self.assertTrue((self.root / "usr/bin" / executable).is_file(), executable)
        self.assertEqual(e["Icon"], IDENTIFIER)
        # What the running window reports as its class is checked in test_installed_program.py.
        self.assertEqual(e["StartupWMClass"], IDENTIFIER)
        self.assertTrue(e["Categories"])

    def test_catalogue_data(self):
        path = self.root / f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml"
        for argv in (["appstreamcli", "validate", "--no-net", "--pedantic", str(path)],
                     ["appstreamcli", "validate-tree", "--no-net", "--pedantic", str(self.root)]):
            check = run(argv)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        text = path.read_text(encoding="utf-8")
        for part in (f"<id>{IDENTIFIER}</id>", "<name>Tulve Dorvantel</name>", f"<summary>{DESCRIPTION}</summary>",
                     "<project_license>", "<metadata_license>", "<description>",
                     f'<launchable type="desktop-id">{IDENTIFIER}.desktop</launchable>'):
            self.assertIn(part, text)

    def test_lintian_reports_no_error(self):
        check = run(["lintian", "--fail-on", "error", "--display-info", str(self.deb)])
        report = check.stdout + check.stderr
        print(f"lintian on {self.deb.name}:\n{report}", file=sys.stderr)
        self.assertEqual(check.returncode, 0, report)
        self.assertNotIn("\nE: ", "\n" + report)

    def test_plain_install_matches_the_package(self):
        prefix = self.work / "prefix"
        install = run([os.environ["TQ_CMAKE"], "--install", os.environ["TQ_BUILD_DIR"], "--prefix", str(prefix)])
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        expected = {path.removeprefix("usr/"): mode for path, mode in PROGRAM_FILES.items()}
        self.assertEqual(files_under(prefix), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
