"""Update server for filter lists: the answers of one root folder.

The root holds black/ and white/, each with the patch files of that list type
(*.bvlp, made with "bvltool diff") and optionally the current whole list
(list.bvlf). An answer depends only on the list type and the date that the
client sends, so every answer is built once, when the root is read, and
served from memory; the root is read again when it changes, and a change
that leaves it broken is reported while the last good answers stay.

create_app(root) gives a WSGI application (several workers under gunicorn);
tools/update-server serves the same answers with the standard library.
"""

import ctypes
import ctypes.util
import errno
import os
import re
import stat
import struct
import sys
import threading

UPDATE_PATH = "/update/bvl.php"
USER_AGENT = "Brevak Library v3/"
CONTENT_TYPE = "application/x-www-form-urlencoded"
# \Z, not $: "$" also matches before a final line feed.
REQUEST_RE = re.compile(rb"^type=(black|white)&date=([0-9]{1,20})\Z")
LIST_TYPES = {"black": 1, "white": 2}
WHOLE_LIST = "list.bvlf"

# What the engine's updater accepts in one answer.
MAX_PATCH_BYTES = 2 * 1024 * 1024
MAX_PATCH_FILES = 256
MAX_ANSWER_BYTES = 30 * 1024 * 1024
# The updater's request body is at most 36 bytes.
MAX_REQUEST_BYTES = 64


class RootError(Exception):
    """The root cannot be served; problems holds one line per fault."""

    def __init__(self, problems):
        # A file's name may hold a line feed: still one line per problem.
        problems = [re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m.group()), p) for p in problems]
        super().__init__("\n".join(problems))
        self.problems = problems


class BadFile(Exception):
    pass


def printable(data, limit=80):
    """Client bytes made safe for one log line."""
    if isinstance(data, bytes):
        data = data.decode("latin-1")
    text = data[:limit].encode("unicode_escape").decode("ascii")
    return text + ("..." if len(data) > limit else "")


def check_list_file(data, list_type):
    """The date of a whole list file, or BadFile."""
    if len(data) < 32:
        raise BadFile("not a list file (%d bytes, shorter than its header)" % len(data))
    if data[0:4] != b"bvlf":
        raise BadFile("not a list file (signature %s)" % printable(data[0:4]))
    version = struct.unpack_from("<H", data, 4)[0]
    if version != 1:
        raise BadFile("list file version %d (the engine reads version 1)" % version)
    if data[6] != list_type:
        raise BadFile("list type %d in a folder of type %d" % (data[6], list_type))
    buckets = struct.unpack_from("<I", data, 20)[0]
    if buckets == 0:
        raise BadFile("list file with no buckets")
    data_start = 32 + 4 * buckets
    if len(data) < data_start:
        raise BadFile("list file ends inside its index of %d buckets" % buckets)
    data_length = len(data) - data_start
    for (offset,) in struct.iter_unpack("<I", memoryview(data)[32:data_start]):
        if offset != 0xFFFFFFFF and offset >= data_length:
            raise BadFile("list file bucket offset %d past its data (%d bytes)" % (offset, data_length))
    if len(data) > MAX_ANSWER_BYTES:
        raise BadFile("list file of %d bytes, over the engine's limit of %d" % (len(data), MAX_ANSWER_BYTES))
    date = struct.unpack_from("<q", data, 8)[0]
    if date < 1:
        raise BadFile("list dated %d (must be at least 1)" % date)
    return date


def check_patch_file(data, list_type):
    """(date, base date) of a patch file, or BadFile. Walks every record the
    way the engine reads them, so a patch that the engine would refuse is
    never served."""
    if len(data) < 32:
        raise BadFile("not a patch file (%d bytes, shorter than its header)" % len(data))
    if data[0:4] != b"bvlp":
        raise BadFile("not a patch file (signature %s)" % printable(data[0:4]))
    version = struct.unpack_from("<H", data, 4)[0]
    if version != 1:
        raise BadFile("patch file version %d (the engine reads version 1)" % version)
    if data[6] != list_type:
        raise BadFile("list type %d in a folder of type %d" % (data[6], list_type))
    date, count = struct.unpack_from("<qI", data, 8)
    base = struct.unpack_from("<q", data, 20)[0]
    if date < 1:
        raise BadFile("patch date %d (must be at least 1)" % date)
    if base >= date:
        raise BadFile("patch dated %d starts from the later or equal date %d" % (date, base))
    end, pos = len(data), 32
    for record in range(count):
        pos += 10
        while True:
            if pos >= end:
                raise BadFile("patch file ends inside record %d of %d" % (record + 1, count))
            op = data[pos]
            pos += 1
            if op == 0xFF:
                break
            kind, target = op & 3, (op >> 2) & 3
            if target == 2:
                pos += 10 if kind == 3 else 14
            elif kind != 3:
                if pos + 2 > end:
                    raise BadFile("patch file ends inside record %d of %d" % (record + 1, count))
                pos += 4 if data[pos + 1] & 0x80 else 2
    if pos > end:
        raise BadFile("patch file ends inside record %d of %d" % (count, count))
    if pos < end:
        raise BadFile("patch file has %d bytes after its %d records" % (end - pos, count))
    return date, base


