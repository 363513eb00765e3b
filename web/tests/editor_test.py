"""The page's song editor in a real browser: headless Chromium over WebDriver.

Usage: python3 editor_test.py ARGS.json

ARGS.json holds: url (the served page), qev (the native program), downloads
(a folder), tune_qev, tune_inst_qev and tune_paste_qev (what `qev compile`
makes of a tune typed into a new song, of it with instrument 0's attack 12
and volume 100, and of that with the tune's first four rows copied to
channel 1 a semitone up and an octave down), wide (a song of 32 channels),
work (a folder for files the test writes) and shots (where the editor's
pictures go). Prints what it measured of the editor's speed; exits 1 and
says why on the first failure.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

args = json.load(open(sys.argv[1]))
url, downloads = args["url"], args["downloads"]


def fail(message):
    print("FAIL:", message)
    try:
        print("  the page: message %r, source %r, state %r, editing %r" % tuple(driver.execute_script(
            "return ['message', 'source', 'state', 'edit-status'].map(id => document.getElementById(id).textContent)")))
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


options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + tempfile.mkdtemp(prefix="qev-chromium-"),
             "--window-size=1280,800"):
    options.add_argument(flag)
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

text = lambda id_: driver.execute_script("return document.getElementById(arguments[0]).textContent", id_)
page = lambda expr: driver.execute_script("return " + expr)
P = "window.qevPage.player"


def keys(*seq, ctrl=False, shift=False):
    chain = ActionChains(driver)
    for k in (Keys.CONTROL,) * ctrl + (Keys.SHIFT,) * shift:
        chain = chain.key_down(k)
    for k in seq:
        chain = chain.send_keys(k)
    for k in (Keys.SHIFT,) * shift + (Keys.CONTROL,) * ctrl:
        chain = chain.key_up(k)
    chain.perform()


def saved(name, button_id="save"):
    for f in os.listdir(downloads):
        os.remove(os.path.join(downloads, f))
    driver.find_element(By.ID, button_id).click()
    path = os.path.join(downloads, name)
    wait_for(name, lambda: os.path.exists(path) and not any(f.endswith(".crdownload") for f in os.listdir(downloads)))
    return open(path, "rb").read()


def same(got, want_name, what):
    want = open(args[want_name], "rb").read()
    if got != want:
        fail("%s: %d bytes differ from %s (%d bytes)" % (what, len(got), os.path.basename(args[want_name]), len(want)))


def set_number(field, value):
    """Types value into the instrument editor's number for field."""
    box = driver.find_element(By.ID, "ie-" + field)
    box.click()
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(str(value), Keys.TAB)


def editing():
    return page("document.getElementById('edit').getAttribute('aria-pressed')") == "true"


def start_editing():
    """Editing on, the keys going to the pattern view."""
    if not editing():
        driver.find_element(By.ID, "edit").click()
    wait_for("editing", editing)
    driver.find_element(By.ID, "patterns").click()


