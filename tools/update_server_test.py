"""The update server: a root checked whole before it is served, the answers
a client gets, bad requests, changes of the root while it runs, and the
same answers from gunicorn's workers.

    python3 update_server_test.py [GUNICORN]
"""

import http.client
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import update_server  # noqa: E402

LAUNCHER = os.path.join(HERE, "update-server")
GUNICORN = shutil.which("gunicorn")
AGENT = update_server.USER_AGENT
FORM = update_server.CONTENT_TYPE
BLACK, WHITE = 1, 2
# Servers started here write no compiled files beside the sources.
QUIET_PYTHON = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
# Waits for a condition, never for a speed.
DEADLINE = 60


def list_file(list_type, date, buckets=1, index=None, data=b""):
    head = b"bvlf" + struct.pack("<HBBqII", 1, list_type, 0, date, 0, buckets) + bytes(8)
    slots = index if index is not None else [0xFFFFFFFF] * buckets
    return head + b"".join(struct.pack("<I", s) for s in slots) + data


def patch_file(list_type, date, base, records=1, tail=b""):
    """A patch of `records` records, each adding one domain with category 5."""
    body = b"".join(struct.pack("<I", i) + bytes(6) + b"\x05\x05\x00\xff" for i in range(records))
    return b"bvlp" + struct.pack("<HBBqIq", 1, list_type, 0, date, records, base) + bytes(4) + body + tail


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def make_root(folder, files):
    """files: {"black/name": bytes}; both type folders always exist."""
    for t in ("black", "white"):
        os.makedirs(os.path.join(folder, t), exist_ok=True)
    for name, data in files.items():
        if callable(data):  # makes something other than a plain file
            data(os.path.join(folder, name))
        else:
            write(os.path.join(folder, name), data)
    return folder


def published(folder):
    """A black series 1000 -> 2000 -> 3000 with the whole list of 3000."""
    return make_root(folder, {
        "black/p2000.bvlp": patch_file(BLACK, 2000, 1000),
        "black/p3000.bvlp": patch_file(BLACK, 3000, 2000, records=2),
        "black/list.bvlf": list_file(BLACK, 3000),
        "white/list.bvlf": list_file(WHITE, 500),
    })


def head_line(body):
    return body.split(b"\n", 1)[0].decode()


def wait_for(condition, what):
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Log:
    def __init__(self):
        self.lines = []

    def write(self, text):
        self.lines.extend(text.splitlines())

    def flush(self):
        pass