class Answer:
    """One response: status, body pieces (shared, never copied) and the
    words that the log shows for it."""

    __slots__ = ("status", "pieces", "length", "summary")

    def __init__(self, status, pieces, summary):
        self.status = status
        self.pieces = tuple(pieces)
        self.length = sum(len(p) for p in pieces)
        self.summary = summary


NOTHING_NEW = Answer(200, [b"bvlp 1 0\n"], "nothing new")


class TypeAnswers:
    """Every answer for one list type."""

    def __init__(self, type_name, newest, chains, whole, ends):
        self.type_name = type_name
        self.newest = newest
        self.chains = chains
        self.whole = whole
        # The date at which each chain that is served leaves a client.
        self.ends = ends

    def answer(self, date):
        if date != 0 and date >= self.newest:
            return NOTHING_NEW
        if date != 0:
            chain = self.chains.get(date)
            if chain is not None:
                return chain
        return self.whole


def read_checked(path, check, list_type, cache, seen):
    """(check's result, bytes) of a file; a file unchanged since the last
    read (same inode, size and times) is neither read nor checked again."""
    # Opened without blocking, so that a pipe does not wait for a writer; a
    # pipe or a device (even behind a symlink) has no end to read up to.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    with open(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            raise BadFile("not a regular file")
        key = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        known = cache.get(path)
        if known is not None and known[0] == key:
            seen[path] = known
            return known[1]
        data = f.read()
    result = (check(data, list_type), data)
    seen[path] = (key, result)
    return result


def read_type_folder(root, type_name, problems, cache, seen):
    folder = os.path.join(root, type_name)
    list_type = LIST_TYPES[type_name]
    try:
        names = sorted(os.listdir(folder))
    except FileNotFoundError:
        problems.append("%s: no such folder" % folder)
        return None
    except OSError as e:
        problems.append("%s: %s" % (folder, e.strerror))
        return None
    before = len(problems)
    patches, whole = [], None
    for name in names:
        if name != WHOLE_LIST and not name.endswith(".bvlp"):
            continue
        path = os.path.join(folder, name)
        try:
            if name == WHOLE_LIST:
                whole = read_checked(path, check_list_file, list_type, cache, seen)
            else:
                (date, base), data = read_checked(path, check_patch_file, list_type, cache, seen)
                patches.append((date, base, name, data))
        except BadFile as e:
            problems.append("%s: %s" % (path, e))
        except OSError as e:
            problems.append("%s: %s" % (path, e.strerror or e))
    by_base, by_date = {}, {}
    for patch in patches:
        date, base, name = patch[0], patch[1], patch[2]
        if base in by_base:
            problems.append("%s: starts from %d like %s (two chains from one date)"
                            % (os.path.join(folder, name), base, by_base[base][2]))
        elif date in by_date:
            problems.append("%s: dated %d like %s" % (os.path.join(folder, name), date, by_date[date][2]))
        else:
            by_base[base] = patch
            by_date[date] = patch
    if len(problems) > before:
        return None
    answers = build_answers(type_name, by_base, whole)
    if whole and whole[0] < answers.newest and answers.ends.get(whole[0]) != answers.newest:
        # A client given the whole list would ask again with its date and
        # get the same list: it would never reach the newest patch.
        problems.append("%s: dated %d, before the newest patch (%d), and no patches lead from it there"
                        % (os.path.join(folder, WHOLE_LIST), whole[0], answers.newest))
        return None
    return answers


