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
from harness import (CODE_FIELD, PASSWORD, TWO_FACTOR_ACCOUNT as ACCOUNT, checked,
                     confirm_with_a_fresh_code, fail, signed_in_home, wait_for)


OTHER_PASSWORD = "Ввести другой пароль"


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
