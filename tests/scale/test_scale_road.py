"""A new user's whole road through production's set-up: the real `tolvana` window over https
through nginx (deploy/'s site, a self-signed certificate made for the test) to two
tolvana-server instances on one PostgreSQL cluster.

    run-e2e.sh test_scale_road.py PATH/TO/tolvana PATH/TO/tolvana-server

First the app as it is, with the system's trust store: the site's certificate is refused, so
signing in reaches no instance and the login screen stays. Then the same road as
tests/e2e/test_e2e_road.py, with the app trusting the test's certificate through its
environment (with-trusted-certificates.sh), the checkout page and picture URLs on the https
origin. Exits 77 (skipped) without PostgreSQL binaries or when not run as root.
"""

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from scale_stack import Site  # noqa: E402  (also puts tests/e2e on the path)
from e2e_person import check, settled_on_login, sign_in  # noqa: E402
from e2e_stack import PostgresCluster, close_window  # noqa: E402
from test_e2e_road import road  # noqa: E402
from tolvana_e2e import run, start_tolvana, wait_until  # noqa: E402

APP_BINARY, SERVER_BINARY = sys.argv[1], sys.argv[2]
TRUSTING = HERE / "with-trusted-certificates.sh"
SKIPPED = 77
DEMO_EMAIL, DEMO_PASSWORD = "demo@tolvana.local", "tolvana-demo"


class SeededSite:
    """The road's view of a site that is already seeded and running, for an app that trusts its
    certificate."""

    def __init__(self, site: Site, seeded: str):
        self.site = site
        self.seeded = seeded

    def seed(self) -> str:
        return self.seeded

    def start(self) -> "SeededSite":
        return self

    def app_environment(self) -> dict[str, str]:
        return {**self.site.app_environment(), "TOLVANA_TRUSTED_CERTS": str(self.site.trusted_certificates())}

    def __getattr__(self, name):
        return getattr(self.site, name)


def logins(site: Site) -> int:
    """Sign-ins that reached nginx as requests."""
    log = site.nginx.prefix / "access.log"
    return sum(1 for line in log.read_text().splitlines() if "/api/auth/login" in line) if log.exists() else 0


def road_through_nginx() -> None:
    with Site(SERVER_BINARY) as site:
        seeded = site.seed()
        site.start()

        # The app as shipped does not trust the test's certificate: nothing reaches an instance.
        app, root, window = start_tolvana(APP_BINARY, env=site.app_environment(), name="tolvana-untrusted")
        settled_on_login(app, root, "the login screen of a fresh installation")
        handshakes_before = site.nginx.error_log().count("while SSL handshaking")
        sign_in(root, window, DEMO_EMAIL, DEMO_PASSWORD)
        wait_until(lambda: site.nginx.error_log().count("while SSL handshaking") > handshakes_before,
                   "nginx to see the app's refused TLS handshake", visible=site.nginx.error_log)
        settled_on_login(app, root, "the login screen after the certificate was refused", steady_for=3.0)
        check(logins(site) == 0, "no sign-in reached nginx over an untrusted connection")
        close_window(window)
        check(app.wait_for_exit() == 0, "the app closes normally")

        # Trusting the certificate through its environment, the app walks the whole road.
        launcher = site.work / "tolvana-trusting"
        launcher.write_text(f'#!/bin/sh\nexec "{TRUSTING}" "{APP_BINARY}" "$@"\n')
        launcher.chmod(0o755)
        road(SeededSite(site, seeded), str(launcher))
        check(logins(site) > 0, "the sign-ins went through nginx")
        spread = [sum(1 for e in site.access_log(i) if e["path"].startswith("/api/")) for i in site.instances]
        check(all(n > 0 for n in spread), f"both instances served the app: {spread}")
        print(f"API requests per instance: {spread}")


if __name__ == "__main__":
    if PostgresCluster.find_binaries() is None:
        print("SKIP: PostgreSQL binaries not found")
        sys.exit(SKIPPED)
    if os.geteuid() != 0:
        print("SKIP: giving the app a private trust store takes root (a mount namespace)")
        sys.exit(SKIPPED)
    run(road_through_nginx)
