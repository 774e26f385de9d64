#!/usr/bin/python3
"""End to end: signing in the way a screen reader user does, with no pointer at all.

The real app under X against the demo service, driven only over the accessibility bus (AT-SPI):
controls are found by their accessible names, fields take the focus through their Component
interface, text arrives as key presses synthesised by the AT-SPI registry, and buttons are
pressed with their Press action. The account asks for a one-time code, so both stages of the
sign-in screen are walked. On the way it checks that the password field is called "Пароль",
that nothing of the code stage is exposed before the service asks for a code, and that after
signing in the page "Главная" is the checked tab and pressing another tab moves the check.

Needs DISPLAY and a D-Bus session (scripts/test starts them). Exits 77 (skipped) when they are
missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import base64
import hashlib
import hmac
import os
import shutil
import struct
import time

import harness
from harness import fail, wait_for

ACCOUNT = "2fa@orvanta.local"
PASSWORD = "orvanta-demo"
# The demo service's documented secret for its two-factor account.
TOTP_SECRET = "OZHFWD4SNBRV6JXNQLMY3KPE7TAUCGI2"

CODE_FIELD = "Код из приложения-аутентификатора"
OTHER_PASSWORD = "Ввести другой пароль"


def totp(secret, step):
    """RFC 6238 for one 30 s step: SHA-1, 6 digits."""
    key = base64.b32decode(secret)
    digest = hmac.new(key, struct.pack(">Q", step), hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return "%06d" % (value % 1000000)


def checked(node):
    import pyatspi
    return harness.has_state(node, pyatspi.STATE_CHECKED)


def signed_in_home():
    """The page tab Главная once it is shown as the checked one."""
    node = harness.find_node("Главная", role="page tab")
    return node if node and checked(node) else None


def refused():
    """The error box under the code field (the service refused the code)."""
    return any(n.getRoleName() == "alert" and harness.showing(n) for n in harness.app_nodes())


def confirm_with_a_fresh_code(field, confirm):
    """Types a code and presses Подтвердить. A code signs in once and the walks share the
    service's accounts, so a walk repeated within 30 s finds the current code spent: then the
    next step's code (the service allows a step of drift), or one of a step still to come."""
    import pyatspi
    tried = set()
    deadline = time.monotonic() + 100
    while time.monotonic() < deadline:
        now = int(time.time()) // 30
        step = next((s for s in (now, now + 1) if s not in tried), None)
        if step is None:
            time.sleep(1)
            continue
        tried.add(step)
        wait_for(lambda: harness.has_state(field, pyatspi.STATE_FOCUSED), 10,
                 "the focus on the code field")
        for _ in range(field.queryText().characterCount):
            harness.key("BackSpace")
        value = totp(TOTP_SECRET, step)
        harness.type_text(value)
        wait_for(lambda: harness.text_of(field) == value, 10, "the code in its field")
        harness.press(confirm)
        if wait_for(lambda: signed_in_home() or (refused() and "refused"), 30,
                    "the service's answer to the code") != "refused":
            return
        print("code of step %d refused (spent by an earlier walk)" % step, flush=True)
    fail("no code was accepted")


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    import pyatspi

    with harness.walk(args, "orvanta-e2e-sign-in-") as (procs, work):
        harness.start_accessibility_bus(procs)
        service = harness.start_demo_service(procs, args.service, work, args.data_dir)
        harness.start_app(procs, args.app, service, work)

        email = harness.fill("E-mail", ACCOUNT, "text")
        print("e-mail typed:", harness.text_of(email), flush=True)

        # The password field answers to its label, as a field of obscured text.
        password = harness.wait_node("Пароль")
        if password.getRoleName() != "password text":
            fail("the field Пароль is a %s, not a password text" % password.getRoleName())
        # Nothing of the code stage exists for assistive technology yet, shown or not.
        for name in (CODE_FIELD, OTHER_PASSWORD, "Подтвердить"):
            if harness.nodes_named(name):
                fail("%s is exposed before the service asks for a code" % name)
        harness.fill("Пароль", PASSWORD, "password text")

        sign_in = harness.wait_node("Войти", role="push button")
        harness.press(sign_in)

        # The service asks for a code: the stage appears with its field focused.
        code = harness.wait_node(CODE_FIELD, timeout=30, role="text")
        wait_for(lambda: harness.has_state(code, pyatspi.STATE_FOCUSED), 10,
                 "the focus on the code field")
        harness.wait_node(OTHER_PASSWORD, role="push button")
        confirm = harness.wait_node("Подтвердить", role="push button")
        confirm_with_a_fresh_code(code, confirm)

        # Signed in: the first page is the checked one of the page tabs.
        home = wait_for(signed_in_home, 30, "Главная as the checked page tab")
        search = harness.wait_node("Поиск", role="page tab")
        if checked(search):
            fail("Поиск is checked while Главная is shown")
        print("signed in: Главная is the checked page tab", flush=True)
        if shutil.which("xdotool") and shutil.which("import"):
            harness.screenshot(os.path.join(args.artifacts, "signed-in.png"))

        # Another tab's Press moves the check, as a click does.
        harness.press(search)
        wait_for(lambda: checked(search) and not checked(home), 10, "Поиск to take the check")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
