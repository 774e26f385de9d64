#!/usr/bin/python3
"""End to end: an update found by the automatic check, downloaded, verified and started.

The demo service announces a newer Linux build whose installer is a small script that records
its arguments, signed (detached CMS) by a test publisher whose root the app is told to trust.
After signing in, the shell's first frame starts the automatic check: the installer comes down
quietly, "Обновление готово" offers "Позже" and "Установить", and "Установить" starts the
script with the four switches in order. Then the installer on the service is changed after
signing; the window is made narrow, so the compact shell replaces the wide one and checks
again: this time "Установить" ends in "Не удалось запустить установку" and the script does not
run.

Needs DISPLAY, a D-Bus session, openssl and osslsigncode (scripts/test has them). Exits 77
(skipped) when they are missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import shutil
import subprocess

import harness
from harness import ACCOUNT, PASSWORD, fail, wait_for

PUBLISHER = "Orvanta Test Publisher"
SWITCHES = ["/SILENT", "/FORCECLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS", "/NOCANCEL"]
HERE = os.path.dirname(os.path.abspath(__file__))


def make_installer(work, record):
    """The test root and publisher (the signature tests' fixtures) and a signed script that
    writes its arguments, one a line, to `record`."""
    keys = os.path.join(work, "keys")
    subprocess.run(["bash", os.path.join(HERE, "..", "update", "make_fixtures.sh"), keys,
                    PUBLISHER], check=True, stdout=subprocess.DEVNULL)
    installer = os.path.join(work, "orvanta-setup")
    with open(installer, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s"\n' % record)
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", installer,
                    "-signer", os.path.join(keys, "publisher.pem"),
                    "-inkey", os.path.join(keys, "publisher.key"), "-outform", "DER",
                    "-out", installer + ".p7s"], check=True)
    return installer, os.path.join(keys, "ca.pem")


def press_named(name, timeout=30):
    node = harness.wait_node(name, timeout=timeout, role="push button")
    print("pressing", name, flush=True)
    harness.press(node)


def ready_dialog():
    """The ready dialog's two buttons, once it is shown."""
    harness.wait_node("Обновление готово", timeout=60)
    later = harness.wait_node("Позже", role="push button")
    install = harness.wait_node("Установить", role="push button")
    return later, install


def main():
    args = harness.walk_arguments()
    harness.need_desktop()
    harness.need(shutil.which("openssl") and shutil.which("osslsigncode")
                 and shutil.which("xdotool"), "openssl, osslsigncode and xdotool")

    with harness.walk(args, "orvanta-e2e-update-") as (procs, work):
        record = os.path.join(work, "installer-arguments")
        installer, anchor = make_installer(work, record)
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(
            procs, args.service, work, args.data_dir,
            extra=["--linux-latest-build", "2", "--linux-latest-version", "0.2.0",
                   "--linux-setup-file", installer])
        os.environ["ORVANTA_INSTALLER_PUBLISHER"] = PUBLISHER
        os.environ["ORVANTA_UPDATE_ANCHORS"] = anchor
        harness.start_app(procs, args.app, origin, work)

        harness.fill("E-mail", ACCOUNT)
        harness.fill("Пароль", PASSWORD, "password text")
        press_named("Войти")

        # Signed in: the first frame of the shell starts the automatic check.
        _later, install = ready_dialog()
        harness.screenshot(os.path.join(args.artifacts, "ready-dialog.png"))
        harness.press(install)
        wait_for(lambda: os.path.exists(record) and open(record).read().endswith("\n"), 30,
                 "the installer to record its arguments")
        arguments = open(record).read().split()
        if arguments != SWITCHES:
            fail("the installer got %s, not %s" % (arguments, SWITCHES))
        print("installer started with", " ".join(arguments), flush=True)

        # The same build changed after signing: refused.
        os.remove(record)
        with open(installer, "a") as f:
            f.write("echo changed after signing\n")
        subprocess.run(["xdotool", "windowsize", harness.window_id(), "480", "800"], check=True)
        _later, install = ready_dialog()
        harness.press(install)
        wait_for(lambda: harness.find_node("Не удалось запустить установку"), 30,
                 "the notice of the refused installer")
        if os.path.exists(record):
            fail("the changed installer ran")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
