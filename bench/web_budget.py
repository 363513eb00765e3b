#!/usr/bin/env python3
"""The share of the audio thread's real-time budget that the web player's
worklet uses, in headless Chromium: each kind of dense song from songgen at
16 and 32 channels, rendered by worklet.mjs in an OfflineAudioContext
(bench/web/budget.mjs), without and with Chromium's CPU throttling (4x, as
a slow phone): the renderer processes' processor time over the audio's
length. A share below 100% plays without underruns on average; the figure
includes the Web Audio graph and the worklet's copying. Chromium's throttling
slows the page's main thread, not the audio thread, so the last column
multiplies the unthrottled share by 4: a processor four times slower.

  web_budget.py DIST SONGGEN
"""
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

from kinds import KINDS, SEED

CHANNELS = [16, 32]
THROTTLE = [1, 4]
SECONDS = 10
RATE = 44100
HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    dist, songgen = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        site = os.path.join(work, "site")
        shutil.copytree(dist, site)
        for name in ("budget.html", "budget.mjs"):
            shutil.copy(os.path.join(HERE, "web", name), site)
        songs = []
        for kind in KINDS:
            for ch in CHANNELS:
                name = "%s-%d.qev" % (kind, ch)
                subprocess.run([songgen, "--kind", kind, "--channels", str(ch), str(SEED), os.path.join(site, name)],
                               check=True)
                songs.append((kind, ch, name))

        class Quiet(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              ".wasm": "application/wasm", ".mjs": "text/javascript"}

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=site))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/" % server.server_address[1]

        profile = os.path.join(work, "profile")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_script_timeout(300)
            driver.get(url + "budget.html")
            driver.execute_async_script(
                "const done = arguments[0]; (function wait() { window.qevBudgetReady ? done() : setTimeout(wait, 20); })()")
            def renderers_cpu():
                """Processor seconds so far of this browser's renderer processes."""
                total = 0
                for pid in os.listdir("/proc"):
                    try:
                        cmd = open("/proc/%s/cmdline" % pid, "rb").read()
                        if b"--type=renderer" not in cmd or profile.encode() not in cmd:
                            continue
                        fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
                        total += int(fields[11]) + int(fields[12])
                    except (OSError, ValueError):
                        continue
                return total / os.sysconf("SC_CLK_TCK")

            def budget(name):
                before = renderers_cpu()
                r = driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "qevBudget(arguments[0], arguments[1], arguments[2]).then(done, e => done({error: String(e)}))",
                    url + name, SECONDS, RATE)
                if "error" in r:
                    sys.exit("%s: %s" % (name, r["error"]))
                if r["peak"] <= 0:
                    sys.exit("%s: the worklet rendered silence" % name)
                # Processor time, not the wall time: other programs on the
                # machine would count in that.
                return (renderers_cpu() - before) / r["seconds"]

            # Once round unmeasured, so that the module's hot functions have
            # reached the optimizing compiler; then the best of two.
            for _, _, name in songs:
                budget(name)
            shares = {}
            for rate in THROTTLE:
                driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": rate})
                for kind, ch, name in songs:
                    shares[(kind, ch, rate)] = min(budget(name), budget(name))
        finally:
            driver.quit()
            server.shutdown()
        print("%-14s %3s" % ("kind", "ch") + "".join(" %13s" % ("throttled %dx" % t) for t in THROTTLE)
              + " %12s" % "4x slower")
        for kind, ch, _ in songs:
            print("%-14s %3d" % (kind, ch) + "".join(" %12.1f%%" % (100 * shares[(kind, ch, t)]) for t in THROTTLE)
                  + " %11.1f%%" % (400 * shares[(kind, ch, 1)]))


if __name__ == "__main__":
    main()
