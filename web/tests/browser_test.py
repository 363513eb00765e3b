"""The web player in a real browser: headless Chromium, driven over WebDriver.

Usage: python3 browser_test.py ARGS.json

ARGS.json holds: url (the served page), song (a song file) with its title,
rows and frames (exact length at 44,100 Hz), broken (16 bytes that are no
song), truncated and trailing (damaged songs that load with a warning),
wide (a song of 32 channels), builtin (the built-in song) with
builtin_patterns (what `qev info --patterns` prints of it) and builtin_wav
(what `qev render` makes of it), dist (the served folder), playlist (three songs), server_pid (the
server, stopped for the offline check), downloads (a folder),
empty_qev, melody_qev and melody_wav (a new song, the melody the editing
test types into it, compiled from text, and its render) and screenshot, phone_screenshot (where the pictures go). Exits 1 and says why
on the first failure.
"""
import hashlib
import json
import os
import struct
import sys
import tempfile
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

args = json.load(open(sys.argv[1]))
url, song_path, title = args["url"], args["song"], args["title"]
rows, exact_frames = int(args["rows"]), int(args["frames"])


def fail(message):
    print("FAIL:", message)
    try:
        print("  the page: state %r, message %r, source %r, channels %r" % tuple(driver.execute_script(
            "return ['state', 'message', 'source', 'channels'].map(id => document.getElementById(id) &&"
            " document.getElementById(id).textContent)")))
    except Exception:  # no page to ask
        pass
    sys.exit(1)


