#!/usr/bin/python3
"""The staff console in a real browser: headless Chromium driven by Selenium against the real
tolvana-server on loopback.

A moderator signs in and works the queue with the keyboard alone (j/k, a, r), rejects with a
reason that the seller's my-products reply then carries, and takes a reported listing down; an
ordinary account is refused; a page of another origin that posts to the console changes
nothing; every page's controls are labelled, its headings in order and its controls reached
with Tab. A screenshot of each page is kept under TOLVANA_E2E_ARTEFACTS.

Usage: test_console.py PATH/TO/tolvana-server. Exit 77 (skipped) without Chromium, its driver
or Selenium.
"""
import base64
import hashlib
import hmac
import http.server
import json
import struct
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError:
    print("python3-selenium is not installed", file=sys.stderr)
    sys.exit(77)

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
PASSWORD = "correct horse battery"
WAIT = 15  # seconds any one condition may take


def fail(message: str) -> None:
    raise AssertionError(message)


def check(condition: bool, message: str) -> None:
    if not condition:
        fail(message)


class Server:
    """tolvana-server on a fresh SQLite database, listening on a free loopback port."""

    def __init__(self, binary: str, work: Path):
        self.binary = binary
        self.work = work
        self.common = ["--data-dir", str(work / "data"), "--password-cost", "min", "--allow-test-settings"]
        self.process = None
        self.port = 0
        self.log = work / "server.log"

    def command(self, *args: str, stdin: str = "") -> str:
        done = subprocess.run([self.binary, *args, *self.common], input=stdin, capture_output=True, text=True,
                              timeout=60)
        if done.returncode != 0:
            fail(f"{' '.join(args)}: {done.stderr}")
        return done.stdout

    def start(self) -> None:
        self.logfile = open(self.log, "w")
        self.process = subprocess.Popen([self.binary, "serve", "--listen", "127.0.0.1:0", "--no-access-log",
                                         *self.common], stderr=self.logfile, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            text = self.log.read_text()
            found = re.search(r'"event":"listening","address":"127\.0\.0\.1:(\d+)"', text)
            if found:
                self.port = int(found.group(1))
                return
            if self.process.poll() is not None:
                fail("the server stopped: " + text)
            time.sleep(0.05)
        fail("the server did not start listening")

    def stop(self) -> None:
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process:
            self.logfile.close()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def api(self, method: str, path: str, token: str = "", form: dict | None = None) -> tuple[int, dict]:
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        request = urllib.request.Request(self.origin + "/api/" + path, data=data, method=method)
        if token:
            request.add_header("authorization", token)
        try:
            with urllib.request.urlopen(request, timeout=WAIT) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def sign_in(self, email: str) -> str:
        status, body = self.api("POST", "auth/login", form={"email": email, "password": PASSWORD})
        check(status == 200, f"API sign-in of {email}: {status} {body}")
        return body["token"]


def totp(key: str, at: float) -> str:
    """The RFC 6238 code (HMAC-SHA1, 30 s, 6 digits) of the base32 key at the time `at`."""
    secret = base64.b32decode(key + "=" * (-len(key) % 8))
    mac = hmac.new(secret, struct.pack(">Q", int(at) // 30), hashlib.sha1).digest()
    offset = mac[-1] & 15
    return f"{(struct.unpack('>I', mac[offset:offset + 4])[0] & 0x7fffffff) % 1000000:06d}"


def browser(profile: Path):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,1000",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; an ordinary user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)
    driver.set_page_load_timeout(WAIT)
    return driver


def wait_for(driver, condition, what: str):
    try:
        return WebDriverWait(driver, WAIT, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: condition(d))
    except Exception:
        fail(f"timed out waiting for {what}; page: {driver.current_url}\n{driver.page_source[:3000]}")


def press(driver, key: str) -> None:
    ActionChains(driver).send_keys(key).perform()


def status_text(driver) -> str:
    # Read in the page in one step: an element found while the next page loads goes stale.
    return driver.execute_script(
        "const el = document.querySelector('[role=status], [role=alert]'); return el ? el.textContent : '';") or ""


# ---- accessibility -------------------------------------------------------------------------

UNLABELLED = """
const out = [];
for (const el of document.querySelectorAll('input, select, textarea, button, a[href]')) {
  if (el.type === 'hidden') continue;
  let name = el.getAttribute('aria-label') || '';
  if (!name && el.labels && el.labels.length) name = el.labels[0].textContent;
  if (!name && (el.tagName === 'BUTTON' || el.tagName === 'A')) name = el.textContent;
  if (!name.trim()) out.push(el.outerHTML.slice(0, 120));
}
return out;
"""

HEADINGS = "return Array.from(document.querySelectorAll('h1,h2,h3,h4,h5,h6')).map(h => Number(h.tagName[1]));"

CONTROLS = """
return Array.from(document.querySelectorAll('input, select, textarea, button, a[href]'))
  .filter(el => el.type !== 'hidden').length;
"""

FOCUSED = """
const el = document.activeElement;
if (!el || el === document.body) return null;
if (!el.dataset.reached) el.dataset.reached = String(Object.keys(window.__reached = window.__reached || {}).length);
window.__reached[el.dataset.reached] = true;
return el.dataset.reached;
"""

NOT_REACHED = """
return Array.from(document.querySelectorAll('input, select, textarea, button, a[href]'))
  .filter(el => el.type !== 'hidden' && !el.dataset.reached).map(el => el.outerHTML.slice(0, 120));
"""


def check_accessible(driver, page: str) -> None:
    unlabelled = driver.execute_script(UNLABELLED)
    check(not unlabelled, f"{page}: controls without a label: {unlabelled}")
    levels = driver.execute_script(HEADINGS)
    check(levels and levels[0] == 1 and levels.count(1) == 1, f"{page}: one h1 first, got {levels}")
    for before, after in zip(levels, levels[1:]):
        check(after <= before + 1, f"{page}: heading levels skip from {before} to {after}: {levels}")
    # Tab from the top reaches every control.
    driver.execute_script("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0);")
    count = driver.execute_script(CONTROLS)
    for _ in range(count + 2):
        press(driver, Keys.TAB)
        driver.execute_script(FOCUSED)
    missed = driver.execute_script(NOT_REACHED)
    check(not missed, f"{page}: controls Tab does not reach: {missed}")
    driver.execute_script("document.activeElement && document.activeElement.blur();")


def screenshot(driver, artefacts: Path, name: str) -> None:
    artefacts.mkdir(parents=True, exist_ok=True)
    driver.save_screenshot(str(artefacts / f"console-{name}.png"))


# ---- the walk ------------------------------------------------------------------------------

def sign_in(driver, server: Server, email: str) -> None:
    driver.get(server.origin + "/admin/login")
    field = driver.find_element(By.ID, "email")
    field.send_keys(email)
    press(driver, Keys.TAB)
    press(driver, PASSWORD)
    press(driver, Keys.ENTER)


def post_listing(server: Server, token: str, name: str, category: int) -> str:
    status, body = server.api("POST", "products/new", token, {
        "name": name, "currency": "EUR", "price": "12.5", "unit": "kg", "selling": "Sell", "market": "Europe",
        "origin": "Norway", "body": f"{name}, clean and sorted.", "category": str(category)})
    check(status == 200, f"posting {name}: {status} {body}")
    return body["data"]["slug"]


def mine(server: Server, token: str) -> dict:
    status, body = server.api("GET", "products/my-products", token)
    check(status == 200, f"my-products: {status}")
    return {p["name"]: p for p in body["data"]}


class ForeignSite(http.server.ThreadingHTTPServer):
    """A page on another origin (another loopback port) whose form posts to the console."""


def foreign_site(target: str, slug: str) -> ForeignSite:
    page = f"""<!doctype html><html lang="en"><head><title>Prize</title></head><body><h1>You won</h1>
<form id="f" method="post" action="{target}/admin/queue/decide">
<input type="hidden" name="slug" value="{slug}"><input type="hidden" name="decision" value="approve">
<input type="hidden" name="csrf" value="guessed"></form>
<script>document.getElementById('f').submit();</script></body></html>""".encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    site = ForeignSite(("127.0.0.1", 0), Handler)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    return site


def walk(server: Server, work: Path, artefacts: Path) -> None:
    for name, user in (("Mia Moderator", "mia"), ("Sam Seller", "sam"), ("Ola Ordinary", "ola"),
                       ("Ada Admin", "ada")):
        server.command("create-user", "--name", name, "--username", user, "--email", f"{user}@example.com",
                       stdin=PASSWORD + "\n")
    server.command("seed", "--demo")
    server.command("grant-role", "mia", "moderator")
    server.command("grant-role", "ada", "admin")
    server.start()

    status, categories = server.api("GET", "categories")
    check(status == 200, "categories")
    category = categories["data"][0]["id"]
    seller = server.sign_in("sam@example.com")
    names = ["Copper cathodes", "Brass swarf", "Zinc dross"]
    slugs = {n: post_listing(server, seller, n, category) for n in names}
    reported = post_listing(server, seller, "Lead ingots", category)
    server.command("approve", reported)

    driver = browser(work / "profile")
    try:
        # An ordinary account is refused and gets no session.
        sign_in(driver, server, "ola@example.com")
        wait_for(driver, lambda d: "no access to the console" in d.page_source, "the refusal")
        check(not driver.get_cookies(), f"a refused sign-in left cookies: {driver.get_cookies()}")
        driver.get(server.origin + "/admin/queue")
        wait_for(driver, lambda d: d.current_url.endswith("/admin/login"), "the sign-in page")
        screenshot(driver, artefacts, "sign-in")
        check_accessible(driver, "sign-in")

        # The moderator signs in with the keyboard; the cookie is as it should be on loopback http.
        sign_in(driver, server, "mia@example.com")
        wait_for(driver, lambda d: d.current_url.endswith("/admin/queue"), "the queue")
        cookies = {c["name"]: c for c in driver.get_cookies()}
        check(set(cookies) == {"tolvana-admin"}, f"cookies: {cookies}")
        cookie = cookies["tolvana-admin"]
        check(cookie["httpOnly"] and cookie.get("sameSite") == "Strict" and cookie["path"] == "/"
              and not cookie["secure"], f"cookie flags: {cookie}")
        check(driver.execute_script("return document.cookie") == "", "the session cookie is readable by script")
        check_accessible(driver, "queue")
        screenshot(driver, artefacts, "queue")
        driver.refresh()  # the walk starts from a page no key has touched
        wait_for(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "article.item.current"), "the queue again")

        # j moves to the second listing (oldest first), a approves it.
        titles = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "article.item h2")]
        check(titles == names, f"queue order: {titles}")
        press(driver, "j")
        current = driver.find_element(By.CSS_SELECTOR, "article.item.current h2").text
        check(current == "Brass swarf", f"after j the current listing is {current}")
        press(driver, "k")
        press(driver, "j")
        press(driver, "a")
        wait_for(driver, lambda d: "Approved Brass swarf." in status_text(d), "the approval")
        titles = [h.text for h in driver.find_elements(By.CSS_SELECTOR, "article.item h2")]
        check(titles == ["Copper cathodes", "Zinc dross"], f"queue after approving: {titles}")

        # r goes to the first listing's reason; the reason and a note are typed, Enter sends.
        press(driver, "r")
        active = driver.switch_to.active_element
        check(active.tag_name == "select" and active.get_attribute("name") == "reason", "r focuses the reason")
        press(driver, "Wrong")  # typing picks the option by its text
        press(driver, Keys.TAB)
        press(driver, "Try the Chemicals category.")
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: "Rejected Copper cathodes." in status_text(d), "the rejection")

        listings = mine(server, seller)
        check(listings["Copper cathodes"]["state"] == "rejected", f"{listings['Copper cathodes']}")
        check(listings["Copper cathodes"]["review_note"] == "Wrong category: Try the Chemicals category.",
              f"review note: {listings['Copper cathodes']['review_note']}")
        check(listings["Brass swarf"]["state"] == "published" and listings["Brass swarf"]["review_note"] is None,
              f"{listings['Brass swarf']}")
        check(listings["Zinc dross"]["state"] == "waiting", f"{listings['Zinc dross']}")

        # A page of another origin posting to the console changes nothing.
        site = foreign_site(server.origin, slugs["Zinc dross"])
        try:
            driver.get(f"http://127.0.0.1:{site.server_address[1]}/")
            wait_for(driver, lambda d: d.current_url.startswith(server.origin), "the foreign form's answer")
            wait_for(driver, lambda d: "Refused" in d.title or "/admin/login" in d.current_url, "the refusal")
        finally:
            site.shutdown()
            site.server_close()
        check(mine(server, seller)["Zinc dross"]["state"] == "waiting", "a foreign page decided a listing")

        # A buyer reports the published listing; the moderator takes it down from Reports.
        buyer = server.sign_in("ola@example.com")
        status, body = server.api("POST", f"products/{reported}/report", buyer,
                                  {"reason": "contact", "details": "Asks to be paid outside the marketplace."})
        check(status == 200 and body == {"data": {"reported": True}}, f"report: {status} {body}")
        driver.get(server.origin + "/admin/reports")
        wait_for(driver, lambda d: "Lead ingots" in d.page_source, "the report")
        check("Asks to be paid outside the marketplace." in driver.page_source, "the report's details")
        check_accessible(driver, "reports")
        screenshot(driver, artefacts, "reports")
        reason = driver.find_element(By.CSS_SELECTOR, "form input[value=take_down] ~ label select[name=reason]")
        reason.send_keys("Suspected")
        press(driver, Keys.TAB)
        press(driver, "Payment outside the marketplace.")
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: "Took down Lead ingots." in status_text(d), "the take-down")
        taken = mine(server, seller)["Lead ingots"]
        check(taken["state"] == "taken_down" and taken["review_note"] == "Suspected scam: Payment outside the "
              "marketplace.", f"taken down: {taken}")
        check(server.api("GET", f"products/{reported}", buyer)[0] == 404, "a taken-down listing is still shown")

        for page in ("overview", "audit"):
            driver.get(server.origin + f"/admin/{page}")
            wait_for(driver, lambda d: d.find_elements(By.TAG_NAME, "h1"), page)
            check_accessible(driver, page)
            screenshot(driver, artefacts, page)
        audit = driver.page_source
        for action in ("approve", "reject", "take_down", "sign_in"):  # every action of the walk so far
            check(f"<td>{action}</td>" in audit, f"the audit log lacks {action}")
        check("Wrong category: Try the Chemicals category." in audit, "the audit log lacks the note")

        # Admins' pages are not the moderator's.
        driver.get(server.origin + "/admin/users")
        check("This page is for admins." in driver.page_source, "a moderator reached Users")

        # Sign out with the keyboard: the session is gone.
        button = driver.find_element(By.XPATH, "//button[normalize-space()='Sign out']")
        driver.execute_script("arguments[0].focus()", button)
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: d.current_url.endswith("/admin/login"), "the sign-in page after Sign out")
        driver.get(server.origin + "/admin/queue")
        wait_for(driver, lambda d: d.current_url.endswith("/admin/login"), "no session after Sign out")

        # The admin's pages.
        sign_in(driver, server, "ada@example.com")
        wait_for(driver, lambda d: d.current_url.endswith("/admin/queue"), "the admin's queue")
        driver.get(server.origin + "/admin/users?q=sam")
        wait_for(driver, lambda d: "sam@example.com" in d.page_source, "the user search")
        check_accessible(driver, "users")
        screenshot(driver, artefacts, "users")
        driver.get(server.origin + "/admin/payments")
        wait_for(driver, lambda d: d.find_elements(By.TAG_NAME, "h1"), "payments")
        check_accessible(driver, "payments")
        screenshot(driver, artefacts, "payments")

        # The admin turns on two-step sign-in with the code an app would show, then signs in with one.
        driver.get(server.origin + "/admin/totp")
        wait_for(driver, lambda d: d.find_elements(By.ID, "totp-key"), "the second factor's key")
        check(driver.find_elements(By.CSS_SELECTOR, "svg[role=img][aria-label]"), "no QR code")
        check_accessible(driver, "two-step sign-in")
        screenshot(driver, artefacts, "totp")
        key = driver.find_element(By.ID, "totp-key").text
        driver.find_element(By.ID, "code").send_keys(totp(key, time.time()))
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: "Two-step sign-in is on." in status_text(d), "the second factor turned on")
        codes = [c.text for c in driver.find_elements(By.CSS_SELECTOR, "ul.codes code")]
        check(len(codes) == 10, f"recovery codes: {codes}")
        button = driver.find_element(By.XPATH, "//button[normalize-space()='Sign out']")
        driver.execute_script("arguments[0].focus()", button)
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: d.current_url.endswith("/admin/login"), "signed out")
        sign_in(driver, server, "ada@example.com")
        wait_for(driver, lambda d: d.current_url.endswith("/admin/login/code"), "the code step")
        check_accessible(driver, "second step")
        # The next step's code: the one that turned it on counts once.
        driver.find_element(By.ID, "code").send_keys(totp(key, time.time() + 30))
        press(driver, Keys.ENTER)
        wait_for(driver, lambda d: d.current_url.endswith("/admin/queue"), "the queue after the code")
    except Exception:
        try:
            screenshot(driver, artefacts, "failure")
            (artefacts / "failure.html").write_text(driver.page_source)
        except Exception:
            pass
        raise
    finally:
        driver.quit()


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not (Path(CHROMIUM).exists() and Path(DRIVER).exists()):
        print("chromium or chromium-driver is not installed", file=sys.stderr)
        return 77
    artefacts = Path(os.environ.get("TOLVANA_E2E_ARTEFACTS", tempfile.gettempdir() + "/tolvana-console"))
    for old in artefacts.glob("*") if artefacts.is_dir() else []:
        old.unlink()  # this run's screenshots only
    with tempfile.TemporaryDirectory(prefix="tolvana-console-") as tmp:
        work = Path(tmp)
        server = Server(sys.argv[1], work)
        try:
            walk(server, work, artefacts)
        except AssertionError as e:
            print(f"FAILED: {e}", file=sys.stderr)
            if server.log.exists():
                print(server.log.read_text()[-3000:], file=sys.stderr)
            return 1
        finally:
            server.stop()
    print(f"console walk passed; screenshots in {artefacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