try:
    driver.set_script_timeout(30)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    driver.get(url)
    wait_for("the new song button", lambda: driver.find_element(By.ID, "new-song").is_enabled())
    driver.find_element(By.ID, "repeat").click()  # songs play on while the test works, however slow
    driver.find_element(By.ID, "new-song").click()
    wait_for("the new song in the editor", lambda: text("source") == "new song.qev" and editing())
    if not driver.find_element(By.ID, "song-editor").is_displayed():
        fail("the instrument and order panels do not show while editing")
    keys("z", "c", "b", "q", "1")  # C-4 E-4 G-4 C-5 and a release on rows 0-4
    same(saved("new song.qev"), "tune_qev", "the typed tune")

    # An instrument field by its number, another by its slider dragged: the
    # song is what `qev compile` makes of the text with those fields; the
    # drag undoes as one step, and undo and redo give the bytes back.
    set_number("attack", 12)
    driver.execute_script("""
        const range = document.getElementById('ie-volume').closest('.ie-row').querySelector('input[type=range]');
        for (const v of [120, 110, 100]) { range.value = String(v); range.dispatchEvent(new Event('input')); }""")
    if driver.find_element(By.ID, "ie-volume").get_attribute("value") != "100":
        fail("the volume's number does not follow its slider")
    same(saved("new song.qev"), "tune_inst_qev", "the tune with attack 12 and volume 100")
    driver.find_element(By.ID, "patterns").click()
    keys("z", "z", ctrl=True)
    same(saved("new song.qev"), "tune_qev", "the instrument changes undone")
    driver.find_element(By.ID, "patterns").click()
    keys("y", "y", ctrl=True)
    inst = saved("new song.qev")
    same(inst, "tune_inst_qev", "the instrument changes redone")
    print("editor: instrument fields set by number and slider save as `qev compile` makes the text; "
          "two undos (one for the drag) give the tune back")

    # Song text out and in again: `qev compile` makes the same song of it,
    # and the page opens it as the same song.
    qevt = saved("new song.qevt", "save-text")
    text_path = os.path.join(args["work"], "tune.qevt")
    open(text_path, "wb").write(qevt)
    compiled = os.path.join(args["work"], "tune-from-page.qev")
    subprocess.run([args["qev"], "compile", text_path, compiled], check=True, stdout=subprocess.DEVNULL)
    same(open(compiled, "rb").read(), "tune_inst_qev", "the page's song text, compiled")
    driver.find_element(By.ID, "file").send_keys(text_path)
    wait_for("the song text to open", lambda: text("source") == "tune.qevt" and text("state") == "playing")
    same(saved("tune.qev"), "tune_inst_qev", "the song text opened again")
    # A mistake in the text: its line on the page, the song as it was.
    bad = os.path.join(args["work"], "bad.qevt")
    open(bad, "w").write("qev-song-text 1\nchannels 4\nchannels 99\n")
    driver.find_element(By.ID, "file").send_keys(bad)
    wait_for("the text's mistake on the page", lambda: "line 3" in text("message"))
    if text("source") != "tune.qevt" or text("state") != "playing":
        fail("a song text with a mistake replaced the song")
    print("editor: .qevt saved compiles to the same bytes and opens again; a mistake shows %r" % text("message")[:70])

    # A block: the tune's four notes copied to channel 1, a semitone up and
    # an octave down; three undos give the song back.
    start_editing()
    keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN, shift=True)
    if "block 1×4" not in text("edit-status"):
        fail("the block is not marked: %r" % text("edit-status"))
    keys("c", ctrl=True)
    keys(Keys.HOME, Keys.TAB)
    keys("v", ctrl=True)
    keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_DOWN, shift=True)
    keys(Keys.ARROW_UP, ctrl=True)
    keys(Keys.ARROW_DOWN, ctrl=True, shift=True)
    cells = page("[0, 1, 2, 3, 4].map((r) => %s.song.pattern(1)[r].note)" % P)
    if cells != [37, 41, 44, 49, 255]:
        fail("channel 1 holds notes %s after the paste and transposes" % cells)
    same(saved("tune.qev"), "tune_paste_qev", "the pasted and transposed block")
    # Pictures of the editor with the block marked, on a wide screen and a
    # phone.
    def picture(width, height, name):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        driver.execute_script("document.querySelector('.patterns-panel').scrollIntoView()")
        overflow = page("document.documentElement.scrollWidth - document.documentElement.clientWidth")
        if overflow > 0:
            fail("the editor overflows a width of %d px by %d px" % (width, overflow))
        path = os.path.join(args["shots"], name)
        driver.save_screenshot(path)
        return path

    shot = picture(1280, 800, "web-editor.png")
    phone = picture(390, 844, "web-editor-phone.png")
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    print("editor: pictures %s and %s" % (shot, phone))

    driver.find_element(By.ID, "patterns").click()
    for _ in range(3):
        keys("z", ctrl=True)
    same(saved("tune.qev"), "tune_inst_qev", "the block's changes undone")
    print("editor: a block copied, pasted and transposed saves as compiled; three undos give the bytes back")

    # Play from the cursor, paused before: from row 32.
    driver.find_element(By.ID, "pause").click()
    wait_for("a pause", lambda: text("state") == "paused")
    driver.find_element(By.ID, "patterns").click()
    keys(Keys.HOME, Keys.PAGE_DOWN, Keys.PAGE_DOWN, Keys.ENTER)
    wait_for("playing from the cursor", lambda: text("state") == "playing" and int(text("row")) >= 32)
    at = int(text("row"))
    if not 32 <= at < 48:
        fail("play from the cursor at row 32 plays row %d" % at)
    print("editor: Enter plays from the cursor (row 32, playing row %d)" % at)

    # The order: a placement added, repeated and removed again.
    seq = lambda: page("%s.song.sequence(0).map((e) => [e.position, e.pattern, e.transpose])" % P)
    driver.find_element(By.ID, "order-add-new").click()
    wait_for("a placement of a new pattern", lambda: seq() == [[0, 0, 0], [64, 4, 0]])
    driver.find_element(By.CSS_SELECTOR, "#order-editor button[aria-label='Repeat (placement 0)']").click()
    wait_for("the first placement repeated", lambda: seq() == [[0, 0, 0], [64, 0, 0], [128, 4, 0]])
    driver.find_element(By.CSS_SELECTOR, "#order-editor button[aria-label='Move later (placement 1)']").click()
    wait_for("placements moved", lambda: seq() == [[0, 0, 0], [64, 4, 0], [128, 0, 0]])
    for label in ("Remove (placement 2)", "Remove (placement 1)"):
        driver.find_element(By.CSS_SELECTOR, "#order-editor button[aria-label='%s']" % label).click()
    wait_for("the placements removed", lambda: seq() == [[0, 0, 0]])
    driver.find_element(By.ID, "patterns").click()
    for _ in range(5):
        keys("z", ctrl=True)
    same(saved("tune.qev"), "tune_inst_qev", "the order's changes undone")
    print("editor: placements added, repeated, moved and removed; five undos give the bytes back")

    # How fast the editor answers with 32 channels playing: a key's event to
    # the next frame drawn (the median and the slowest of 50), and how far
    # the audio clock keeps up with the wall clock meanwhile. Reported, not
    # judged: the machine is shared.
    driver.find_element(By.ID, "file").send_keys(args["wide"])
    wait_for("the wide song", lambda: text("source") == os.path.basename(args["wide"]) and text("state") == "playing")
    start_editing()
    result = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const ctx = window.qevPage.player.context;
        const times = { move: [], note: [] };
        const press = (key) => new Promise((resolve) => {
          const t0 = performance.now();
          document.getElementById('patterns').dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          requestAnimationFrame(() => resolve(performance.now() - t0));
        });
        (async () => {
          const audio0 = ctx.currentTime, wall0 = performance.now();
          for (let i = 0; i < 50; i++) times.move.push(await press(i % 2 ? 'ArrowUp' : 'ArrowDown'));
          for (let i = 0; i < 50; i++) {
            times.note.push(await press('z'));
            await press('ArrowUp');
          }
          const audio = ctx.currentTime - audio0, wall = (performance.now() - wall0) / 1000;
          // A slider dragged for a second: every frame a new cutoff, which
          // the worklet takes at once.
          const range = document.getElementById('ie-cutoff').closest('.ie-row').querySelector('input[type=range]');
          const dragAudio0 = ctx.currentTime, dragWall0 = performance.now();
          for (let i = 0; i < 60; i++) {
            range.value = String(100 + 25 * i);
            range.dispatchEvent(new Event('input'));
            await new Promise((resolve) => requestAnimationFrame(resolve));
          }
          done({ ...times, audio, wall, dragAudio: ctx.currentTime - dragAudio0,
                 dragWall: (performance.now() - dragWall0) / 1000, state: window.qevPage.player.state });
        })();""")
    for kind in ("move", "note"):
        t = sorted(result[kind])
        print("speed: 32 channels playing, %s key to the next frame: median %.1f ms, slowest %.1f ms (50 keys)"
              % ("cursor" if kind == "move" else "note entry", statistics.median(t), t[-1]))
    print("speed: the audio clock ran %.2f s in %.2f s of wall time (%.1f%%) while the keys came, %.2f s in %.2f s"
          " (%.1f%%) while a slider was dragged for 60 frames; state %s"
          % (result["audio"], result["wall"], 100 * result["audio"] / result["wall"], result["dragAudio"],
             result["dragWall"], 100 * result["dragAudio"] / result["dragWall"], result["state"]))

    # The browser's share of one core while the built-in song plays (not
    # editing): the processor time of every process of the browser (the
    # page, its audio worklet, the audio service) over five seconds of wall
    # time. Reported, not judged.
    def browser_ticks():
        children = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append((int(pid), int(fields[11]) + int(fields[12])))
        total, todo = 0, [driver.service.process.pid]
        while todo:
            for pid, ticks in children.get(todo.pop(), []):
                total += ticks
                todo.append(pid)
        return total
    if editing():
        driver.find_element(By.ID, "edit").click()
    driver.find_element(By.ID, "builtin").click()
    wait_for("the built-in song", lambda: "built-in" in text("source") and text("state") == "playing")
    time.sleep(1)
    ticks0, wall0 = browser_ticks(), time.time()
    time.sleep(5)
    share = (browser_ticks() - ticks0) / os.sysconf("SC_CLK_TCK") / (time.time() - wall0)
    print("speed: the browser used %.0f%% of one core while the built-in song played (5 s; %s)"
          % (100 * share, text("state")))

    errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
    if errors:
        fail("the console has errors: %s" % errors)
finally:
    driver.quit()
