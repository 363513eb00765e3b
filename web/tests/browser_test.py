"""The web player in a real browser: headless Chromium, driven over WebDriver.

Usage: python3 browser_test.py URL SONG TITLE ROWS FRAMES BROKEN SCREENSHOT

URL is the served page, SONG a song file whose title and length in rows are
TITLE and ROWS and whose exact length at 44,100 Hz is FRAMES, BROKEN a file that is not a song, SCREENSHOT where the picture
of the page goes. Exits 1 and says why on the first failure.
"""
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

url, song_path, title, rows, exact_frames, broken_path, shot_path = sys.argv[1:8]
rows, exact_frames = int(rows), int(exact_frames)


def fail(message):
    print("FAIL:", message)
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
try:
    driver.set_script_timeout(20)
    driver.get(url)
    # The text as the page wrote it (WebDriver's own text follows the CSS
    # capitals).
    text = lambda id_: driver.execute_script("return document.getElementById(arguments[0]).textContent", id_)
    page = lambda expr: driver.execute_script("return " + expr)
    row = lambda: int(text("row")) if text("row").isdigit() else -1

    def seek_to(target):
        """Moves the seek bar, in milliseconds of the song clock, to where
        row target starts, as a hand lets go of it; gives that frame."""
        at = page("window.qevPage.song.rowFrame(window.qevPage.context.sampleRate, %d)" % target)
        context_rate = page("window.qevPage.context.sampleRate")
        ms = -(-at * 1000 // context_rate) + 1
        driver.execute_script("const s = document.getElementById('seek'); s.value = String(arguments[0]);"
                              "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change'))", ms)
        return at

    # The built-in song, with one click.
    button = driver.find_element(By.ID, "builtin")
    wait_for("the player to load", lambda: button.is_enabled())
    button.click()
    wait_for("the built-in song to play", lambda: text("state") == "playing")
    wait_for("sound from the worklet", lambda: page("window.qevPage.maxPeak") > 0)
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
          % (text("title"), page("window.qevPage.maxPeak"), row(), meters))

    # A song from a file, with repeat on so that it plays while it is tested.
    driver.find_element(By.ID, "repeat").click()
    driver.find_element(By.ID, "file").send_keys(os.path.abspath(song_path))
    wait_for("the file's title", lambda: text("title") == (title.strip() or "(untitled)"))
    if text("length") != "%d rows" % rows:
        fail("length shows %r, expected %d rows" % (text("length"), rows))
    wait_for("the file's song to play", lambda: text("state") == "playing" and page("window.qevPage.maxPeak") > 0)
    print("file: title %r, %s" % (text("title"), text("length")))

    # The total is the exact length of one pass at the page's rate, the same
    # figure the native library gives.
    wasm_frames = page("window.qevPage.song.lengthFrames(44100, 0)")
    if wasm_frames != exact_frames:
        fail("the page's exact length at 44100 Hz is %d frames, the native %d" % (wasm_frames, exact_frames))
    rate = page("window.qevPage.context.sampleRate")
    pass_frames = page("window.qevPage.passFrames")
    if pass_frames != page("window.qevPage.song.lengthFrames(window.qevPage.context.sampleRate, 0)"):
        fail("the page's pass of %d frames is not the song's length at %d Hz" % (pass_frames, rate))
    ms = pass_frames * 1000 // rate
    s = ms // 1000
    expected = "%d:%02d.%d" % (s // 60, s % 60, (ms // 100) % 10)
    if text("total") != expected:
        fail("total shows %r, the exact length is %s (%d frames at %d Hz)" % (text("total"), expected, pass_frames, rate))
    loops = page("window.qevPage.info.loopPoint >= 0")
    if page("!document.getElementById('loops').hidden") != loops:
        fail("with repeat on, the loop mark shows for a song %s loop" % ("with" if loops else "without"))
    print("total %s = %d frames at %d Hz (%d at 44100 Hz, as native)%s"
          % (expected, pass_frames, rate, exact_frames, ", loops" if loops else ""))

    # A click on a meter mutes its channel: it shows so and reads 0 while the
    # others move; shift-click solos; a second click undoes either.
    meter_els = driver.find_elements(By.CSS_SELECTOR, ".meter")
    level_of = lambda: page("Array.from(document.querySelectorAll('.meter')).map(m => Number(m.dataset.level))")
    classes = lambda c: page("document.querySelectorAll('.meter')[%d].className" % c)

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

    meter_els[0].click()
    if "muted" not in classes(0):
        fail("a clicked meter does not show it is muted: %r" % classes(0))
    seen = watch([0], range(1, len(meter_els)), "channel 1 muted")
    meter_els[0].click()
    wait_for("channel 1 heard again", lambda: "muted" not in classes(0) and "silent" not in classes(0))
    solo = max(range(len(meter_els)), key=lambda c: seen[c])
    ActionChains(driver).key_down(Keys.SHIFT).click(meter_els[solo]).key_up(Keys.SHIFT).perform()
    if "soloed" not in classes(solo):
        fail("a shift-clicked meter does not show the solo: %r" % classes(solo))
    watch([c for c in range(len(meter_els)) if c != solo], [solo], "channel %d soloed" % (solo + 1))
    ActionChains(driver).key_down(Keys.SHIFT).click(meter_els[solo]).key_up(Keys.SHIFT).perform()
    wait_for("every channel heard again", lambda: page("document.querySelectorAll('.meter.silent').length") == 0)
    print("meters: click mutes channel 1 (reads 0, others move); shift-click solos channel %d" % (solo + 1))

    # Seek by the bar: the row jumps there and plays on from it.
    # The bar is in time: aim at the start of a row the song plays (a jump
    # may pass over some rows in its first pass).
    target = page("((s, r, from, to) => { for (let i = from; i < to; i++) if (s.rowFrame(r, i) >= 0) return i;"
                  " return 0; })(window.qevPage.song, window.qevPage.context.sampleRate, %d, %d)"
                  % (rows * 2 // 3, rows))
    at = seek_to(target)
    wait_for("the row after the seek", lambda: target <= row() <= target + 4)
    # The bar is the song clock: the time goes on from the frame sought.
    frames = page("window.qevPage.last.frames")
    if not (at <= frames <= at + rate * 2):
        fail("after the seek to row %d the time is %d frames, the row starts at %d" % (target, frames, at))
    print("seek to row %d: row %d, time from frame %d" % (target, row(), at))

    # Pause holds the row; resume plays on from it.
    driver.find_element(By.ID, "pause").click()
    wait_for("the pause", lambda: text("state") == "paused")
    held = row()
    time.sleep(0.6)
    if row() != held:
        fail("the row moved from %d to %d while paused" % (held, row()))
    driver.find_element(By.ID, "pause").click()
    wait_for("the song to resume", lambda: text("state") == "playing" and row() != held)
    print("pause held row %d; resume plays on" % held)

    # A file that is not a song: a message, and the song goes on.
    shown_title = text("title")
    driver.find_element(By.ID, "file").send_keys(os.path.abspath(broken_path))
    message = wait_for("the message", lambda: driver.find_element(By.ID, "message").is_displayed()
                       and text("message"))
    if os.path.basename(broken_path) not in message:
        fail("the message does not name the file: %r" % message)
    if text("title") != shown_title:
        fail("the title changed to %r after a broken file" % text("title"))
    after = row()
    peak = page("window.qevPage.maxPeak")
    wait_for("the song to go on after the broken file", lambda: row() != after and text("state") == "playing")
    print("broken file: %r; the song plays on (peak %.3f)" % (message, peak))

    # Stop silences it and says so.
    driver.find_element(By.ID, "stop").click()
    wait_for("the stop", lambda: text("state") == "stopped")

    # A song dropped on the page plays like one opened.
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "fetch('builtin.qev').then(r => r.arrayBuffer()).then(b => {"
        "  const dt = new DataTransfer(); dt.items.add(new File([b], 'dropped.qev'));"
        "  document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));"
        "  done(); });")
    wait_for("the dropped song", lambda: text("source") == "dropped.qev" and text("state") == "playing")
    print("stop, then a dropped song plays: %s" % text("title"))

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
finally:
    driver.quit()