class Scratch(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="bvl-update-server-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.root = os.path.join(self.dir, "root")


class RootChecks(Scratch):
    """Each broken root is refused before the server listens, with one line
    that names the file and the fault."""

    CASES = [
        # (what, files of the root or None for no root, line expected)
        ("no root", None, r"root: not a folder"),
        ("no white folder", {"black/list.bvlf": list_file(BLACK, 1)}, r"root/white: no such folder"),
        ("empty whole list", {"black/list.bvlf": b""}, r"black/list.bvlf: not a list file \(0 bytes"),
        ("other signature", {"black/list.bvlf": b"bvlp" + list_file(BLACK, 1)[4:]}, r"black/list.bvlf: not a list file \(signature bvlp\)"),
        ("list version 2", {"black/list.bvlf": list_file(BLACK, 1)[:4] + b"\x02" + list_file(BLACK, 1)[5:]}, r"list file version 2"),
        ("white list among black", {"black/list.bvlf": list_file(WHITE, 1)}, r"black/list.bvlf: list type 2 in a folder of type 1"),
        # A client that installs it sends date 0 again (or, below 0, a date
        # past every patch): it would never get a patch.
        ("whole list dated 0", {"black/list.bvlf": list_file(BLACK, 0)}, r"black/list.bvlf: list dated 0 \(must be at least 1\)"),
        ("whole list dated before 1970", {"white/list.bvlf": list_file(WHITE, -7)}, r"white/list.bvlf: list dated -7"),
        ("no buckets", {"white/list.bvlf": list_file(WHITE, 1, buckets=0)}, r"list file with no buckets"),
        ("index past the end", {"white/list.bvlf": list_file(WHITE, 1, buckets=4, index=[0xFFFFFFFF])}, r"ends inside its index of 4 buckets"),
        ("bucket offset past the data", {"white/list.bvlf": list_file(WHITE, 1, index=[12], data=bytes(12))}, r"bucket offset 12 past its data"),
        ("list file named as a patch", {"black/p.bvlp": list_file(BLACK, 2)}, r"black/p.bvlp: not a patch file \(signature bvlf\)"),
        ("patch of the other type", {"white/p.bvlp": patch_file(BLACK, 2, 1)}, r"white/p.bvlp: list type 1 in a folder of type 2"),
        ("patch dated 0", {"black/p.bvlp": patch_file(BLACK, 0, -5)}, r"patch date 0"),
        ("patch back in time", {"black/p.bvlp": patch_file(BLACK, 2000, 2000)}, r"starts from the later or equal date 2000"),
        ("patch cut inside a record", {"black/p.bvlp": patch_file(BLACK, 2, 1, records=2)[:-3]}, r"ends inside record 2 of 2"),
        ("patch record count too high", {"black/p.bvlp": patch_file(BLACK, 2, 1)[:16] + b"\x03" + patch_file(BLACK, 2, 1)[17:]}, r"ends inside record 2 of 3"),
        ("bytes after the records", {"black/p.bvlp": patch_file(BLACK, 2, 1, tail=b"xx")}, r"2 bytes after its 1 records"),
        ("two patches from one date", {"black/a.bvlp": patch_file(BLACK, 2, 1), "black/b.bvlp": patch_file(BLACK, 3, 1)}, r"black/b.bvlp: starts from 1 like a.bvlp"),
        ("pipe named as a patch", {"black/p.bvlp": os.mkfifo}, r"black/p.bvlp: not a regular file"),
        ("device behind a whole list", {"black/list.bvlf": lambda path: os.symlink("/dev/zero", path)},
         r"black/list.bvlf: not a regular file"),
        # A client given the whole list asks again with its date and would
        # get the same whole list: it never reaches the newest patch.
        ("whole list behind the patches", {"black/p10.bvlp": patch_file(BLACK, 10, 1), "black/list.bvlf": list_file(BLACK, 5)},
         r"black/list.bvlf: dated 5, before the newest patch \(10\), and no patches lead from it there"),
        ("whole list behind a gap", {"black/p4.bvlp": patch_file(BLACK, 4, 3), "black/p9.bvlp": patch_file(BLACK, 9, 5),
                                     "black/list.bvlf": list_file(BLACK, 3)}, r"black/list.bvlf: dated 3, before the newest patch \(9\)"),
        ("name with a line feed", {"black/a\nb.bvlp": b"junk"}, r"black/a\\x0ab.bvlp: not a patch file"),
        ("two patches of one date", {"black/a.bvlp": patch_file(BLACK, 3, 1), "black/b.bvlp": patch_file(BLACK, 3, 2)}, r"black/b.bvlp: dated 3 like a.bvlp"),
    ]

    def test_broken_roots_are_refused_one_line_each(self):
        for what, files, expected in self.CASES:
            with self.subTest(what):
                root = os.path.join(self.dir, what.replace(" ", "-"), "root")
                if files is not None:
                    make_root(root, files)
                    if what == "no white folder":
                        os.rmdir(os.path.join(root, "white"))
                run = subprocess.run([sys.executable, LAUNCHER, "--root", root, "--port", "0"],
                                     capture_output=True, text=True, timeout=DEADLINE)
                self.assertEqual(run.returncode, 1, run.stderr)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertRegex(lines[0], r"^update-server: .*" + expected)

    def test_every_problem_of_a_root_gets_its_line(self):
        make_root(self.root, {"black/list.bvlf": b"", "white/p.bvlp": patch_file(BLACK, 2, 1)})
        with self.assertRaises(update_server.RootError) as caught:
            update_server.create_app(self.root)
        self.assertEqual(len(caught.exception.problems), 2, caught.exception.problems)

    def test_whole_list_over_the_engine_limit_is_refused(self):
        make_root(self.root, {"black/list.bvlf": list_file(BLACK, 1, data=bytes(64))})
        limit = update_server.MAX_ANSWER_BYTES
        update_server.MAX_ANSWER_BYTES = 64
        self.addCleanup(setattr, update_server, "MAX_ANSWER_BYTES", limit)
        with self.assertRaisesRegex(update_server.RootError, "over the engine's limit of 64"):
            update_server.create_app(self.root)


class Answers(Scratch):
    def ask(self, updates, type_name, date):
        body = b"type=%s&date=%d" % (type_name.encode(), date)
        answer = updates.respond("test", "POST", update_server.UPDATE_PATH, FORM, AGENT, str(len(body)),
                                 lambda n: body[:n])
        return answer.status, b"".join(answer.pieces)

    def test_answers_by_date(self):
        log = Log()
        updates = update_server.Updates(published(self.root), log, verbose=True)
        cases = [
            # (type, date, status, first line, log line)
            ("black", 1000, 200, "bvlp 1 2", "black date 1000: chain of 2 from 1000"),
            ("black", 2000, 200, "bvlp 1 1", "black date 2000: chain of 1 from 2000"),
            ("black", 3000, 200, "bvlp 1 0", "black date 3000: nothing new"),
            ("black", 9000, 200, "bvlp 1 0", "black date 9000: nothing new"),
            ("black", 0, 200, "bvlp 1 -1", "black date 0: whole list"),
            ("black", 1500, 200, "bvlp 1 -1", "black date 1500: whole list"),
            ("white", 0, 200, "bvlp 1 -1", "white date 0: whole list"),
            ("white", 500, 200, "bvlp 1 0", "white date 500: nothing new"),
        ]
        for type_name, date, status, first, line in cases:
            with self.subTest(type=type_name, date=date):
                got_status, body = self.ask(updates, type_name, date)
                self.assertEqual((got_status, head_line(body)), (status, first))
                self.assertEqual(log.lines[-1], "update-server: test %s, %d bytes" % (line, len(body)))
        # A chain carries each patch once, oldest first, byte for byte.
        _, body = self.ask(updates, "black", 1000)
        p2, p3 = patch_file(BLACK, 2000, 1000), patch_file(BLACK, 3000, 2000, records=2)
        self.assertEqual(body, b"bvlp 1 2\npatch 2000 %d\n%spatch 3000 %d\n%s" % (len(p2), p2, len(p3), p3))

    def test_chains_over_the_engine_limits_get_the_whole_list(self):
        series = {"black/p%d.bvlp" % d: patch_file(BLACK, d, d - 1, records=r)
                  for d, r in [(2, 1), (3, 1), (4, 9), (5, 1)]}
        series["black/list.bvlf"] = list_file(BLACK, 5)
        make_root(self.root, series)
        small, big = len(patch_file(BLACK, 2, 1)), len(patch_file(BLACK, 4, 3, records=9))
        cases = [
            # (limit, value, date: first line)
            ("MAX_PATCH_BYTES", big - 1, {1: "bvlp 1 -1", 3: "bvlp 1 -1", 4: "bvlp 1 1"}),
            ("MAX_PATCH_FILES", 2, {1: "bvlp 1 -1", 2: "bvlp 1 -1", 3: "bvlp 1 2"}),
            ("MAX_ANSWER_BYTES", 2 * small, {1: "bvlp 1 -1", 4: "bvlp 1 1", 2: "bvlp 1 -1"}),
            ("MAX_ANSWER_BYTES", big + small, {3: "bvlp 1 2", 2: "bvlp 1 -1"}),
        ]
        for limit, value, expected in cases:
            with self.subTest(limit=limit, value=value):
                saved = getattr(update_server, limit)
                setattr(update_server, limit, value)
                try:
                    updates = update_server.Updates(self.root, Log())
                finally:
                    setattr(update_server, limit, saved)
                for date, first in expected.items():
                    self.assertEqual(head_line(self.ask(updates, "black", date)[1]), first, "date %d" % date)

    def test_whole_list_needed_but_not_published(self):
        make_root(self.root, {"black/p20.bvlp": patch_file(BLACK, 20, 10), "black/p30.bvlp": patch_file(BLACK, 30, 20)})
        log = Log()
        updates = update_server.Updates(self.root, log)
        self.assertEqual(head_line(self.ask(updates, "black", 10)[1]), "bvlp 1 2")
        self.assertEqual(log.lines, [])
        for type_name, date in [("black", 0), ("black", 15), ("white", 0)]:
            with self.subTest(type=type_name, date=date):
                status, body = self.ask(updates, type_name, date)
                self.assertEqual((status, body), (503, b"no whole %s list published\n" % type_name.encode()))
                self.assertEqual(log.lines[-1], "update-server: test %s date %d: whole %s list needed but not published"
                                 % (type_name, date, type_name))
        self.assertEqual(len(log.lines), 3)

    def test_changes_of_the_root_are_served_and_breakage_keeps_the_last_answers(self):
        log = Log()
        updates = update_server.Updates(published(self.root), log)
        black = os.path.join(self.root, "black")
        steps = [
            # (change, date asked, first line, log lines added)
            (lambda: write(black + "/p4000.bvlp", patch_file(BLACK, 4000, 3000)), 3000, "bvlp 1 1", 0),
            (lambda: write(black + "/bad.bvlp", b"junk"), 3000, "bvlp 1 1", 2),
            (lambda: os.unlink(black + "/bad.bvlp"), 1000, "bvlp 1 3", 0),
            # Written in place rather than renamed: seen once it is closed.
            (lambda: open(black + "/p5000.bvlp", "wb").write(patch_file(BLACK, 5000, 4000)), 4000, "bvlp 1 1", 0),
            # A file read before, rewritten in place: read again.
            (lambda: open(black + "/p2000.bvlp", "wb").write(b"junk"), 1000, "bvlp 1 4", 2),
            (lambda: open(black + "/p2000.bvlp", "wb").write(patch_file(BLACK, 2000, 1000)), 1000, "bvlp 1 4", 0),
            (lambda: shutil.rmtree(os.path.join(self.root, "white")), 1000, "bvlp 1 4", 2),
            (lambda: make_root(self.root, {"white/list.bvlf": list_file(WHITE, 9)}), 5000, "bvlp 1 0", 0),
        ]
        for i, (change, date, first, logged) in enumerate(steps):
            with self.subTest(step=i):
                before = len(log.lines)
                change()
                self.assertEqual(head_line(self.ask(updates, "black", date)[1]), first)
                self.assertEqual(len(log.lines) - before, logged, log.lines[before:])
        self.assertEqual(head_line(self.ask(updates, "white", 0)[1]), "bvlp 1 -1")
        updates.close()

    def test_a_root_switched_by_its_symlink_is_served(self):
        # Publishing a new folder at once: the root is a symlink that is
        # pointed at the new folder.
        old, new = published(os.path.join(self.dir, "old")), published(os.path.join(self.dir, "new"))
        write(os.path.join(new, "black", "p4000.bvlp"), patch_file(BLACK, 4000, 3000))
        os.symlink(old, self.root)
        updates = update_server.Updates(self.root, Log())
        self.addCleanup(updates.close)
        self.assertEqual(head_line(self.ask(updates, "black", 3000)[1]), "bvlp 1 0")
        os.symlink(new, self.root + ".new")
        os.rename(self.root + ".new", self.root)
        self.assertEqual(head_line(self.ask(updates, "black", 3000)[1]), "bvlp 1 1")

    def test_changes_are_seen_when_the_kernel_has_no_watch_left(self):
        # In a user namespace of its own, where the kernel grants two watches.
        script = "\n".join([
            "import os, sys",
            "sys.dont_write_bytecode = True",
            "sys.path.insert(0, %r)" % HERE,
            "from update_server_test import *",
            "open('/proc/sys/user/max_inotify_watches', 'w').write('2')",
            "updates = update_server.Updates(published(sys.argv[1]), Log())",
            "write(os.path.join(sys.argv[1], 'black', 'p4000.bvlp'), patch_file(BLACK, 4000, 3000))",
            "body = b'type=black&date=3000'",
            "answer = updates.respond('t', 'POST', update_server.UPDATE_PATH, FORM, AGENT, '20', lambda n: body[:n])",
            "print(head_line(b''.join(answer.pieces)))",
        ])
        if subprocess.run(["unshare", "-Ur", "true"], capture_output=True).returncode != 0:
            self.skipTest("no user namespaces here")
        run = subprocess.run(["unshare", "-Ur", sys.executable, "-c", script, self.root],
                             capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual((run.returncode, run.stdout), (0, "bvlp 1 1\n"), run.stderr)


class Served(Scratch):
    """The answers over HTTP: from the standard-library server that the tests
    and the demo use, and from gunicorn with several workers."""

    def start(self, command, port_from):
        self.stderr_path = os.path.join(self.dir, "stderr")
        stderr = open(self.stderr_path, "w")
        self.addCleanup(stderr.close)
        process = subprocess.Popen(command, stderr=stderr, stdout=subprocess.DEVNULL, cwd=self.dir, env=QUIET_PYTHON)

        def stop():
            process.terminate()
            try:
                process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.addCleanup(stop)
        self.port = wait_for(lambda: process.poll() is None and port_from(), "the server to listen")
        return process

    def start_embedded(self, *extra):
        port_file = os.path.join(self.dir, "port")
        return self.start([sys.executable, LAUNCHER, "--root", self.root, "--port", "0", "--port-file", port_file] + list(extra),
                          lambda: os.path.exists(port_file) and int(open(port_file).read()))

    def start_gunicorn(self, verbose=False):
        def listening():
            found = re.search(r"Listening at: http://127\.0\.0\.1:(\d+)", open(self.stderr_path).read())
            booted = len(re.findall(r"Booting worker", open(self.stderr_path).read()))
            return found and booted >= 2 and int(found.group(1))
        app = "update_server:gunicorn_app(%r, verbose=%r)" % (self.root, verbose)
        return self.start([GUNICORN, "--chdir", HERE, "--bind", "127.0.0.1:0", "--workers", "2", "--preload",
                           "--worker-class", "gthread", "--threads", "4", "--worker-tmp-dir", self.dir, app],
                          listening)

    def server_log(self):
        return open(self.stderr_path).read().splitlines()

    def post(self, body, agent=AGENT, ctype=FORM, method="POST", path=update_server.UPDATE_PATH, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=DEADLINE)
        try:
            connection.putrequest(method, path, skip_accept_encoding=True)
            for name, value in (headers or {"User-Agent": agent, "Content-Type": ctype,
                                             "Content-Length": str(len(body))}).items():
                connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    BAD = [
        # (what, request arguments)
        ("GET", dict(method="GET", body=b"")),
        ("PUT", dict(method="PUT", body=b"type=black&date=0")),
        ("unknown method", dict(method="FETCH", body=b"type=black&date=0")),
        ("other path", dict(path="/update/other.php", body=b"type=black&date=0")),
        ("path with a query", dict(path=update_server.UPDATE_PATH + "?x=1", body=b"type=black&date=0")),
        ("other agent", dict(agent="curl/8", body=b"type=black&date=0")),
        ("other content type", dict(ctype="text/plain", body=b"type=black&date=0")),
        ("other list type", dict(body=b"type=grey&date=0")),
        ("date not a number", dict(body=b"type=black&date=-1")),
        ("date too long", dict(body=b"type=black&date=" + b"1" * 21)),
        ("no content length", dict(body=b"", headers={"User-Agent": AGENT, "Content-Type": FORM})),
        ("content length not a number", dict(body=b"", headers={"User-Agent": AGENT, "Content-Type": FORM, "Content-Length": "x"})),
        ("body too long", dict(body=b"type=black&date=0&" + b"x" * 100)),
        ("control bytes", dict(body=b"type=black\n\x00\x1b[31m")),
        ("line feed after the date", dict(body=b"type=black&date=0\n")),
    ]

    def check_served(self, embedded):
        cases = [(b"type=black&date=1000", 200, "bvlp 1 2"), (b"type=black&date=3000", 200, "bvlp 1 0"),
                 (b"type=black&date=0", 200, "bvlp 1 -1"), (b"type=white&date=0", 200, "bvlp 1 -1")]
        for body, status, first in cases:
            got_status, got = self.post(body)
            self.assertEqual((got_status, head_line(got)), (status, first), body)
        # Other spellings of the same target, as a proxy or a client may send them.
        for path in ["http://127.0.0.1:%d/update/bvl.php" % self.port, "/update/bvl%2Ephp"]:
            got_status, got = self.post(b"type=black&date=1000", path=path)
            self.assertEqual((got_status, head_line(got)), (200, "bvlp 1 2"), path)
        for what, request in self.BAD:
            with self.subTest(what):
                before = len(self.server_log())
                status, body = self.post(**request)
                self.assertEqual(status, 400, body)
                if embedded:
                    self.assertTrue(body.startswith(b"bad update request"), body)
                    lines = wait_for(lambda: self.server_log()[before:], "the log line")
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn("bad request", lines[0])
        self.assertNotIn("Traceback", open(self.stderr_path).read())

    def test_embedded_server(self):
        published(self.root)
        self.start_embedded()
        self.check_served(embedded=True)

    def test_verbose_logs_one_line_per_answer(self):
        published(self.root)
        self.start_embedded("--verbose")
        for body in [b"type=black&date=1000", b"type=black&date=3000", b"type=black&date=0"]:
            self.post(body)
        lines = wait_for(lambda: len(self.server_log()) >= 3 and self.server_log(), "three lines")
        self.assertEqual([re.sub(r"\d+ bytes", "N bytes", line) for line in lines], [
            "update-server: 127.0.0.1 black date 1000: chain of 2 from 1000, N bytes",
            "update-server: 127.0.0.1 black date 3000: nothing new, N bytes",
            "update-server: 127.0.0.1 black date 0: whole list, N bytes",
        ])

    def test_malformed_http_gets_one_line(self):
        published(self.root)
        self.start_embedded()
        for raw in [b"\x16\x03\x01garbage\r\n\r\n", b"POST /update/bvl.php HTTP/9.9\r\n\r\n",
                    b"POST " + b"a" * 70000 + b" HTTP/1.1\r\n\r\n"]:
            with self.subTest(raw=raw[:20]), socket.create_connection(("127.0.0.1", self.port), timeout=DEADLINE) as s:
                before = len(self.server_log())
                s.sendall(raw)
                s.shutdown(socket.SHUT_WR)
                self.assertTrue(s.recv(100))
                lines = wait_for(lambda: self.server_log()[before:], "the log line")
                self.assertEqual(len(lines), 1, lines)
                self.assertEqual(head_line(self.post(b"type=black&date=1000")[1]), "bvlp 1 2")
        self.assertNotIn("Traceback", open(self.stderr_path).read())

    def test_a_burst_of_clients_is_queued(self):
        # Clients of a fleet that connect at once wait in the listen queue
        # while the server is busy (here: stopped) instead of having their
        # connections dropped and retried for seconds.
        published(self.root)
        process = self.start_embedded()
        os.kill(process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, process.pid, signal.SIGCONT)
        clients = []
        for _ in range(64):
            client = socket.socket()
            self.addCleanup(client.close)
            client.setblocking(False)
            client.connect_ex(("127.0.0.1", self.port))
            clients.append(client)
        wait_for(lambda: all(select.select([], [c], [], 0)[1] for c in clients), "every connection to be queued")
        os.kill(process.pid, signal.SIGCONT)
        body = b"type=black&date=1000"
        request = (b"POST %s HTTP/1.1\r\nUser-Agent: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n%s"
                   % (update_server.UPDATE_PATH.encode(), AGENT.encode(), FORM.encode(), len(body), body))
        for client in clients:
            client.setblocking(True)
            client.settimeout(DEADLINE)
            client.sendall(request)
            self.assertTrue(client.recv(100).startswith(b"HTTP/1.0 200"))

    @unittest.skipUnless(GUNICORN, "gunicorn is not installed")
    def test_gunicorn_workers(self):
        published(self.root)
        self.start_gunicorn()
        self.check_served(embedded=False)
        # Every worker follows a change of the root.
        write(os.path.join(self.root, "black", "p4000.bvlp"), patch_file(BLACK, 4000, 3000))
        for _ in range(8):
            self.assertEqual(head_line(self.post(b"type=black&date=3000")[1]), "bvlp 1 1")

    @unittest.skipUnless(GUNICORN, "gunicorn is not installed")
    def test_gunicorn_refuses_a_broken_root(self):
        make_root(self.root, {"black/list.bvlf": b""})
        app = "update_server:gunicorn_app(%r)" % self.root
        run = subprocess.run([GUNICORN, "--chdir", HERE, "--bind", "127.0.0.1:0", "--workers", "2", "--preload",
                              "--worker-tmp-dir", self.dir, app],
                             capture_output=True, text=True, timeout=DEADLINE, cwd=self.dir, env=QUIET_PYTHON)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn("update-server: %s/black/list.bvlf: not a list file (0 bytes" % self.root, run.stderr)
        self.assertNotIn("Traceback", run.stderr)


class Arguments(Scratch):
    CASES = [
        # (what, arguments, exit status, line)
        ("no mode", [], 2, "one of the arguments --root --script is required"),
        ("port not a number", ["--port", "x"], 2, "not a port number"),
        ("port too high", ["--port", "70000"], 2, "not a port number"),
        ("unknown option", ["--colour"], 2, "unrecognized arguments: --colour"),
        ("key without certificate", ["--tls-key", "k.pem"], 2, "--tls-cert and --tls-key go together"),
        ("missing certificate", ["--tls-cert", "none.pem", "--tls-key", "none.pem"], 1, "none.pem: no such file"),
        ("not a certificate", ["--tls-cert", "root/black/list.bvlf", "--tls-key", "root/black/list.bvlf"], 1,
         "not a certificate and its key"),
        ("script not JSON", ["--script", "root/black/list.bvlf"], 1, "root/black/list.bvlf:"),
        ("host unknown", ["--host", "no.such.host.invalid"], 1, "cannot listen on no.such.host.invalid"),
    ]

    def test_bad_arguments_get_one_line(self):
        published(self.root)
        for what, args, status, line in self.CASES:
            with self.subTest(what):
                if "--root" not in args and "--script" not in args and what != "no mode":
                    args = args + ["--root", "root"]
                run = subprocess.run([sys.executable, LAUNCHER, "--port", "0"] + args if what != "no mode" else
                                     [sys.executable, LAUNCHER], capture_output=True, text=True,
                                     timeout=DEADLINE, cwd=self.dir)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertIn(line, run.stderr)


if __name__ == "__main__":
    unittest.main()