def build_answers(type_name, by_base, whole):
    newest = max([p[0] for p in by_base.values()] + ([whole[0]] if whole else []), default=0)
    if whole:
        date, data = whole
        whole_answer = Answer(200, [b"bvlp 1 -1\npatch %d %d\n" % (date, len(data)), data], "whole list")
    else:
        whole_answer = Answer(503, [b"no whole %s list published\n" % type_name.encode()],
                              "whole %s list needed but not published" % type_name)
    pieces = {base: b"patch %d %d\n" % (p[0], len(p[3])) for base, p in by_base.items()}
    chains, ends = {}, {}
    for start in by_base:
        files, at, total = [], start, 0
        while at in by_base:
            date, data = by_base[at][0], by_base[at][3]
            files.append(pieces[at])
            files.append(data)
            total += len(data)
            if len(data) > MAX_PATCH_BYTES or len(files) > 2 * MAX_PATCH_FILES or total > MAX_ANSWER_BYTES:
                files = None
                break
            at = date
        if files is None:
            chains[start] = whole_answer
        else:
            count = len(files) // 2
            ends[start] = at
            chains[start] = Answer(200, [b"bvlp 1 %d\n" % count] + files,
                                   "chain of %d from %d" % (count, start))
    return TypeAnswers(type_name, newest, chains, whole_answer, ends)


def read_root(root, cache=None):
    """{type name: TypeAnswers}, or RootError with one line per problem.
    cache (a dict, kept between reads) spares files that did not change."""
    problems = []
    if not os.path.isdir(root):
        raise RootError(["%s: not a folder" % root])
    cache = {} if cache is None else cache
    seen = {}
    answers = {}
    for type_name in LIST_TYPES:
        answers[type_name] = read_type_folder(root, type_name, problems, cache, seen)
    cache.clear()
    cache.update(seen)
    if problems:
        raise RootError(problems)
    return answers


