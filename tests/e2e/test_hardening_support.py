"""Helpers shared by the hardening end-to-end tests (not a test itself): the reference backend as
a process on a free loopback port, typing into a password field whose content the accessibility
tree masks, and searching files and logs for a secret in every form it could be written in.
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import subprocess
import tempfile
import urllib.parse
from pathlib import Path
from typing import Iterable, Optional

from tolvana_e2e import App, E2EError, click, describe, is_focused, role_of, type_text, wait_until


class Backend(App):
    """tolvana-server with a throwaway SQLite database in a directory of its own (outside the
    test's HOME and XDG directories). Its standard error, the access log, is its log file."""

    def __init__(self, binary: str, name: str = "tolvana-server"):
        self.binary = binary
        self.data_dir = Path(tempfile.mkdtemp(prefix="tolvana-e2e-backend-"))
        self.database = f"sqlite:{self.data_dir / 'tolvana.db'}"
        super().__init__([binary, "serve", "--listen", "127.0.0.1:0", "--database", self.database,
                          "--data-dir", str(self.data_dir), "--password-cost", "min",
                          "--allow-test-settings", "--payments", "local"], name=name)
        self.port: Optional[int] = None

    def command(self, *args: str, stdin: str = "") -> str:
        result = subprocess.run([self.binary, *args, "--database", self.database, "--data-dir", str(self.data_dir)],
                                input=stdin, capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise E2EError(f"tolvana-server {' '.join(args)} failed: {result.stderr}")
        return result.stdout

    def create_user(self, name: str, username: str, email: str, password: str) -> None:
        self.command("migrate")
        # The password goes on standard input, never on the command line.
        self.command("create-user", "--name", name, "--username", username, "--email", email, stdin=password + "\n")

    def start(self) -> "Backend":
        super().start()

        def listening():
            self.check_alive()
            for line in self.output().splitlines():
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                if event.get("event") == "listening":
                    return int(event["address"].rsplit(":", 1)[1])
            return None
        self.port = wait_until(listening, "tolvana-server to listen", visible=self.output)
        return self

    @property
    def api_base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}/api/"

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def stop(self, timeout: float = 10):
        status = super().stop(timeout)
        shutil.rmtree(self.data_dir, ignore_errors=True)
        return status


def characters_in(node) -> int:
    return node.queryText().characterCount


def type_masked(node, text: str, window: str) -> None:
    """Types into a password field. Its content is masked on the accessibility tree, so what is
    waited for is the number of characters, not the text."""
    before = characters_in(node)
    click(node, window)
    wait_until(lambda: is_focused(node), "the password field to take focus", visible=lambda: describe(node))
    type_text(text, window)
    wait_until(lambda: characters_in(node) == before + len(text),
               f"the password field to hold {before + len(text)} characters",
               visible=lambda: f"it holds {characters_in(node)}")


def forms_of(secret: str) -> dict[str, str]:
    """The ways a secret could end up in a log or a file: as it is, form- or URL-encoded, in
    Base64, JSON-escaped."""
    forms = {
        "plain": secret,
        "form-encoded": urllib.parse.quote_plus(secret, safe="-._~"),
        "url-encoded": urllib.parse.quote(secret, safe=""),
        "base64": base64.b64encode(secret.encode()).decode(),
        "json": json.dumps(secret)[1:-1],
    }
    return {name: value for name, value in forms.items() if value}


def files_under(roots: Iterable[str]) -> list[Path]:
    found = []
    for root in roots:
        for dirpath, _dirnames, filenames in os.walk(root):
            for filename in filenames:
                path = Path(dirpath) / filename
                if path.is_file() and not path.is_symlink():
                    found.append(path)
    return found


def test_directories() -> list[str]:
    """HOME and every XDG directory of the sealed session (run-e2e.sh sets them)."""
    names = ["HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"]
    return sorted({os.environ[n] for n in names if os.environ.get(n)})


def find_secret(secrets: dict[str, str], texts: dict[str, bytes]) -> list[str]:
    """Every (secret, form, where) in which a form of a secret shows in one of the texts."""
    hits = []
    for secret_name, secret in secrets.items():
        for form_name, form in forms_of(secret).items():
            needle = form.encode()
            for where, data in texts.items():
                if needle in data:
                    hits.append(f"the {secret_name} ({form_name}) in {where}")
    return hits


def read_all(paths: Iterable[Path]) -> dict[str, bytes]:
    texts = {}
    for path in paths:
        try:
            texts[str(path)] = path.read_bytes()
        except OSError:
            pass
    return texts


__all__ = ["Backend", "type_masked", "characters_in", "forms_of", "files_under", "test_directories", "find_secret",
           "read_all", "role_of"]
