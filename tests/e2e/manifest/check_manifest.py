#!/usr/bin/env python3
"""Checks the application manifest embedded in the Windows program: one RT_MANIFEST resource,
number 1, that asks for no elevation, names the Windows versions the program was made for,
declares per-monitor DPI awareness and binds Common Controls 6."""
import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
COMMON_CONTROLS_6 = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}


def only(root, path, what):
    found = root.findall(path)
    if len(found) != 1:
        raise AssertionError(f"{what}: {len(found)} elements, expected one")
    return found[0]


def check(manifest):
    root = ET.fromstring(manifest)
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        raise AssertionError(f"root element {root.tag} {root.attrib}")

    level = only(root, f"{{{ASM_V3}}}trustInfo/{{{ASM_V3}}}security/"
                       f"{{{ASM_V3}}}requestedPrivileges/{{{ASM_V3}}}requestedExecutionLevel",
                 "requestedExecutionLevel")
    if level.attrib != {"level": "asInvoker", "uiAccess": "false"}:
        raise AssertionError(f"requestedExecutionLevel {level.attrib}")

    ids = [e.get("Id") for e in root.findall(
        f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
        f"{{{COMPATIBILITY}}}supportedOS")]
    if sorted(ids) != sorted(SUPPORTED_OS):
        missing = [SUPPORTED_OS[i] for i in SUPPORTED_OS if i not in ids]
        raise AssertionError(f"supportedOS {ids}; missing {missing}")

    settings = f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings/"
    dpi_aware = only(root, settings + f"{{{SETTINGS_2005}}}dpiAware", "dpiAware")
    if dpi_aware.text.strip() != "true/pm":
        raise AssertionError(f"dpiAware {dpi_aware.text!r}")
    dpi_awareness = only(root, settings + f"{{{SETTINGS_2016}}}dpiAwareness", "dpiAwareness")
    if [v.strip() for v in dpi_awareness.text.split(",")][0] != "PerMonitorV2":
        raise AssertionError(f"dpiAwareness {dpi_awareness.text!r}")

    identities = [e.attrib for e in root.findall(
        f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")]
    if identities != [COMMON_CONTROLS_6]:
        raise AssertionError(f"dependencies {identities}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wrestool", default="wrestool")
    parser.add_argument("exe")
    args = parser.parse_args()

    listing = subprocess.run([args.wrestool, "-l", args.exe], capture_output=True, text=True)
    if listing.returncode != 0:
        print(f"cannot read the resources of {args.exe}: {listing.stderr.strip()}"
              " (build the windows preset first)", file=sys.stderr)
        return 1
    manifests = re.findall(rf"--type={RT_MANIFEST} --name=(\S+) --language=(\d+)",
                           listing.stdout)
    if [name for name, _ in manifests] != ["1"]:
        print(f"RT_MANIFEST resources {manifests}, expected number 1 alone", file=sys.stderr)
        return 1
    manifest = subprocess.run([args.wrestool, "-x", "--raw", f"--type={RT_MANIFEST}", "--name=1",
                               args.exe], capture_output=True, check=True).stdout
    try:
        check(manifest)
    except (AssertionError, ET.ParseError) as fault:
        print(f"manifest of {args.exe}: {fault}", file=sys.stderr)
        return 1
    print(f"manifest of {args.exe}: {len(manifest)} bytes, as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
