#!/usr/bin/env python3
"""The codec's remote page in a real browser.

Starts a codec on loopback (a -6 dBFS tone as its input, two RTP stations that send to UDP
listeners of this script, the web server on a free port, a password set with tavoctl), then
drives Debian's chromium through chromedriver: a wrong password shows an error and no controls;
the right one shows the console and the station; Connect and Transmit light only as the codec
reports them and the datagrams arrive; the input meters show the tone; the chooser changes the
codec's station; a codec that stops answering is shown as lost and is found again; Log out
ends the session. Screenshots at a phone's and a desktop's width are kept in --artefacts.

Exit 0 passed, 1 failed, 77 skipped (no chromium, chromedriver or selenium).
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
PASSWORD = "correct horse 7"
WAIT = 15  # seconds for any one thing the page or the codec should do


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, condition, timeout=WAIT, interval=0.1):
    """Polls condition until it returns something true; fails with `what` after timeout."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = condition()
            if last:
                return last
        except Failure:
            raise
        except Exception as e:  # an element not there yet, a stale element
            last = e
        time.sleep(interval)
    raise Failure("timed out waiting for %s (last: %r)" % (what, last))


class UdpCounter:
    """A loopback UDP port that stands for a far studio and counts the datagrams it gets."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            try:
                self.sock.recv(65536)
                self.count += 1
            except socket.timeout:
                pass
            except OSError:
                return

    def close(self):
        self._stop = True
        self._thread.join(2)
        self.sock.close()


def free_tcp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--studio", required=True)
    parser.add_argument("--tavoctl", required=True)
    parser.add_argument("--write-settings", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()

    try:
        from selenium import webdriver  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed")
        return SKIP
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = shutil.which("chromedriver")
    if not chromium or not chromedriver:
        print("SKIP: chromium or chromedriver is not installed")
        return SKIP

    tmp = tempfile.mkdtemp(prefix="tavo-web-browser-")
    far_a = UdpCounter()
    far_b = UdpCounter()
    codec = None
    driver = None
    ok = False
    try:
        codec, env, sup, stderr_path = start_codec(args, tmp, far_a, far_b)
        driver = start_browser(chromium, chromedriver, tmp)
        run_checks(args, driver, codec, env, sup, far_a, far_b)
        ok = True
    except Failure as e:
        print("FAIL: %s" % e)
    except Exception:
        traceback.print_exc()
    finally:
        if driver is not None:
            if not ok:
                shot(driver, args.artefacts, "web_browser_failure.png")
            driver.quit()
        if codec is not None:
            if codec.poll() is None:
                codec.send_signal(signal.SIGCONT)
                codec.send_signal(signal.SIGTERM)
                try:
                    code = codec.wait(15)
                    if code != 0:
                        print("FAIL: the codec ended with %d" % code)
                        ok = False
                except subprocess.TimeoutExpired:
                    codec.kill()
                    codec.wait()
                    print("FAIL: the codec did not end on SIGTERM")
                    ok = False
            else:
                print("FAIL: the codec ended early with %d" % codec.returncode)
                ok = False
            if not ok:
                with open(os.path.join(tmp, "studio.stderr"), errors="replace") as f:
                    tail = f.read()[-4000:]
                print("--- codec stderr (end) ---\n" + tail)
        far_a.close()
        far_b.close()
        if args.keep or not ok:
            print("temporary folder kept: %s" % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print("PASS" if ok else "FAILED")
    return 0 if ok else 1


def start_codec(args, tmp, far_a, far_b):
    for d in ("config", "run", "cfg"):
        os.mkdir(os.path.join(tmp, d), 0o700)
    env = dict(os.environ)
    env.update({
        "XDG_CONFIG_HOME": os.path.join(tmp, "config"),
        "XDG_RUNTIME_DIR": os.path.join(tmp, "run"),
        "HOME": tmp,
    })
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    sup = os.path.join(tmp, "cfg", "webtest.sup")
    os.mkdir(os.path.join(tmp, "takes"), 0o700)
    subprocess.run([args.write_settings, sup, str(far_a.port), str(far_b.port),
                    os.path.join(tmp, "takes", "show.tpr")], check=True, timeout=WAIT)
    args.tmp = tmp
    # The web server's settings beside the run state of a FILE.sup: settings/<name>/studio.ini.
    folder = os.path.join(tmp, "cfg", "settings", "webtest")
    os.makedirs(folder, 0o700)
    web_port = free_tcp_port()
    ini = os.path.join(folder, "studio.ini")
    with open(ini, "w") as f:
        f.write("[Web]\nListen=127.0.0.1:%d\n" % web_port)
    os.chmod(ini, 0o600)
    args.ini = ini
    args.web_port = web_port

    stderr_path = os.path.join(tmp, "studio.stderr")
    codec = subprocess.Popen(
        [args.studio, "--headless", "--input-device", "tone:1000", "--output-device", "null", sup],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(stderr_path, "wb"))
    wait_until("the web server on port %d" % web_port,
               lambda: codec.poll() is None and port_answers(web_port) or
               (codec.poll() is not None and fail_early(codec)))
    args.base = "http://127.0.0.1:%d" % web_port
    print("codec pid %d, page %s, far studios on UDP %d and %d" %
          (codec.pid, args.base, far_a.port, far_b.port))
    return codec, env, sup, stderr_path


def fail_early(codec):
    raise Failure("the codec ended at start with %s" % codec.returncode)


def start_browser(chromium, chromedriver, tmp):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_argument("--user-data-dir=" + os.path.join(tmp, "chromium"))
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--no-first-run")
    options.add_argument("--disable-extensions")
    options.add_argument("--window-size=1280,1000")
    service = Service(executable_path=chromedriver, log_path=os.path.join(tmp, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT)
    return driver


def shot(driver, folder, name):
    path = os.path.join(folder, name)
    try:
        driver.save_screenshot(path)
        print("screenshot: %s" % path)
    except Exception as e:  # a screenshot is evidence, not the test
        print("screenshot %s failed: %s" % (path, e))


def full_page_shot(driver, folder, name, width):
    """The whole page at `width` CSS pixels wide."""
    driver.set_window_size(width, 900)
    time.sleep(0.3)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(width, min(max(int(height) + 140, 600), 4000))
    time.sleep(0.5)
    shot(driver, folder, name)


def set_password(args, env, sup):
    """The password from standard input, as an administrator would set it in a script."""
    done = subprocess.run([args.tavoctl, "web", "password", sup], input=PASSWORD + "\n",
                          capture_output=True, text=True, env=env, timeout=60)
    check(done.returncode == 0,
          "tavoctl web password: exit %d: %s%s" % (done.returncode, done.stdout, done.stderr))
    with open(args.ini) as f:
        text = f.read()
    check(PASSWORD not in text, "studio.ini holds the password itself")
    check("Listen=127.0.0.1:%d" % args.web_port in text, "tavoctl web password lost the Listen line")


def write_tone_wav(path, seconds):
    """A 48 kHz mono 16-bit WAV of a quiet 440 Hz tone."""
    import math
    import struct
    import wave
    rate = 48000
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate)))
                               for i in range(rate * seconds)))


def tavoctl_stations(args, env):
    done = subprocess.run([args.tavoctl, "stations", "list", "--config", "webtest"],
                          capture_output=True, text=True, env=env, timeout=WAIT)
    check(done.returncode == 0, "tavoctl stations list: %s%s" % (done.stdout, done.stderr))
    return json.loads(done.stdout)


def run_checks(args, driver, codec, env, sup, far_a, far_b):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    def el(id_):
        return driver.find_element(By.ID, id_)

    def shown(id_):
        return el(id_).is_displayed()

    def lit(id_):
        return "lit" in (el(id_).get_attribute("class") or "").split()

    def meter_db(name):
        return float(el("meter-" + name).get_attribute("data-db") or "-120")

    # No password yet: the page says how to set one, and offers neither a form nor controls.
    driver.get(args.base + "/")
    wait_until("the notice on setting a password", lambda: shown("no-password"))
    check("tavoctl web password" in el("no-password").text,
          "the notice does not name the command: %r" % el("no-password").text)
    check(not shown("login-form") and not shown("console"), "a form or controls without a password")
    shot(driver, args.artefacts, "web_browser_no_password.png")

    # The running codec takes the password at once.
    set_password(args, env, sup)
    driver.get(args.base + "/")

    # A wrong password: the error, and no console.
    wait_until("the login form", lambda: shown("login-form"))
    check(not shown("console"), "the console shows before a login")
    el("password").send_keys("not the password")
    el("login-button").click()
    wait_until("the wrong password's error",
               lambda: shown("login-error") and el("login-error").text.strip())
    print("wrong password: %r" % el("login-error").text)
    check("wrong" in el("login-error").text.lower(),
          "the error does not say the password is wrong: %r" % el("login-error").text)
    check(not shown("console"), "controls show after a wrong password")
    for b in ("connect", "transmit", "play", "record", "stations"):
        check(not shown(b), "%s shows after a wrong password" % b)
    # The API refuses without a session.
    status = driver.execute_script(
        "return fetch('/api/status', {credentials: 'same-origin'}).then(r => r.status)")
    check(status == 401, "GET /api/status without a login answered %r" % status)

    # The right password: the console and the station.
    el("password").send_keys(PASSWORD)
    el("login-button").click()
    wait_until("the console", lambda: shown("console") and not shown("login"))
    # The switches light from the codec's own report of its live screen, never from a click.
    live = driver.execute_script(
        "return fetch('/api/status', {credentials: 'same-origin'}).then(r => r.json())"
        ".then(j => j.Instance)")
    check(isinstance(live, dict) and all(k in live for k in ("State", "Station", "Switches",
                                                             "Title", "Recording", "Play")),
          "the status' \"Instance\" names no live screen (state, station, switches, title, "
          "recording and play): %r" % live)
    wait_until("the live link", lambda: el("link").text == "live")
    wait_until("the station's name",
               lambda: el("station-name").text == "Studio A")
    wait_until("the 15 status rows",
               lambda: len(driver.find_elements(By.CSS_SELECTOR, "#rows tbody tr")) == 15)
    options = Select(el("stations")).options
    check([o.text for o in options] ==
          ["1. Studio A (127.0.0.1:%d)" % far_a.port, "2. Studio B (127.0.0.1:%d)" % far_b.port],
          "the chooser lists %r" % [o.text for o in options])
    check(Select(el("stations")).first_selected_option.get_attribute("value") == "0",
          "the chooser does not show the codec's station")
    check(not lit("connect") and not lit("transmit"), "a switch is lit before any click")
    silent_before = meter_db("InputL")

    # Connect, then Transmit: each lights as the codec reports it, and the tone goes out.
    el("connect").click()
    wait_until("Connect lit", lambda: lit("connect"))
    check(not lit("transmit"), "Transmit lit with Connect")
    sent_before = far_a.count
    el("transmit").click()
    wait_until("Transmit lit", lambda: lit("transmit"))
    wait_until("the state word 'transmitting'", lambda: el("state").text.lower() == "transmitting")
    wait_until("datagrams at the far studio", lambda: far_a.count - sent_before > 20)
    print("datagrams received by studio A: %d" % (far_a.count - sent_before))
    check(far_b.count == 0, "studio B received %d datagrams" % far_b.count)

    # The input meters move with the -6 dBFS tone, and keep following it.
    wait_until("the input meters at the tone's level",
               lambda: all(-9.0 <= meter_db(m) <= -3.0 for m in ("InputL", "InputR")))
    samples = []
    for _ in range(10):
        samples.append(meter_db("InputL"))
        time.sleep(0.1)
    print("input L before the tone %.1f dBFS, with it %s" % (silent_before, samples))
    check(all(-9.0 <= v <= -3.0 for v in samples), "the input meter left the tone: %r" % samples)
    width = driver.execute_script(
        "return document.querySelector('#meter-InputL .fill').style.clipPath")
    check(width and width != "inset(0px 100% 0px 0px)", "the meter bar is empty: %r" % width)
    # The levels arrive as a stream, at least 10 a second.
    count = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const events = new EventSource('/api/events');
        let n = 0;
        events.addEventListener('levels', () => n++);
        setTimeout(() => { events.close(); done(n); }, 2000);
    """)
    print("levels events in 2 s: %r" % count)
    check(count >= 15, "only %r levels events in 2 s" % count)

    # Record: lit as the codec reports it, the take's time runs, and off again.
    el("record").click()
    wait_until("Record lit", lambda: lit("record"))
    wait_until("the recording time running", lambda: el("rec-time").text not in ("", "00m:00s"))
    print("recording time shown: %s, take %r" % (el("rec-time").text, el("rec-name").text))
    el("record").click()
    wait_until("Record unlit", lambda: not lit("record"))
    wait_until("the recording time back to zero", lambda: el("rec-time").text == "00m:00s")

    # Play: a file loaded with tavoctl plays, its position runs, and the page's Play stops it.
    clip = os.path.join(args.tmp, "clip.wav")
    write_tone_wav(clip, seconds=6)
    done = subprocess.run([args.tavoctl, "play", clip, "--config", "webtest"],
                          capture_output=True, text=True, env=env, timeout=WAIT)
    check(done.returncode == 0, "tavoctl play: %s%s" % (done.stdout, done.stderr))
    wait_until("Play lit", lambda: lit("play"))
    wait_until("the play's name", lambda: "clip" in el("play-name").text)
    wait_until("the play position running", lambda: el("play-time").text not in ("--:--", "00:00"))
    print("play position shown: %s %s" % (el("play-time").text, el("play-length").text))

    # Screenshots by eye: a desktop and a phone, on air.
    full_page_shot(driver, args.artefacts, "web_browser_desktop.png", 1280)
    full_page_shot(driver, args.artefacts, "web_browser_phone.png", 390)
    driver.set_window_size(1280, 1000)
    el("play").click()
    wait_until("Play unlit", lambda: not lit("play"))

    # The title: set from the page, shown as the codec holds it.
    title = el("title")
    title.clear()
    title.send_keys("Evening news")
    el("title-set").click()
    wait_until("the title as the codec reports it",
               lambda: el("title").get_attribute("data-codec") == "Evening news")
    check(el("title").get_attribute("value") == "Evening news",
          "the title field shows %r" % el("title").get_attribute("value"))

    # Another station in the chooser: the codec goes off the air and takes it.
    Select(el("stations")).select_by_value("1")
    wait_until("the station's new name", lambda: el("station-name").text == "Studio B")
    wait_until("Transmit unlit after the change", lambda: not lit("transmit"))
    stations = wait_until("the codec holding station 1",
                          lambda: (lambda l: l if l[1]["selected"] else None)(
                              tavoctl_stations(args, env)))
    check(not stations[0]["selected"], "station 0 still selected: %r" % stations)
    wait_until("the chooser on station 1",
               lambda: Select(el("stations")).first_selected_option.get_attribute("value") == "1")

    # A codec that stops answering: greyed and "connection lost", then found again by itself.
    codec.send_signal(signal.SIGSTOP)
    try:
        wait_until("the lost connection shown", lambda: shown("lost"), timeout=20)
        check("offline" in (el("console").get_attribute("class") or ""),
              "the console is not greyed while the codec is away")
        check(el("link").text == "connection lost", "the link says %r" % el("link").text)
        check(not el("transmit").is_enabled(), "Transmit can be pressed while the codec is away")
        shot(driver, args.artefacts, "web_browser_lost.png")
    finally:
        codec.send_signal(signal.SIGCONT)
    wait_until("the connection found again", lambda: not shown("lost") and
               el("link").text == "live", timeout=30)
    check(el("transmit").is_enabled(), "Transmit stays disabled after the reconnect")
    wait_until("the station after the reconnect", lambda: el("station-name").text == "Studio B")

    # Log out: the login form, and the API refuses again.
    el("logout").click()
    wait_until("the login form after Log out", lambda: shown("login-form") and not shown("console"))
    status = driver.execute_script(
        "return fetch('/api/status', {credentials: 'same-origin'}).then(r => r.status)")
    check(status == 401, "GET /api/status after Log out answered %r" % status)
    driver.get(args.base + "/")
    wait_until("the login form after a reload", lambda: shown("login-form"))
    check(not shown("console"), "the console shows after Log out and a reload")


if __name__ == "__main__":
    sys.exit(main())