class _Inotify:
    """Tells whether anything in the root or its type folders changed since
    the last call. Events are queued by the kernel during the call that
    makes the change, so a request that follows a change sees it."""

    # attrib, close_write, moved_from, moved_to, create, delete, delete_self,
    # move_self: a file written in place counts once it is closed.
    MASK = 0x4 | 0x8 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800
    NONBLOCK_CLOEXEC = 0o4000 | 0o2000000

    def __init__(self, root):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._add = libc.inotify_add_watch
        self._add.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
        self.fd = libc.inotify_init1(self.NONBLOCK_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.root = root
        try:
            self.watch()
        except OSError:
            self.close()
            raise

    def watch(self):
        """(Re)adds the watches; a type folder made anew gets a new one.
        The root's own folder is watched too, for the root's name alone: a
        root that is a symlink may be pointed at another folder."""
        parent, self._name = os.path.split(os.path.abspath(self.root))
        self._parent = self._add_watch(parent)
        for path in [self.root] + [os.path.join(self.root, t) for t in LIST_TYPES]:
            self._add_watch(path)

    def _add_watch(self, path):
        wd = self._add(self.fd, os.fsencode(path), self.MASK)
        # A folder that is missing is a broken root, reported when it is
        # read; no watch left in the kernel would leave changes unseen.
        if wd < 0 and ctypes.get_errno() in (errno.ENOSPC, errno.ENOMEM):
            raise OSError(ctypes.get_errno(), "inotify_add_watch %s" % path)
        return wd

    def changed(self):
        seen = False
        while True:
            try:
                events = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            if not events:
                return seen
            seen = seen or any(self._concerns_root(events))

    def _concerns_root(self, events):
        name = os.fsencode(self._name)
        pos = 0
        while pos + 16 <= len(events):
            wd, _, _, length = struct.unpack_from("iIII", events, pos)
            # wd -1: the queue overflowed, anything may have changed.
            yield wd != self._parent or wd < 0 or events[pos + 16:pos + 16 + length].rstrip(b"\0") == name
            pos += 16 + length

    def close(self):
        os.close(self.fd)


class _Signature:
    """The same question without inotify: names, sizes and times of every
    entry, compared on each request."""

    def __init__(self, root):
        self.root = root
        self.last = self.take()

    def watch(self):
        pass

    def take(self):
        entries = []
        for path in [self.root] + [os.path.join(self.root, t) for t in LIST_TYPES]:
            try:
                with os.scandir(path) as it:
                    for e in it:
                        s = e.stat(follow_symlinks=True) if e.name.endswith((".bvlp", ".bvlf")) else None
                        entries.append((path, e.name, s and (s.st_ino, s.st_size, s.st_mtime_ns)))
            except OSError:
                entries.append((path, None, None))
        return sorted(entries, key=repr)

    def changed(self):
        now = self.take()
        if now == self.last:
            return False
        self.last = now
        return True

    def close(self):
        pass


def _watcher(root):
    try:
        return _Inotify(root)
    except (OSError, AttributeError, TypeError):
        return _Signature(root)


class Updates:
    """The answers of a root, read again whenever the root changes."""

    def __init__(self, root, log=None, verbose=False):
        self.root = root
        self.log = log or sys.stderr
        self.verbose = verbose
        self._lock = threading.Lock()
        self._pid = os.getpid()
        self._watcher = _watcher(root)
        self._files = {}
        self._answers = read_root(root, self._files)

    def say(self, line):
        try:
            self.log.write("update-server: %s\n" % line)
            self.log.flush()
        except (OSError, ValueError):
            pass

    def current(self):
        with self._lock:
            if self._pid != os.getpid():
                # A worker forked from the process that read the root: its
                # own watch, and the root as it is now.
                self._watcher = _watcher(self.root)
                self._pid = os.getpid()
                self._reload()
            elif self._watcher.changed():
                self._reload()
            return self._answers

    def _reload(self):
        try:
            self._watcher.watch()
        except OSError:
            self._watcher.close()
            self._watcher = _Signature(self.root)
        try:
            self._answers = read_root(self.root, self._files)
        except RootError as e:
            self.say("%s changed and cannot be served; the last good answers stay:" % self.root)
            for line in e.problems:
                self.say(line)

    def respond(self, client, method, path, content_type, user_agent, length, read):
        """The Answer for one request; read(n) gives the request body."""
        problem = None
        if method != "POST":
            problem = "method %s (POST only)" % printable(method)
        elif path != UPDATE_PATH:
            problem = "path %s (not %s)" % (printable(path), UPDATE_PATH)
        elif content_type != CONTENT_TYPE:
            problem = "content type %s" % printable(content_type)
        elif user_agent != USER_AGENT:
            problem = "user agent %s" % printable(user_agent)
        elif not re.fullmatch(r"[0-9]{1,9}", length or ""):
            problem = "content length %s" % printable(length or "(none)")
        elif int(length) > MAX_REQUEST_BYTES:
            problem = "body of %s bytes (at most %d)" % (length, MAX_REQUEST_BYTES)
        else:
            body = read(int(length))
            match = REQUEST_RE.match(body)
            if not match:
                problem = "body %s" % printable(body)
        if problem:
            self.say("%s bad request: %s" % (client, problem))
            return Answer(400, [b"bad update request: %s\n" % problem.encode("ascii", "replace")], "bad request")
        type_name, date = match.group(1).decode(), int(match.group(2))
        answer = self.current()[type_name].answer(date)
        if answer.status != 200:
            self.say("%s %s date %d: %s" % (client, type_name, date, answer.summary))
        elif self.verbose:
            self.say("%s %s date %d: %s, %d bytes" % (client, type_name, date, answer.summary, answer.length))
        return answer

    def close(self):
        self._watcher.close()


STATUS_LINES = {200: "200 OK", 400: "400 Bad Request", 500: "500 Internal Server Error",
                503: "503 Service Unavailable"}
INTERNAL_ERROR = Answer(500, [b"internal error\n"], "internal error")


def create_app(root, verbose=False, log=None):
    """A WSGI application serving root; RootError when root cannot be
    served."""
    updates = Updates(root, log, verbose)

    def app(environ, start_response):
        client = environ.get("REMOTE_ADDR", "-")
        try:
            answer = updates.respond(
                client, environ.get("REQUEST_METHOD", ""),
                environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", "")
                + ("?" + environ["QUERY_STRING"] if environ.get("QUERY_STRING") else ""),
                environ.get("CONTENT_TYPE", ""), environ.get("HTTP_USER_AGENT", ""),
                environ.get("CONTENT_LENGTH", ""), environ["wsgi.input"].read)
        except Exception as e:  # one line, never a traceback
            updates.say("%s internal error: %s: %s" % (client, type(e).__name__, printable(str(e))))
            answer = INTERNAL_ERROR
        content_type = "application/octet-stream" if answer.status == 200 else "text/plain"
        start_response(STATUS_LINES[answer.status],
                       [("Content-Type", content_type), ("Content-Length", str(answer.length))])
        return answer.pieces

    app.updates = updates
    return app


def gunicorn_app(root, verbose=False):
    """create_app for gunicorn's command line: a root that cannot be served
    is reported line by line and the server does not start. Run with
    --preload, so that the master checks the root before any worker starts;
    in a worker, exit status 3 stops the master instead of a restart."""
    try:
        return create_app(root, verbose)
    except RootError as e:
        for line in e.problems:
            sys.stderr.write("update-server: %s\n" % line)
        sys.stderr.flush()
        os._exit(3)