def wait_for(what, predicate, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def png_pixels(data):
    """Width, height and rows of RGB(A) bytes of an 8-bit, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the screenshot is not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or color not in (2, 6) or interlace:
                fail("unexpected screenshot format")
            bpp = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    out, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append(bytes(line))
        prev = line
    return width, height, bpp, out


options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
profile = tempfile.mkdtemp(prefix="qev-chromium-")
for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile,
             "--window-size=1180,900"):
    options.add_argument(flag)
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def parse_patterns(path):
    """The cells `qev info --patterns` prints: {pattern: [row text, ...]}."""
    out, current = {}, None
    for line in open(path, encoding="utf-8"):
        if line.startswith("pattern "):
            current = out.setdefault(int(line.split()[1].rstrip(":")), [])
        elif line.strip() and current is not None:
            current.append(line[6:].rstrip("\n"))
    return out


try:
    driver.set_script_timeout(30)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": args["downloads"]})
    driver.get(url)
    # The text as the page wrote it (WebDriver's own text follows the CSS
    # capitals).
    text = lambda id_: driver.execute_script("return document.getElementById(arguments[0]).textContent", id_)
    page = lambda expr: driver.execute_script("return " + expr)
    row = lambda: int(text("row")) if text("row").isdigit() else -1
    state = lambda: text("state")
    P = "window.qevPage.player"

    def seek_to(target):
        """Moves the seek bar, in milliseconds of the song clock, to where
        row target starts, as a hand lets go of it; gives that frame."""
        at = page("%s.song.rowFrame(%s.sampleRate, %d)" % (P, P, target))
        context_rate = page(P + ".sampleRate")
        ms = -(-at * 1000 // context_rate) + 1
        driver.execute_script("const s = document.getElementById('seek'); s.value = String(arguments[0]);"
                              "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'))", ms)
        return at

    def key(k, shift=False):
        """A key pressed on the page (its body holding the focus)."""
        chain = ActionChains(driver)
        if shift:
            chain = chain.key_down(Keys.SHIFT)
        chain = chain.send_keys(k)
        if shift:
            chain = chain.key_up(Keys.SHIFT)
        chain.perform()

    def blur():
        driver.execute_script("document.activeElement && document.activeElement.blur()")

    # The built-in song, with one click.
    button = driver.find_element(By.ID, "builtin")
    wait_for("the player to load", lambda: button.is_enabled())
    button.click()
    wait_for("the built-in song to play", lambda: state() == "playing")
    wait_for("sound from the worklet", lambda: page(P + ".peak") > 0)
    start_row = row()
    wait_for("the row to move on", lambda: row() > start_row)
    levels = set()

    def meters_move():
        levels.add(tuple(page("Array.from(document.querySelectorAll('.meter')).map(m => m.dataset.level)")))
        return len(levels) >= 3 and any(any(v not in (None, "0") for v in s) for s in levels)

    wait_for("the meters to move", meters_move)
    meters = len(driver.find_elements(By.CSS_SELECTOR, ".meter"))
    if meters != int(text("channels")):
        fail("%d meters for %s channels" % (meters, text("channels")))
    print("built-in song: %s, peak %.3f, row %d, %d meters moving"
          % (text("title"), page(P + ".peak"), row(), meters))

    # The pattern view follows the playing row, its cells as `qev info
    # --patterns` prints them, each channel in the pattern its order gives.
    patterns = parse_patterns(args["builtin_patterns"])
    sequences = page("Array.from({length: %s.info.channels}, (_, c) => %s.song.sequence(c))" % (P, P))

    def expected_cells(pos):
        cells = []
        for seq in sequences:
            entry = None
            for e in seq:
                if e["position"] <= pos and (entry is None or e["position"] >= entry["position"]):
                    entry = e
            rows_ = patterns.get(entry["pattern"], []) if entry else []
            r = pos - entry["position"] if entry else -1
            cells.append(rows_[r] if 0 <= r < len(rows_) else "")
        return cells

    checked = set()
    deadline = time.time() + 15
    while len(checked) < 4 and time.time() < deadline:
        pos, cells, above = page("[Number(document.querySelector('.pv-now .pv-pos').textContent),"
                                 " Array.from(document.querySelectorAll('.pv-now .pv-cell')).map(c => c.textContent),"
                                 " Number(document.querySelectorAll('.pv-line')[1].querySelector('.pv-pos').textContent"
                                 " || -1)]")
        if pos in checked:
            time.sleep(0.05)
            continue
        if cells != expected_cells(pos):
            fail("the pattern view at row %d shows %r, `qev info --patterns` gives %r" % (pos, cells, expected_cells(pos)))
        if pos >= 8 and above != pos - 8:
            fail("the pattern view's top line is row %d with row %d playing" % (above, pos))
        checked.add(pos)
    if len(checked) < 4:
        fail("the pattern view did not follow the rows: %s" % sorted(checked))
    names = page("Array.from(document.querySelectorAll('.pv-cell .c[title]')).map(c => [c.textContent, c.title])")
    if not names or any(not t or t == c for c, t in names):
        fail("commands have no names on hover: %r" % names[:5])
    print("pattern view: rows %s as `qev info --patterns` prints them; commands named (%s = %s)"
          % (sorted(checked), names[0][0], names[0][1]))

    # Events arrive as JavaScript events of the player.
    page("(window.seen = {row: 0, note: 0}, ['row', 'note'].forEach(t => %s.addEventListener(t, () => window.seen[t]++)), 0)" % P)
    wait_for("row and note events", lambda: page("window.seen.row > 3 && window.seen.note > 0"))

    # A song from a file, with repeat on so that it plays while it is tested.
    driver.find_element(By.ID, "repeat").click()
    driver.find_element(By.ID, "file").send_keys(os.path.abspath(song_path))
    wait_for("the file's title", lambda: text("title") == (title.strip() or "(untitled)"))
    if text("length") != "%d rows" % rows:
        fail("length shows %r, expected %d rows" % (text("length"), rows))
    wait_for("the file's song to play", lambda: state() == "playing" and page(P + ".peak") > 0)
    print("file: title %r, %s" % (text("title"), text("length")))

    # The total is the exact length of one pass at the page's rate, the same
    # figure the native library gives.
    wasm_frames = page(P + ".song.lengthFrames(44100, 0)")
    if wasm_frames != exact_frames:
        fail("the page's exact length at 44100 Hz is %d frames, the native %d" % (wasm_frames, exact_frames))
    rate = page(P + ".sampleRate")
    pass_frames = page(P + ".passFrames")
    if pass_frames != page("%s.song.lengthFrames(%s.sampleRate, 0)" % (P, P)):
        fail("the page's pass of %d frames is not the song's length at %d Hz" % (pass_frames, rate))
    ms = pass_frames * 1000 // rate
    s = ms // 1000
    expected = "%d:%02d.%d" % (s // 60, s % 60, (ms // 100) % 10)
    if text("total") != expected:
        fail("total shows %r, the exact length is %s (%d frames at %d Hz)" % (text("total"), expected, pass_frames, rate))
    loops = page(P + ".info.loopPoint >= 0")
    if page("!document.getElementById('loops').hidden") != loops:
        fail("with repeat on, the loop mark shows for a song %s loop" % ("with" if loops else "without"))
    print("total %s = %d frames at %d Hz (%d at 44100 Hz, as native)%s"
          % (expected, pass_frames, rate, exact_frames, ", loops" if loops else ""))

    # A click on a meter mutes its channel: it shows so and reads 0 while the
    # others move; shift-click solos; a second click undoes either. The
    # meters are buttons with names and pressed states, and the same works
    # from the keyboard alone.
    meter_els = driver.find_elements(By.CSS_SELECTOR, ".meter")
    level_of = lambda: page("Array.from(document.querySelectorAll('.meter')).map(m => Number(m.dataset.level))")
    classes = lambda c: page("document.querySelectorAll('.meter')[%d].className" % c)
    pressed = lambda c: page("document.querySelectorAll('.meter')[%d].getAttribute('aria-pressed')" % c)

    def watch(silent, loud, what):
        wait_for(what, lambda: all("silent" in classes(c) for c in silent))
        seen = [0] * len(meter_els)
        deadline = time.time() + 1.5
        while time.time() < deadline:
            for c, v in enumerate(level_of()):
                seen[c] = max(seen[c], v)
            time.sleep(0.03)
        if any(seen[c] for c in silent):
            fail("%s: silent channels read %s" % (what, seen))
        if not any(seen[c] for c in loud):
            fail("%s: the heard channels did not move: %s" % (what, seen))
        return seen

    if page("document.querySelectorAll('button.meter[aria-label]').length") != len(meter_els):
        fail("the meters are not named buttons")
    meter_els[0].click()
    if "muted" not in classes(0) or pressed(0) != "true":
        fail("a clicked meter does not show it is muted: %r, pressed %r" % (classes(0), pressed(0)))
    seen = watch([0], range(1, len(meter_els)), "channel 0 muted")
    meter_els[0].click()
    wait_for("channel 0 heard again", lambda: "muted" not in classes(0) and "silent" not in classes(0))
    solo = max(range(len(meter_els)), key=lambda c: seen[c])
    ActionChains(driver).key_down(Keys.SHIFT).click(meter_els[solo]).key_up(Keys.SHIFT).perform()
    if "soloed" not in classes(solo):
        fail("a shift-clicked meter does not show the solo: %r" % classes(solo))
    watch([c for c in range(len(meter_els)) if c != solo], [solo], "channel %d soloed" % solo)
    ActionChains(driver).key_down(Keys.SHIFT).click(meter_els[solo]).key_up(Keys.SHIFT).perform()
    wait_for("every channel heard again", lambda: page("document.querySelectorAll('.meter.silent').length") == 0)
    print("meters: click mutes channel 0 (others move); shift-click solos channel %d" % solo)

    # Keyboard only: Tab reaches a meter, Enter mutes it; the digit keys
    # mute and, with Shift, solo; the solo mode makes a tap solo.
    driver.execute_script("document.querySelectorAll('.meter')[1].focus()")
    if page("document.activeElement.matches(':focus-visible')") is not True:
        pass  # focus from script need not show; the keyboard's does (below)
    ActionChains(driver).send_keys(Keys.ENTER).perform()
    wait_for("Enter to mute channel 1", lambda: "muted" in classes(1) and "silent" in classes(1))
    ActionChains(driver).send_keys(Keys.ENTER).perform()
    wait_for("Enter to unmute channel 1", lambda: "muted" not in classes(1))
    blur()
    key("0")
    wait_for("key 0 to mute channel 0", lambda: "muted" in classes(0) and "silent" in classes(0))
    key("0")
    key("1", shift=True)
    wait_for("Shift-1 to solo channel 1", lambda: "soloed" in classes(1) and "muted" not in classes(0)
             and "silent" in classes(0))
    key("1", shift=True)
    wait_for("every channel heard again", lambda: page("document.querySelectorAll('.meter.silent').length") == 0)
    driver.find_element(By.CSS_SELECTOR, "input[name=tap][value=solo]").click()
    meter_els[2].click()
    wait_for("a tap in solo mode to solo", lambda: "soloed" in classes(2) and pressed(2) == "true")
    meter_els[2].click()
    driver.find_element(By.CSS_SELECTOR, "input[name=tap][value=mute]").click()
    wait_for("every channel heard again", lambda: page("document.querySelectorAll('.meter.silent').length") == 0)
    # Focus that shows: Tab onto a control draws an outline.
    blur()
    ActionChains(driver).send_keys(Keys.TAB).perform()
    outline = page("getComputedStyle(document.activeElement).outlineStyle")
    if outline in (None, "none"):
        fail("the focused %s shows no outline" % page("document.activeElement.id || document.activeElement.tagName"))
    # The file picker is hidden behind its label, which shows the focus.
    driver.execute_script("document.getElementById('builtin').focus()")
    ActionChains(driver).send_keys(Keys.TAB).perform()
    if page("document.activeElement.id") != "file" or \
            page("getComputedStyle(document.getElementById('file-label')).outlineStyle") in (None, "none"):
        fail("Tab to the file picker shows no focus on its label (focus on %r)" % page("document.activeElement.id"))
    print("keyboard: Enter on a meter, 1 and Shift-2 mute and solo; tap mode solos; focus outlined (%s),"
          " the file picker's too" % outline)

    # Seek by the bar: the row jumps there and plays on from it.
    # The bar is in time: aim at the start of a row the song plays (a jump
    # may pass over some rows in its first pass).
    blur()
    target = page("((s, r, from, to) => { for (let i = from; i < to; i++) if (s.rowFrame(r, i) >= 0) return i;"
                  " return 0; })(%s.song, %s.sampleRate, %d, %d)" % (P, P, rows * 2 // 3, rows))
    at = seek_to(target)
    wait_for("the row after the seek", lambda: target <= row() <= target + 4)
    # The bar is the song clock: the time goes on from the frame sought.
    frames = page(P + ".status.frame")
    if not (at <= frames <= at + rate * 2):
        fail("after the seek to row %d the time is %d frames, the row starts at %d" % (target, frames, at))
    print("seek to row %d: row %d, time from frame %d" % (target, row(), at))

    # Pause holds the row; resume plays on from it; space does the same.
    driver.find_element(By.ID, "pause").click()
    wait_for("the pause", lambda: state() == "paused")
    held = row()
    time.sleep(0.6)
    if row() != held:
        fail("the row moved from %d to %d while paused" % (held, row()))
    driver.find_element(By.ID, "pause").click()
    wait_for("the song to resume", lambda: state() == "playing" and row() != held)
    blur()
    key(" ")
    wait_for("space to pause", lambda: state() == "paused")
    # A seek while paused lands on its frame exactly and stays paused.
    driver.execute_script(P + ".seek(5)")
    wait_for("the paused seek", lambda: page(P + ".status.frame") == 5 * rate)
    time.sleep(0.3)
    if state() != "paused" or page(P + ".status.frame") != 5 * rate:
        fail("a seek while paused gave %s at frame %d" % (state(), page(P + ".status.frame")))
    key(" ")
    wait_for("space to play", lambda: state() == "playing" and page(P + ".status.frame") > 5 * rate)
    print("pause held row %d; resume plays on; space pauses and plays; a seek while paused lands exactly" % held)

    # The other keys: arrows seek by time and rows, +/- and up/down the
    # volume, r repeat.
    t0 = page(P + ".currentTime")
    key(Keys.ARROW_RIGHT)
    wait_for("right arrow to go 10 s on", lambda: page(P + ".currentTime") >= t0 + 9.5)
    t1 = page(P + ".currentTime")
    key(Keys.ARROW_LEFT)
    wait_for("left arrow to go 10 s back", lambda: page(P + ".currentTime") <= t1 - 9)
    r0 = row()
    key(Keys.ARROW_RIGHT, shift=True)
    wait_for("Shift-right to go 16 rows on", lambda: r0 + 14 <= row() <= r0 + 22 or row() < r0)
    v0 = page(P + ".volume")
    key("-")
    key(Keys.ARROW_DOWN)
    if page(P + ".volume") != v0 - 16:
        fail("- and down arrow took the volume from %d to %d" % (v0, page(P + ".volume")))
    key("+")
    key(Keys.ARROW_UP)
    if page(P + ".volume") != v0:
        fail("+ and up arrow left the volume at %d, not %d" % (page(P + ".volume"), v0))
    key("r")
    if page(P + ".repeat") or page("document.getElementById('repeat').checked"):
        fail("r did not turn repeat off")
    key("r")
    if not page(P + ".repeat"):
        fail("r did not turn repeat on")
    print("keys: arrows seek 10 s and 16 rows, +/- and arrows set the volume, r repeat")

    # The seek bar let go at its right end: the song ends there, showing its
    # last row and the bar full; space plays it again from the top.
    key("r")
    driver.execute_script("const s = document.getElementById('seek'); s.value = s.max;"
                          "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'))")
    wait_for("the end", lambda: state() == "ended")
    time.sleep(0.3)
    last = row()
    if last < rows // 2 or page("document.getElementById('seek').value !== document.getElementById('seek').max"):
        fail("at the end the row shows %d of %d and the bar %s of %s" % (
            last, rows, page("document.getElementById('seek').value"), page("document.getElementById('seek').max")))
    key(" ")
    wait_for("space to play again from the top", lambda: state() == "playing" and 0 <= row() < last)
    key("r")
    print("the bar's end: ended at row %d, the bar full; space plays from the top" % last)

    # k: a keyboard on the song's instruments, through live notes.
    key("k")
    wait_for("the keyboard", lambda: page("!document.getElementById('keyboard').hidden"))
    ActionChains(driver).key_down("z").perform()
    channel = wait_for("the live note's channel", lambda: (page("window.qevPage.held.get('z')") or -1) + 1) - 1
    wait_for("the live note to sound", lambda: page("((s) => s && s.sounding && s.note === 48)(%s.channelState(%d))"
                                                    % (P, channel)))
    ActionChains(driver).key_up("z").perform()
    key(Keys.ESCAPE)
    wait_for("the keyboard to close", lambda: page("document.getElementById('keyboard').hidden"))
    print("k: z plays C-4 of instrument 00 on channel %d" % channel)

    # A file that is no song (16 bytes): a message; the song, its state and
    # its display go on as they were, live.
    shown_title = text("title")
    before_song = page(P + ".songGeneration")
    driver.find_element(By.ID, "file").send_keys(os.path.abspath(args["broken"]))
    message = wait_for("the message", lambda: driver.find_element(By.ID, "message").is_displayed()
                       and text("message"))
    if os.path.basename(args["broken"]) not in message:
        fail("the message does not name the file: %r" % message)
    if text("title") != shown_title or page(P + ".songGeneration") != before_song:
        fail("the title changed to %r after a broken file" % text("title"))
    after = row()
    wait_for("the song to go on after the broken file", lambda: row() != after and state() == "playing")
    after = row()
    wait_for("the display to stay live", lambda: row() != after and page(P + ".state") == "playing")
    # The worklet itself turns the bytes away and goes back to playing, when
    # asked straight.
    page("(window.failed = null, %s.addEventListener('loaderror', (e) => window.failed = e.detail),"
         " %s.node.port.postMessage({type: 'load', bytes: new Uint8Array(16).buffer, generation: 999}), 0)" % (P, P))
    wait_for("the worklet's refusal", lambda: page("window.failed && window.failed.message"))
    after = row()
    wait_for("the worklet to play on", lambda: row() != after and state() == "playing")
    print("16-byte file: %r; the song plays on, its display live; the worklet refuses it too: %r"
          % (message, page("window.failed.message")))

    # Damaged songs play, with the warnings loading gave.
    for name in ("truncated", "trailing"):
        driver.find_element(By.ID, "file").send_keys(os.path.abspath(args[name]))
        warning = wait_for("the %s song's warning" % name,
                           lambda: driver.find_element(By.ID, "warnings").is_displayed() and
                           os.path.basename(args[name]) in text("warnings") and text("warnings"))
        wait_for("the %s song to play" % name, lambda: state() == "playing" and
                 text("source") == os.path.basename(args[name]))
        print("%s song: plays, warning %r" % (name, warning))

    # Stop goes back to the top and holds there.
    driver.find_element(By.ID, "stop").click()
    wait_for("the stop", lambda: state() == "paused" and page(P + ".status.frame") == 0)

    # A playlist of three files: n and p step through it; the end of one
    # plays the next.
    driver.find_element(By.ID, "file").send_keys("\n".join(os.path.abspath(p) for p in args["playlist"]))
    names = [os.path.basename(p) for p in sorted(args["playlist"], key=os.path.basename)]
    wait_for("the playlist's first song", lambda: text("source") == names[0] and state() == "playing")
    if page("document.querySelectorAll('#playlist li').length") != 3:
        fail("the playlist holds %d songs" % page("document.querySelectorAll('#playlist li').length"))
    blur()
    key("n")
    wait_for("n to play the second song", lambda: text("source") == names[1] and state() == "playing")
    key("p")
    wait_for("p to play the first song", lambda: text("source") == names[0] and state() == "playing")
    driver.find_element(By.ID, "next").click()
    wait_for("the next button", lambda: text("source") == names[1])
    if page("document.getElementById('repeat').checked"):
        driver.find_element(By.ID, "repeat").click()
    # Near its end the second song gives way to the third.
    driver.execute_script("%s.seek((%s.passFrames - 2000) / %s.sampleRate)" % (P, P, P))
    wait_for("the third song after the second ends", lambda: text("source") == names[2] and state() == "playing")
    driver.find_element(By.ID, "shuffle").click()
    order = page("window.qevPage.order.slice()")
    if sorted(order) != [0, 1, 2] or page("window.qevPage.list[window.qevPage.order[window.qevPage.at]].name") != names[2]:
        fail("shuffle lost the playing song or the list: %r" % order)
    driver.find_element(By.ID, "shuffle").click()
    # A folder is a playlist of the songs in it.
    driver.find_element(By.ID, "folder").send_keys(os.path.dirname(os.path.abspath(args["playlist"][0])))
    wait_for("the folder's songs", lambda: page("document.querySelectorAll('#playlist li').length") == 3
             and text("source") == names[0] and state() == "playing")
    print("playlist: %s; n, p, next and the end of a song step through it; shuffle keeps it; a folder opens"
          % ", ".join(names))

    # A song dropped on the page plays like one opened.
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch('builtin.qev').then(r => r.arrayBuffer()).then(b => {"
        "  const dt = new DataTransfer(); dt.items.add(new File([b], 'dropped.qev'));"
        "  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));"
        "  done(); });")
    wait_for("the dropped song", lambda: text("source") == "dropped.qev" and state() == "playing")
    print("a dropped song plays: %s" % text("title"))

    # The download: the built-in song rendered in a worker, the bytes `qev
    # render` writes by default.
    for f in os.listdir(args["downloads"]):
        os.remove(os.path.join(args["downloads"], f))
    driver.find_element(By.ID, "download").click()
    wav_path = os.path.join(args["downloads"], "dropped.wav")
    wait_for("the WAV file", lambda: os.path.exists(wav_path) and
             not any(f.endswith(".crdownload") for f in os.listdir(args["downloads"])), timeout=120)
    got = open(wav_path, "rb").read()
    want = open(args["builtin_wav"], "rb").read()
    if got != want:
        fail("the downloaded WAV (%d bytes) differs from `qev render`'s (%d bytes)" % (len(got), len(want)))
    print("download: %s, %d bytes, identical to `qev render` (sha256 %s)"
          % (os.path.basename(wav_path), len(got), hashlib.sha256(got).hexdigest()[:16]))

    # The built-in song again, for the picture: past its first pass, where
    # every channel plays.
    button.click()
    wait_for("the built-in song again", lambda: text("source") == "built-in song" and row() > 2)
    target = 140
    seek_to(target)
    wait_for("the row after the seek", lambda: target + 2 <= row() <= target + 12)

    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    if errors:
        fail("the console has errors: %s" % errors)

    # WCAG AA contrast: every text shown against the colour behind it (the
    # nearest box that paints one), 4.5:1, 3:1 for large text; disabled
    # controls aside.
    low = page(r"""(() => {
      const rgb = (c) => { const m = c.match(/[\d.]+/g); return m ? m.map(Number) : null; };
      const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
        .reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const el = n.parentElement;
        if (!n.textContent.trim() || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
        if (el.closest(':disabled, [disabled], .drop, dialog:not([open])')) continue;
        const cs = getComputedStyle(el);
        const fg = rgb(cs.color);
        let bg = null;
        for (let e = el; e && !bg; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c && (c.length < 4 || c[3] > 0.5)) bg = c;
        }
        bg = bg || [11, 14, 19];
        const [a, b] = [lum(fg), lum(bg)];
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        const size = parseFloat(cs.fontSize);
        const large = size >= 24 || (size >= 18.66 && Number(cs.fontWeight) >= 700);
        if (ratio < (large ? 3 : 4.5)) out.push(`${n.textContent.trim().slice(0, 20)} (${el.className || el.tagName}): ${ratio.toFixed(2)}`);
      }
      return out;
    })()""")
    if low:
        fail("text below WCAG AA contrast: %s" % low[:8])
    print("contrast: every text shown at least 4.5:1 (3:1 large)")

    shot_path = args["screenshot"]
    # Tall enough for the whole page, pattern view included.
    driver.set_window_size(1180, 1400)
    time.sleep(0.3)
    driver.save_screenshot(shot_path)
    width, height, bpp, pixels = png_pixels(open(shot_path, "rb").read())
    colours = set()
    for y in range(0, height, 7):
        line = pixels[y]
        for x in range(0, width * bpp, 11 * bpp):
            colours.add(line[x:x + 3])
    if len(colours) < 20:
        fail("the screenshot looks blank (%d colours)" % len(colours))
    print("screenshot: %dx%d, %d colours sampled, %s" % (width, height, len(colours), shot_path))

    # A phone: 32 channels fit without sideways scrolling of the page.
    driver.set_window_size(390, 844)
    width = page("window.innerWidth")
    if not page("document.getElementById('repeat').checked"):
        driver.find_element(By.ID, "repeat").click()
    driver.find_element(By.ID, "file").send_keys(os.path.abspath(args["wide"]))
    wait_for("the 32-channel song", lambda: text("channels") == "32" and text("source") == os.path.basename(args["wide"]))
    time.sleep(0.3)
    overflow = page("document.documentElement.scrollWidth")
    if overflow > width:
        wide = page("Array.from(document.querySelectorAll('body *')).filter(e => e.getBoundingClientRect().right > %d)"
                    ".slice(0, 5).map(e => e.tagName + '#' + e.id + '.' + e.className)" % width)
        fail("at %d px the page is %d px wide: %s" % (width, overflow, wide))
    driver.execute_script("document.querySelector('.transport').scrollIntoView()")
    time.sleep(0.5)
    driver.save_screenshot(args["phone_screenshot"])
    print("phone: 32 channels in %d px, no sideways overflow" % width)
    driver.set_window_size(1180, 900)

    # A link opens a song of this site; the built-in one is the default.
    driver.get(url + "?song=" + args["link"])
    wait_for("the link's button", lambda: driver.find_element(By.ID, "builtin").is_enabled())
    if os.path.basename(args["link"]) not in text("builtin"):
        fail("the link's song is not offered: %r" % text("builtin"))
    driver.find_element(By.ID, "builtin").click()
    wait_for("the linked song", lambda: text("source") == os.path.basename(args["link"]) and state() == "playing")
    driver.get(url + "?song=https://example.invalid/x.qev")
    wait_for("the message on a foreign link", lambda: "another site" in text("message"))
    print("?song=%s plays; a song of another site is refused" % args["link"])

    # Opened from a file, the page says how to serve it.
    driver.get("file://" + os.path.abspath(args["dist"]) + "/index.html")
    wait_for("the message on a file page", lambda: driver.find_element(By.ID, "file-page").is_displayed()
             and "web/serve.sh" in text("file-page"))
    print("file:// page: %r" % " ".join(text("file-page").split())[:60])

    # The embedding example: the built-in song, events arriving.
    driver.get(url + "embed.html")
    driver.find_element(By.ID, "play").click()
    wait_for("the embedded song to play", lambda: text("state") == "playing")
    first = text("row")
    wait_for("row events in the embedded page", lambda: text("row") not in ("-", first))
    print("embed.html: plays the built-in song, row events arrive (row %s)" % text("row"))

    # Editing: a four-row melody typed into a new song, with a release, a
    # row inserted and deleted again, a volume and a command by hex digits.
    # Saved, it is what `qev compile` makes of the same song as text; heard
    # at once; undone, the new song's bytes again; redone and reloaded, the
    # melody again.
    def clear_downloads():
        for f in os.listdir(args["downloads"]):
            os.remove(os.path.join(args["downloads"], f))

    def saved(name, button_id="save"):
        clear_downloads()
        driver.find_element(By.ID, button_id).click()
        path = os.path.join(args["downloads"], name)
        wait_for(name, lambda: os.path.exists(path) and
                 not any(f.endswith(".crdownload") for f in os.listdir(args["downloads"])), timeout=120)
        return open(path, "rb").read()

    def same(got, want_path, what):
        want = open(want_path, "rb").read()
        if got != want:
            fail("%s: %d bytes differ from %s (%d bytes)" % (what, len(got), os.path.basename(want_path), len(want)))

    driver.get_log("browser")  # what the file page and the embedding example logged
    driver.get(url)
    wait_for("the new song button", lambda: driver.find_element(By.ID, "new-song").is_enabled())
    driver.find_element(By.ID, "new-song").click()
    wait_for("the new song in the editor", lambda: text("source") == "new song.qev" and
             page("document.getElementById('edit').getAttribute('aria-pressed')") == "true")
    same(saved("new song.qev"), args["empty_qev"], "the new song")
    typed = ["z", "c", "b", "q", "1",                         # C-4 E-4 G-4 C-5 on rows 0-3, a release on 4
             Keys.HOME, Keys.INSERT, Keys.BACKSPACE,          # a row in and out again
             Keys.ARROW_DOWN] + [Keys.ARROW_RIGHT] * 3 + ["4", "0"] + [Keys.ARROW_RIGHT] * 2 + ["0", "a", "0", "2"]
    for k in typed:
        key(k)
    edits = 13
    cells = page("[0, 1, 2, 3, 4].map((r) => document.querySelector('#patterns') && %s.song.pattern(0)[r])"
                 ".map((c) => [c.note, c.instrument, c.volume, c.command])" % P)
    want_cells = [[48, 0, 255, 0], [52, 0, 0x40, 0], [55, 0, 255, 0x0A02], [60, 0, 255, 0], [254, 255, 255, 0]]
    if cells != want_cells:
        fail("the typed cells are %s, not %s" % (cells, want_cells))
    if "row 003" not in text("edit-status") or "command" not in text("edit-status"):
        fail("the editor's line says %r" % text("edit-status"))
    editor_shot = os.path.join(os.path.dirname(args["screenshot"]), "web-editor-melody.png")
    driver.execute_script("document.querySelector('.patterns-panel').scrollIntoView()")
    driver.save_screenshot(editor_shot)
    melody = saved("new song.qev")
    same(melody, args["melody_qev"], "the typed melody")
    print("editor: a melody typed into a new song saves as `qev compile` makes its text (%d bytes); %s"
          % (len(melody), editor_shot))
    # Heard while it plays: the stop puts the edited song at its top.
    driver.find_element(By.ID, "stop").click()
    driver.find_element(By.ID, "pause").click()
    wait_for("the melody to sound", lambda: page("(%s.status && %s.status.levels[0]) || 0" % (P, P)) > 0)
    same(saved("new song.wav", "download"), args["melody_wav"], "the edited song's WAV")
    print("editor: the edit is heard at once; its WAV is what `qev render` makes of the compiled text")
    driver.find_element(By.ID, "patterns").click()
    key(Keys.ESCAPE)
    driver.find_element(By.ID, "edit").click()
    for _ in range(edits):
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    same(saved("new song.qev"), args["empty_qev"], "the song with every edit undone")
    if driver.find_element(By.ID, "undo").is_enabled():
        fail("undo is offered with nothing left to undo")
    driver.find_element(By.ID, "patterns").click()
    for _ in range(edits):
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("y").key_up(Keys.CONTROL).perform()
    same(saved("new song.qev"), args["melody_qev"], "the song with every edit redone")
    print("editor: %d undos give the new song's bytes back, %d redos the melody's" % (edits, edits))
    driver.get(url)
    resume = wait_for("the kept work", lambda: driver.find_element(By.ID, "resume-work").is_enabled() and
                      driver.find_element(By.ID, "resume-work"))
    resume.click()
    wait_for("the kept song", lambda: text("source") == "new song.qev" and state() == "playing")
    same(saved("new song.qev"), args["melody_qev"], "the song after a reload")
    print("editor: after a reload the page goes on with the kept song, byte for byte")
    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    if errors:
        fail("the console has errors while editing: %s" % errors)

    # Offline: the service worker keeps the page; with the server stopped
    # a reload still plays.
    driver.get(url)
    wait_for("the service worker", lambda: page("!!navigator.serviceWorker.controller"), timeout=30)
    os.kill(int(args["server_pid"]), 15)
    time.sleep(0.5)
    driver.get(url)
    button = wait_for("the page offline", lambda: driver.find_element(By.ID, "builtin").is_enabled() and
                      driver.find_element(By.ID, "builtin"))
    button.click()
    wait_for("the built-in song offline", lambda: state() == "playing" and row() > 0)
    print("offline: with the server stopped the page reloads and plays")
finally:
    driver.quit()
