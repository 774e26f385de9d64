#!/usr/bin/python3
"""End to end: a venue's own playlist from creation to deletion, through the real window.

Signs in, opens "Плейлисты", creates a playlist with three tracks of the catalogue, opens it,
moves the last track to the top with the keyboard, renames it, downloads it (the offline
library then holds the three tracks) and deletes it; the library no longer lists it. Controls
are found by their accessible names over AT-SPI and pressed with their Press action; what the
service holds is checked through its own API after each edit. Screenshots of the library, the
playlist (own and catalogue) and the edit screen at 1280x800 and 420x800 are kept as artefacts.

Needs DISPLAY and a D-Bus session (scripts/test starts them). Exits 77 (skipped) when they are
missing, unless ORVANTA_REQUIRE_E2E=1.
"""
import os
import shutil
import subprocess
import time
import urllib.parse

import harness
from harness import ACCOUNT, PASSWORD, fail, wait_for
from harness.accessibility import resize, shoot


class Service(harness.ServiceApi):
    """The demo service as this account sees it, read through its API."""

    def pool(self):
        """The track titles the edit screen offers, in its order."""
        found = self.call("GET", "/api/mobile/search?q=" + urllib.parse.quote("а"))
        return [t["title"] for t in found["tracks"]]

    def own(self, name):
        for playlist in self.call("GET", "/api/mobile/playlists")["playlists"]:
            if playlist.get("is_own") and playlist["name"] == name:
                return playlist
        return None

    def titles(self, playlist_id):
        detail = self.call("GET", "/api/mobile/playlists/" + playlist_id)
        return [t["title"] for t in detail["tracks"]]

    def catalogue_name(self):
        for playlist in self.call("GET", "/api/mobile/playlists")["playlists"]:
            if not playlist.get("is_own"):
                return playlist["name"]
        fail("the demo catalogue has no collection")


def press_named(name, role="push button", timeout=30):
    node = harness.wait_node(name, timeout=timeout, role=role)
    print("pressing", name, "(%s)" % node.getRoleName(), flush=True)
    harness.press(node)


def gone(name, role="push button"):
    return harness.find_node(name, role=role) is None


def stored_tracks(data_home):
    """The finished files of the offline library under the app's data directory."""
    found = []
    for root, _dirs, files in os.walk(data_home):
        if os.path.basename(root) == "offline":
            found += [f for f in files if not f.endswith(".part")]
    return found


def back():
    press_named("Назад")


def main():
    args = harness.walk_arguments()

    harness.need_desktop()
    harness.need(shutil.which("xdotool") and shutil.which("import"), "xdotool and ImageMagick")

    # Latin text: the registry types what the X keymap has (no Cyrillic there).
    name = "Check %d" % int(time.time())
    renamed = name + " evening"
    with harness.walk(args, "orvanta-e2e-own-playlist-") as (procs, work):
        harness.start_accessibility_bus(procs)
        origin = harness.start_demo_service(procs, args.service, work, args.data_dir)
        service = Service(origin)
        picked = service.pool()[:3]
        if len(picked) < 3:
            fail("the demo catalogue offers fewer than three tracks: %s" % picked)
        harness.start_app(procs, args.app, service=origin, work=work)

        harness.fill("E-mail", ACCOUNT)
        harness.fill("Пароль", PASSWORD, "password text")
        press_named("Войти")
        press_named("Плейлисты", role="page tab", timeout=60)
        harness.wait_node("Создать плейлист", timeout=30)
        shoot(args.artifacts, "library-1280x800.png")

        # A new playlist with three tracks of the pool.
        press_named("Создать плейлист")
        harness.fill("Название плейлиста", name)
        for title in picked:
            press_named(title)
            harness.wait_node(title + ", выбран")
        shoot(args.artifacts, "edit-1280x800.png")
        press_named("Создать")
        created = wait_for(lambda: service.own(name), 20, "the playlist on the service")
        if service.titles(created["id"]) != picked:
            fail("created with %s, not %s" % (service.titles(created["id"]), picked))
        print("created", name, "with", picked, flush=True)

        # Opened from the reloaded library; the last track moved to the top with Ctrl+Up.
        press_named(name)
        last = harness.wait_node(picked[2])
        shoot(args.artifacts, "playlist-own-1280x800.png")
        harness.focus(last)
        harness.key("Up", modifier="Control_L")
        wait_for(lambda: service.titles(created["id"]) == [picked[0], picked[2], picked[1]], 20,
                 "the first move on the service")
        harness.key("Up", modifier="Control_L")
        order = [picked[2], picked[0], picked[1]]
        wait_for(lambda: service.titles(created["id"]) == order, 20, "the new order on the service")
        print("reordered:", order, flush=True)

        # Renamed through the menu and its dialog.
        press_named("Ещё")
        press_named("Переименовать", role=None)
        field = harness.wait_node("Название", role="text")
        import pyatspi
        wait_for(lambda: harness.has_state(field, pyatspi.STATE_FOCUSED), 10, "the name field's focus")
        harness.type_text(renamed)
        wait_for(lambda: harness.text_of(field) == renamed, 10, "the new name in the field")
        press_named("Сохранить")
        wait_for(lambda: service.own(renamed), 20, "the new name on the service")
        print("renamed to", renamed, flush=True)

        # Downloaded: the offline library holds the three tracks.
        press_named("Скачать на устройство")
        press_named("Скачать")
        harness.wait_node("Скачано — нажмите, чтобы удалить", timeout=60)
        files = stored_tracks(os.path.join(work, "data"))
        if len(files) != 3:
            fail("the offline library holds %d files, not 3: %s" % (len(files), files))
        print("downloaded:", len(files), "tracks stored", flush=True)

        # The compact layout: the same screens at 420 wide.
        resize(420, 800)
        press_named("Библиотека", role="page tab", timeout=30)
        harness.wait_node("Избранное", timeout=30)
        shoot(args.artifacts, "library-420x800.png")
        press_named(renamed)
        harness.wait_node(picked[2])
        shoot(args.artifacts, "playlist-own-420x800.png")
        back()
        press_named("Создать плейлист")
        harness.wait_node("Название плейлиста")
        shoot(args.artifacts, "edit-420x800.png")
        back()
        catalogue = service.catalogue_name()
        press_named(catalogue)
        harness.wait_node("Слушать")
        if harness.find_node("Добавить треки") or harness.find_node("Ещё"):
            fail("a catalogue playlist offers editing")
        shoot(args.artifacts, "playlist-catalogue-420x800.png")
        back()
        resize(1280, 800)
        press_named("Плейлисты", role="page tab", timeout=30)
        press_named(catalogue)
        harness.wait_node("Слушать")
        shoot(args.artifacts, "playlist-catalogue-1280x800.png")
        back()

        # Deleted: the library comes back without it.
        press_named(renamed)
        press_named("Ещё")
        press_named("Удалить плейлист", role=None)
        press_named("Удалить")
        wait_for(lambda: service.own(renamed) is None, 20, "the deletion on the service")
        harness.wait_node("Создать плейлист", timeout=30)
        wait_for(lambda: gone(renamed), 20, "the library without the playlist")
        print("PASS", flush=True)


if __name__ == "__main__":
    main()
