#!/usr/bin/env python3
"""Protocol fuzzer of kelmir-server: mutated client sessions over every command.

Usage (normally through scripts/fuzz-protocol, which builds the sanitizer
server first):

    fuzz/protocol/fuzz_protocol.py --server build-asan/bin/kelmir-server \
        [--seconds 60] [--seed N] [--jobs 1] [--findings DIR]
    fuzz/protocol/fuzz_protocol.py --server ... --replay FILE.session

A session starts a fresh server, loads a model (an example or a seed of
fuzz/protocol/seeds/, often mutated), and then sends a random run of the
fourteen commands: option lines with every key and edge values, queries of
every kind built from the model's own names, symbolic and concrete states
taken from the server's earlier replies as a client would (and mutated),
other models, unknown and overlong command lines, CR LF line ends and byte
noise. The client side of the framing stays well formed: a mutation never
ends a document, an option list or a state early, so every command must get
exactly one reply.

After each command the fuzzer sends `version` as a sentinel and reads up to
the sentinel's reply. The oracle:
  - the text before the sentinel is exactly one reply, well framed by the
    rules of docs/protocol.md for that command (status line, escaped blocks,
    data lines, nested status lines; an error reply may follow a partial
    reply at a line boundary);
  - the server stays alive and answers within the time bound (--timeout for
    plain commands, --query-timeout for queries). A timeout is told apart by
    what the process did meanwhile: "spinning" (busy, memory flat: a loop),
    "growing" (busy, memory growing: a search that may be honest), "idle"
    (waiting for input it should not need), and the top frames of its stack
    are taken with gdb when it is available;
  - resident memory stays under --memory-mb;
  - after `quit` (or the end of input) the exit status is 0;
  - nothing from AddressSanitizer, LeakSanitizer or UBSan on stderr. Any
    other text on stderr for client input is a soft finding.

Each distinct finding (by the sanitizer's top frames, or by the symptom and
command) is minimized by dropping steps and payload lines while it still
shows, and saved under the findings directory (default
$TMPDIR/kelmir-fuzz-findings, outside the repository) as NAME/session (feed
it to the server: `kelmir-server < session`) with NAME/info.txt. A summary is
printed at the end. --seed makes the generated sessions deterministic (the
server's own random sources are seeded from the clock, so statistical
answers still vary).
"""

import argparse
import json
import multiprocessing
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

COMMANDS = [
    "quit", "version", "setOptions", "getOptionsInfo", "getSystemInfo",
    "newXMLSystem2", "newXMLSystem3", "getInitialState", "getTransitions",
    "concreteGetInitial", "concreteGetSuccessor", "concreteModelCheck",
    "modelCheck", "modelCheckFromState",
]
QUERY_COMMANDS = ("modelCheck", "modelCheckFromState")
MAX_COMMAND_LINE = 99
MAX_OPTION_LINE = 98


class Framing(Exception):
    """The server's reply breaks the framing rules."""


# ---------------------------------------------------------------------------
# The client side of the framing: payloads that end where the server's
# readers say they end, whatever a mutation did to their content.

def effective_line(line, limit):
    """The line as the server's line reader keeps it."""
    kept = line[:limit]
    if line.endswith("\r") and len(line) <= limit:
        kept = kept[:-1]
    return kept


def safe_document(text):
    """A document body that the line "." cannot end early, ended by a newline."""
    lines = text.split("\n")
    out = []
    for line in lines:
        if line.replace("\r", "") == ".":
            line += " "
        out.append(line)
    text = "\n".join(out)
    if not text.replace("\r", "").endswith("\n") and text.replace("\r", "") != "":
        text += "\n"
    return text


def safe_section(text):
    """Text for a reader that stops at the first "." before a newline (CRs
    dropped): no such pair inside."""
    text = text.replace("\r", "")
    while ".\n" in text:
        text = text.replace(".\n", ". \n")
    if text.endswith("."):
        text += " "
    return text


def safe_option_line(line):
    line = line.replace("\n", " ")
    if effective_line(line, MAX_OPTION_LINE) == ".":
        line = "x" + line
    return line


def safe_unknown_command(line):
    line = line.replace("\n", " ")
    kept = effective_line(line, MAX_COMMAND_LINE)
    if kept == "" or kept in COMMANDS:
        line = "z" + line
    return line


# ---------------------------------------------------------------------------
# Reading replies.

def is_block_end(line):
    """A line that closes an escaped block: its run of trailing dots is odd."""
    n = len(line) - len(line.rstrip("."))
    return n % 2 == 1


INT_RE = re.compile(r"-?\d+$")
PROGRESS_RE = re.compile(rb"(?m)^progress\n[^\n]* \.\n")
BLOCK_LIMIT = 100000


class Reader:
    def __init__(self, lines, command):
        self.lines = lines
        self.i = 0
        self.command = command

    def done(self):
        return self.i >= len(self.lines)

    def peek(self, k=0):
        j = self.i + k
        return self.lines[j] if j < len(self.lines) else None

    def next(self, what):
        if self.i >= len(self.lines):
            raise Framing("reply ends before %s" % what)
        line = self.lines[self.i]
        self.i += 1
        return line

    def expect(self, text, what):
        line = self.next(what)
        if line != text:
            raise Framing("%s: expected %r, got %r" % (what, text, line[:60]))

    def block(self, what):
        start = self.i
        while True:
            line = self.next(what)
            if is_block_end(line):
                return
            if self.i - start > BLOCK_LIMIT:
                raise Framing("unterminated block (%s)" % what)

    def ints(self, what, count=None, trailing_blank=None):
        line = self.next(what)
        toks = line.split()
        if count is not None and len(toks) != count:
            raise Framing("%s: expected %d numbers, got %r" % (what, count, line[:60]))
        for t in toks:
            if not INT_RE.match(t):
                raise Framing("%s: not a number in %r" % (what, line[:60]))
        return toks

    def error_context(self, what):
        self.block(what + " path")
        self.ints(what + " position", 4)
        self.block(what + " message")
        self.block(what + " context")

    def symbolic_state(self, what):
        self.ints(what + " locations")
        self.expect(".", what + " locations end")
        while True:
            line = self.next(what + " zone")
            if line == ".":
                break
            toks = line.split()
            if len(toks) != 3 or not all(INT_RE.match(t) for t in toks):
                raise Framing("%s zone: bad constraint line %r" % (what, line[:60]))
            self.expect(".", what + " constraint end")
        self.ints(what + " values")
        self.expect(".", what + " values end")


def transition_line(line):
    return bool(re.match(r"^-?\d+ (-?\d+ |; )*$", line))


def parse_error_reply(r):
    r.expect("error", "status")
    r.block("error message")


def parse_reply(command, lines):
    """Checks that lines are exactly one reply to command."""
    r = Reader(lines, command)
    if r.peek() == "error":
        parse_error_reply(r)
    elif r.peek() == "ok":
        r.next("status")
        try:
            parse_ok_reply(command, r)
        except Framing:
            # Whatever part of a reply was written before a failure stays
            # written, and the error reply follows it at a line boundary.
            if not partial_then_error(lines):
                raise
            return
    elif r.peek() is None:
        raise Framing("no reply")
    else:
        raise Framing("status line is %r" % r.peek()[:60])
    if not r.done():
        raise Framing("text after the reply: %r" % "\n".join(lines[r.i:r.i + 3])[:80])


def partial_then_error(lines):
    for k in range(1, len(lines)):
        if lines[k] == "error":
            r = Reader(lines[k:], None)
            try:
                parse_error_reply(r)
            except Framing:
                continue
            if r.done():
                return True
    return False


def parse_ok_reply(command, r):
    if command in ("version", "getOptionsInfo"):
        r.block("text")
    elif command in ("setOptions", "concreteModelCheck"):
        r.expect(".", "empty block")
    elif command == "getSystemInfo":
        r.ints("memory figures", 3)
        r.expect(".", "end")
    elif command in ("newXMLSystem2", "newXMLSystem3"):
        parse_load(command, r)
    elif command == "getInitialState":
        parse_nested(r, lambda: r.symbolic_state("initial state"))
    elif command == "getTransitions":
        parse_transitions(r)
    elif command == "concreteGetInitial":
        parse_nested(r, lambda: parse_concrete_initial(r))
    elif command == "concreteGetSuccessor":
        parse_nested(r, lambda: parse_successor(r))
    elif command in QUERY_COMMANDS:
        parse_query_result(r)
    else:
        raise Framing("ok reply to %r" % command)


def parse_nested(r, read_ok):
    """A nested status line: "ok" and what read_ok reads, or "error", an
    error context, an empty line and a line "."."""
    status = r.next("nested status")
    if status == "ok":
        read_ok()
    elif status == "error":
        r.error_context("nested error")
        r.expect("", "nested error's empty line")
        r.expect(".", "nested error end")
    else:
        raise Framing("nested status is %r" % status[:60])


def parse_concrete_initial(r):
    line = r.next("concrete state")
    if not concrete_state_text(line):
        raise Framing("concrete state: %r" % line[:60])
    r.expect(".", "concrete state end")


def parse_load(command, r):
    while True:
        line = r.next("diagnostics")
        if line == ".":
            break
        if line not in ("error", "warning"):
            raise Framing("diagnostic heading %r" % line[:60])
        r.error_context(line)
    verdict = r.next("load result")
    if verdict == "0":
        return
    if verdict != "1":
        raise Framing("load result %r" % verdict[:60])
    variables = r.next("variables").split()
    r.expect(".", "variables end")
    clocks = [c for c in r.next("clocks").split() if c != "t(0)"]
    r.expect(".", "clocks end")
    processes = []
    while True:
        line = r.next("process")
        if line == ".":
            break
        processes.append((line, r.next("template name")))
        while True:
            line = r.next("parameter")
            if line == ".":
                break
            r.block("argument")
        if command == "newXMLSystem3":
            r.expect(".", "second process end")
    gantt = r.next("gantt charts").split(" ")
    if not gantt or not INT_RE.match(gantt[0]):
        raise Framing("gantt line: %r" % " ".join(gantt)[:60])
    r.expect(".", "gantt end")
    r.listing = (variables, clocks, processes)


def parse_transitions(r):
    while True:
        kind = r.next("record")
        if kind == "":
            r.expect(".", "records end")
            return
        if kind == "0":
            r.symbolic_state("source")
            if not transition_line(r.next("transition")):
                raise Framing("transition line")
            r.expect(".", "transition end")
            r.symbolic_state("target")
        elif kind == "2":
            r.symbolic_state("source")
            if not transition_line(r.next("transition")):
                raise Framing("transition line")
            r.expect(".", "transition end")
        elif kind == "1":
            r.symbolic_state("deadlock")
        elif kind == "3":
            r.error_context("evaluation error")
            r.expect("", "records end")
            r.expect(".", "records end")
            return
        else:
            raise Framing("record kind %r" % kind[:60])


NUM = r"-?(\d+(\.\d+)?|inf)"
CONCRETE_RE = re.compile(r"^\d+ (-?\d+ )*\d+ (" + NUM + " " + NUM + " )*" + NUM + " [01] ")


def concrete_state_text(line):
    return bool(CONCRETE_RE.match(line + " ")) or bool(CONCRETE_RE.match(line))


def parse_successor(r):
    line = r.next("concrete state")
    if not line.endswith(" ok") or not concrete_state_text(line[:-3]):
        raise Framing("concrete state line %r" % line[-60:])
    while True:
        sep = r.next("record separator")
        if sep not in ("", " "):
            raise Framing("record separator %r" % sep[:60])
        if r.peek() == ".":
            r.next("records end")
            break
        r.expect("ok", "record")
        r.next("record control")
        r.expect("ok", "record window")
        r.next("record window")
        r.expect(".", "record end")
    gantt = r.next("gantt").split()
    if not gantt or not INT_RE.match(gantt[0]):
        raise Framing("gantt line")
    r.expect(".", "gantt end")


def parse_query_result(r):
    letter = r.next("verdict")
    if letter not in ("T", "F", "M", "N", "E"):
        raise Framing("verdict %r" % letter[:60])
    if letter == "E" and r.peek() not in (None,) and not r.peek().startswith("M "):
        # The error context is there when its second line is a position.
        save = r.i
        try:
            r.error_context("query error")
        except Framing:
            r.i = save
    while True:
        line = r.next("result block")
        if line == ".":
            break
    head = r.next("trace part")
    if head == "0 -1 0 ":
        return
    if head == "0":
        r.ints("trace length", 2)
        r.symbolic_state("trace state")
        while True:
            if r.peek() == "" and r.peek(1) == ".":
                r.i += 2
                return
            if not transition_line(r.next("trace transition")):
                raise Framing("trace transition line")
            r.expect(".", "trace transition end")
            r.symbolic_state("trace state")
    if head == "1":
        r.ints("concrete trace length", 1)
        while True:
            line = r.next("concrete trace")
            if line == "3":
                r.expect("", "concrete trace end")
                r.expect(".", "concrete trace end")
                return
            if line.startswith("1 "):
                if not transition_line(line[2:]):
                    raise Framing("concrete trace transition: %r" % line[:60])
                r.expect(".", "concrete trace transition end")
            elif line.startswith("2 "):
                if not concrete_state_text(line[2:]):
                    raise Framing("concrete trace state: %r" % line[:60])
            elif not re.match(r"^0 \d+\.\d+$", line):
                raise Framing("concrete trace line: %r" % line[:60])
    raise Framing("trace part %r" % head[:60])


def check_reply(command, chunk):
    """None when chunk is one well-framed reply to command, else the fault."""
    chunk = PROGRESS_RE.sub(b"", chunk)
    text = chunk.decode("utf-8", "replace")
    if text and not text.endswith("\n"):
        return "reply does not end with a newline"
    lines = text.split("\n")[:-1] if text else []
    try:
        parse_reply(command, lines)
    except Framing as f:
        return str(f)
    return None


# ---------------------------------------------------------------------------
# Running the server.

def proc_figures(pid):
    """(cpu seconds, resident MB, running) of a live process, or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        rss = int(fields[21]) * os.sysconf("SC_PAGE_SIZE") / (1 << 20)
        return cpu, rss, fields[0] == "R"
    except (OSError, IndexError, ValueError):
        return None


def stack_of(pid):
    """The top frames of a stuck server, when gdb is there."""
    if shutil.which("gdb") is None:
        return []
    try:
        out = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "bt 40"],
                             capture_output=True, text=True, timeout=60).stdout
    except (subprocess.TimeoutExpired, OSError):
        return []
    frames = []
    for line in out.splitlines():
        m = re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?(.+) at (\S+):\d+$", line)
        if m and own_source(m.group(2)):
            frames.append(short_function(m.group(1)))
    return frames


def short_function(name):
    """A function's qualified name without its arguments and template
    arguments: "dbm::zone_t::close" for a frame of it."""
    name = name.strip()
    for op, mark in (("operator<<=", "@SHLEQ"), ("operator>>=", "@SHREQ"), ("operator<<", "@SHL"),
                     ("operator>>", "@SHR"), ("operator<=", "@LE"), ("operator>=", "@GE"),
                     ("operator<", "@LT"), ("operator>", "@GT"), ("operator()", "@CALL"),
                     ("operator->", "@ARROW")):
        name = name.replace(op, mark)
    # Drop balanced (...) and <...> groups, innermost first, keeping the
    # anonymous namespace's name.
    name = name.replace("(anonymous namespace)", "@ANON")
    previous = None
    while previous != name:
        previous = name
        name = re.sub(r"\([^()]*\)", "", name)
        name = re.sub(r"<[^<>]*>", "", name)
    name = re.sub(r"\s*(const|volatile|&|&&)\s*$", "", name).strip()
    name = name.split(" ")[-1]
    for op, mark in (("operator<<=", "@SHLEQ"), ("operator>>=", "@SHREQ"), ("operator<<", "@SHL"),
                     ("operator>>", "@SHR"), ("operator<=", "@LE"), ("operator>=", "@GE"),
                     ("operator<", "@LT"), ("operator>", "@GT"), ("operator()", "@CALL"),
                     ("operator->", "@ARROW"), ("(anonymous)", "@ANON")):
        name = name.replace(mark, op)
    return name


class StepResult:
    def __init__(self, kind, chunk=b"", detail=""):
        self.kind = kind  # ok, framing, exit, timeout, memory
        self.chunk = chunk
        self.detail = detail


class Server:
    def __init__(self, binary, options):
        self.binary = binary
        self.options = options
        self.errfile = tempfile.TemporaryFile()
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0:allocator_may_return_null=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        env.pop("KELMIR_OLD_SYNTAX", None)
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.errfile, env=env, start_new_session=True)
        self.out = b""
        self.banner = None
        self.err_seen = 0
        self.crlf = False

    def send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
            return True
        except (BrokenPipeError, OSError):
            return False

    def read_until(self, predicate, timeout, watch=True):
        """Reads output until predicate(self.out) gives an index; returns the
        StepResult kind and data."""
        fd = self.proc.stdout.fileno()
        start = time.time()
        samples = []
        last_sample = 0
        while True:
            end = predicate(self.out)
            if end is not None:
                return "ok", end
            now = time.time()
            if watch and now - last_sample >= 0.5:
                last_sample = now
                fig = proc_figures(self.proc.pid)
                if fig is not None:
                    samples.append((now, fig[0], fig[1], fig[2]))
                    if fig[1] > self.options.memory_mb:
                        return "memory", "resident %d MB" % fig[1]
            if now - start > timeout:
                return "timeout", classify_hang(samples)
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                data = os.read(fd, 1 << 16)
                if not data:
                    return "eof", None
                self.out += data

    def greet(self):
        kind, end = self.read_until(lambda b: 5 if b.startswith(b"ok\n.\n") else None,
                                    self.options.timeout)
        if kind != "ok":
            raise RuntimeError("the server did not greet: %s" % kind)
        self.out = self.out[5:]
        self.send(b"version\n")
        kind, end = self.read_until(lambda b: b.find(b"server...\n") + 10 if b.find(b"server...\n") >= 0 else None,
                                    self.options.timeout)
        if kind != "ok":
            raise RuntimeError("no banner")
        self.banner = self.out[:end]
        self.out = self.out[end:]

    def exchange(self, command, data, timeout):
        """Sends one command (its bytes) and the sentinel; returns StepResult."""
        sentinel = b"version\r\n" if self.crlf else b"version\n"
        wanted = 2 if command == "version" else 1
        banner = self.banner

        def find(buf):
            pos = 0
            for _ in range(wanted):
                k = find_banner(buf, banner, pos)
                if k < 0:
                    return None
                last = k
                pos = k + len(banner)
            return last

        if not self.send(data + sentinel):
            return self.after_exit(command)
        kind, end = self.read_until(find, timeout)
        if kind == "ok":
            chunk = self.out[:end]
            self.out = self.out[end + len(banner):]
            fault = check_reply(command, chunk)
            if fault is not None:
                return StepResult("framing", chunk, fault)
            return StepResult("ok", chunk)
        if kind == "eof":
            return self.after_exit(command)
        if kind == "memory":
            return StepResult("memory", self.out, end)
        return StepResult("timeout", self.out, end)

    def after_exit(self, command):
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        # Read what is left.
        try:
            rest = self.proc.stdout.read()
            self.out += rest or b""
        except (OSError, ValueError):
            pass
        return StepResult("exit", self.out, "exit status %s" % code)

    def finish(self, closing):
        """Sends the closing bytes (quit, or nothing: end of input) and waits."""
        if closing:
            self.send(closing)
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        # Drained even when the server has already ended: what it wrote before
        # ending may still sit in the pipe.
        kind, _ = self.read_until(lambda b: None, self.options.timeout * 3, watch=False)
        if kind != "eof":
            hang = stack_of(self.proc.pid)
            self.kill()
            return None, hang
        try:
            code = self.proc.wait(timeout=self.options.timeout * 3)
        except subprocess.TimeoutExpired:
            self.kill()
            return None, []
        return code, []

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def stderr_text(self):
        self.errfile.seek(0)
        return self.errfile.read().decode("utf-8", "replace")

    def new_stderr(self):
        text = self.stderr_text()
        new = text[self.err_seen:]
        self.err_seen = len(text)
        return new


def find_banner(buf, banner, pos):
    while True:
        k = buf.find(banner, pos)
        if k < 0 or k == 0 or buf[k - 1:k] == b"\n":
            return k
        pos = k + 1


def classify_hang(samples):
    recent = [s for s in samples if s[0] >= samples[-1][0] - 5] if samples else []
    if len(recent) < 2:
        return "idle"
    cpu = recent[-1][1] - recent[0][1]
    span = recent[-1][0] - recent[0][0]
    grow = recent[-1][2] - recent[0][2]
    # On a loaded machine a busy server gets a small share of a core: it is
    # idle only when it used next to nothing and is not runnable.
    if cpu < 0.02 * span and not any(s[3] for s in recent):
        return "idle"
    if grow > 20:
        return "growing"
    return "spinning"


# ---------------------------------------------------------------------------
# Findings: what a run of steps showed, as a signature and a description.

SAN_HEAD = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer): ([\w-]+)")
FRAME = re.compile(r"#\d+ 0x[0-9a-f]+ in (.+) (\S+?):(\d+)(?::\d+)?$", re.M)
UBSAN = re.compile(r"(/\S+?):(\d+):\d+: runtime error: (.*)")


def own_source(path):
    """A source file of this project (not the library, the compiler's
    headers or the sanitizer runtime)."""
    return ("src/" in path and "/usr/" not in path and "libsanitizer" not in path
            and "sysdeps" not in path)


def sanitizer_signature(text):
    """(signature, description) of the first sanitizer report, or None."""
    m = UBSAN.search(text)
    san = SAN_HEAD.search(text)
    if m and (san is None or m.start() < san.start()):
        where = "%s:%s" % (os.path.basename(m.group(1)), m.group(2))
        kind = re.sub(r"-?\d+", "N", m.group(3))[:60]
        return "ubsan %s %s" % (where, kind), "UBSan: %s at %s" % (m.group(3), where)
    if san is None:
        return None
    tool, kind = san.group(1), san.group(2)
    body = text[san.start():]
    if tool == "LeakSanitizer":
        leak = re.search(r"Direct leak of|Indirect leak of", body)
        body = body[leak.start():] if leak else body
    frames = []
    for f in FRAME.finditer(body[:20000]):
        fn, path = f.group(1), f.group(2)
        if not own_source(path):
            continue
        frames.append(short_function(fn))
        if len(frames) == 3:
            break
    sig = "%s %s %s" % (tool, kind, " < ".join(frames))
    return sig, "%s: %s in %s" % (tool, kind, " < ".join(frames) or "?")


def framing_key(detail):
    """The kind of a framing fault, without most of the text it quotes."""
    key = re.sub(r"'((?:[^'\\]|\\.){0,12})(?:[^'\\]|\\.)*'", r"'\1'", detail)
    return normalise(key, 90)


def normalise(text, limit=70):
    text = re.sub(r"\d+", "N", text)
    text = re.sub(r"\s+", " ", text).strip()
    return text[:limit]


def query_kind(payload):
    text = payload.decode("utf-8", "replace").strip()
    for pattern, name in [
            (r"^sat:", "sat"), (r"^sup", "sup"), (r"^inf", "inf"), (r"^simulate", "simulate"),
            (r"^Pr\s*\[.*\]\s*\(.*\)\s*(>=|<=)\s*Pr", "Pr-compare"),
            (r"^Pr\s*\[.*\]\s*\(.*\)\s*(>=|<=|\?)", "Pr-test"),
            (r"^Pr\s*\[", "Pr"), (r"^Pr\s*\(", "MITL"), (r"^E\s*\[\s*[<#]", "E-expect"),
            (r"^E\s*\[\]", "E[]"), (r"^A\s*\[\]", "A[]"), (r"^E\s*<>", "E<>"),
            (r"^A\s*<>", "A<>"), (r"-->", "leadsto")]:
        if re.search(pattern, text, re.S):
            return name
    return "other"


def last_error_message(chunk):
    text = chunk.decode("utf-8", "replace")
    k = text.rfind("error\n")
    if k < 0:
        return ""
    return text[k + 6:].split("\n", 1)[0]


class Step:
    """One command with its input bytes, as sent (line ends included)."""

    def __init__(self, command, data, query=b"", eof=False):
        self.command = command
        self.data = data
        self.query = query
        self.eof = eof  # the input ends inside this command

    def to_json(self):
        return {"command": self.command, "data": self.data.decode("latin-1"),
                "query": self.query.decode("latin-1"), "eof": self.eof}

    @staticmethod
    def from_json(d):
        return Step(d["command"], d["data"].encode("latin-1"), d["query"].encode("latin-1"),
                    d.get("eof", False))


def step_label(step):
    if step.command in QUERY_COMMANDS:
        return "%s %s" % (step.command, query_kind(step.query))
    return step.command


def step_finding(step, result, server):
    """(signature, description, soft) for a step that did not pass, or None."""
    if result.kind == "ok":
        return None
    label = step_label(step)
    if result.kind == "framing":
        return ("framing %s: %s" % (label, framing_key(result.detail)),
                "reply to %s is not one well-framed reply: %s" % (label, result.detail), False)
    if result.kind == "memory":
        return ("memory %s" % label, "%s: %s" % (label, result.detail), False)
    if result.kind == "timeout":
        frames = stack_of(server.proc.pid) if result.detail != "idle" else []
        where = " < ".join(frames[:3])
        return ("hang-%s %s %s" % (result.detail, label, where),
                "%s: no reply in time (%s%s)" % (label, result.detail,
                                                  ", in " + where if where else ""),
                result.detail == "growing")
    if result.kind == "exit":
        return None  # told from the exit status and stderr by the caller
    return ("other %s %s" % (label, result.kind), result.detail, False)


# ---------------------------------------------------------------------------
# Inputs: models, queries, options, states.

def load_seeds():
    models = []
    for folder in (os.path.join(REPO, "examples"), os.path.join(HERE, "seeds")):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if name.endswith(".xml"):
                with open(os.path.join(folder, name), encoding="latin-1") as f:
                    models.append((name, f.read()))
    return models


def unescape_xml(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            .replace("&apos;", "'").replace("&amp;", "&"))


class ModelInfo:
    """Names a query may use, from the model text and the load reply."""

    def __init__(self, xml):
        self.xml = xml
        self.formulas = [unescape_xml(f) for f in re.findall(r"<formula>(.*?)</formula>", xml, re.S)]
        self.locations = {}
        for tpl in re.findall(r"<template>(.*?)</template>", xml, re.S):
            m = re.search(r"<name[^>]*>(.*?)</name>", tpl, re.S)
            if m:
                self.locations[m.group(1).strip()] = re.findall(
                    r"<location[^>]*>\s*<name[^>]*>(.*?)</name>", tpl, re.S)
        self.charts = re.findall(r"<lsc>\s*<name>(.*?)</name>", xml, re.S)
        self.variables = []
        self.clocks = []
        self.processes = []  # (name, template)

    def read_listing(self, chunk, command):
        r = Reader(chunk.decode("latin-1").split("\n"), command)
        try:
            r.expect("ok", "status")
            parse_load(command, r)
        except Framing:
            return
        listing = getattr(r, "listing", None)
        if listing:
            self.variables, self.clocks, self.processes = listing


EDGE_INTS = ["0", "1", "-1", "2", "3", "7", "100", "255", "256", "1000", "65535", "65536",
             "2147483647", "-2147483648", "2147483648", "-2147483649", "4294967296",
             "99999999999999999999", "1073741823", "1073741824"]
EDGE_REALS = ["0.0", "0.5", "1e-99", "1e-300", "1e308", "1e309", "-0.0", "nan", "inf",
              "-inf", "4.9e-324", "0.999999999", "1.0000001", "3.14"]
OPERATORS = ["+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^", "&&", "||", "==", "!=",
             "<", "<=", ">", ">=", "imply", "and", "or", "not", "!", "?", ":", "=", "+=",
             "-=", "*=", "/=", "++", "--", "->", "<?", ">?", "**", ",", ";", ".", "'"]
SNIPPETS = [
    "fint(1.5)", "abs(-3)", "sqrt(2.0)", "exp(1000.0)", "ln(0.0)", "pow(2.0, 1e5)",
    "random(10.0)", "1/0", "5 % 0", "1 << 40", "-2147483648 / -1", "INT_MAX + 1",
    "forall (i : int[0,3]) i >= 0", "exists (i : int[0,3]) i == 2", "sum (i : int[0,3]) i",
    "(true ? 1 : 2)", "deadlock", "t(0)", "x'", "1.5", "doubles", "0x10", "'a'",
    "int[0,2147483647]", "int[-5,-10]", "clock c[1000]", "meta int m;", "void f() { while (true) {} }",
    "int a[100000000];", "spawn Job(1)", "exit()", "numOf(Job)", "Job", "forall (j : Job) true",
    "}", "{", "(", ")", "[", "]", "a.b.c.d", "\"str\"", "/* unterminated", "// comment",
    "\x00", "\xff", "\u00e9", "\t", "&lt;", "&amp;", "<![CDATA[x]]>", "&#0;", "&nosuch;",
]


def mutate_text(rng, text, kind="text"):
    """One to three structural or byte-level mutations of a text."""
    for _ in range(rng.choice([1, 1, 1, 2, 3])):
        text = rng.choice(TEXT_MUTATORS)(rng, text)
    return text


def m_numbers(rng, text):
    nums = list(re.finditer(r"\d+(\.\d+)?", text))
    if not nums:
        return m_splice(rng, text)
    m = rng.choice(nums)
    new = rng.choice(EDGE_INTS + EDGE_REALS if m.group(1) else EDGE_INTS)
    return text[:m.start()] + new + text[m.end():]


def m_operator(rng, text):
    ops = [m for m in re.finditer(r"&lt;=|&gt;=|&lt;|&gt;|&amp;&amp;|==|!=|<=|>=|&&|\|\||[-+*/%<>!=]",
                                  text)]
    if not ops:
        return m_splice(rng, text)
    m = rng.choice(ops)
    new = rng.choice(OPERATORS)
    if "&" in m.group(0) or "<" in text[:200]:
        new = new.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") \
            if rng.random() < 0.8 else new
    return text[:m.start()] + new + text[m.end():]


def m_splice(rng, text):
    pos = rng.randrange(len(text) + 1)
    piece = rng.choice(SNIPPETS)
    if rng.random() < 0.3:
        # A piece of the text itself, elsewhere.
        a = rng.randrange(len(text) + 1)
        piece = text[a:a + rng.randint(1, 40)]
    return text[:pos] + piece + text[pos:]


def m_lines(rng, text):
    lines = text.split("\n")
    if len(lines) < 2:
        return m_bytes(rng, text)
    i = rng.randrange(len(lines))
    j = rng.randrange(len(lines))
    op = rng.randrange(4)
    if op == 0:
        lines[i], lines[j] = lines[j], lines[i]
    elif op == 1:
        del lines[i]
    elif op == 2:
        lines.insert(j, lines[i])
    else:
        lines[i] = lines[i] * rng.choice([2, 10, 200])
    return "\n".join(lines)


def m_truncate(rng, text):
    return text[:rng.randrange(len(text) + 1)]


def m_long(rng, text):
    pos = rng.randrange(len(text) + 1)
    filler = rng.choice(["a", "9", " ", "(", "x+", "1,", ".", "\t"]) * rng.choice([100, 1000, 70000])
    return text[:pos] + filler + text[pos:]


def m_crlf(rng, text):
    if rng.random() < 0.5:
        return text.replace("\n", "\r\n")
    pos = rng.randrange(len(text) + 1)
    return text[:pos] + "\r" + text[pos:]


def m_bytes(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 4)):
        if not chars:
            chars.append(chr(rng.randrange(256)))
            continue
        i = rng.randrange(len(chars))
        op = rng.randrange(3)
        if op == 0:
            chars[i] = chr(rng.randrange(256))
        elif op == 1:
            del chars[i]
        else:
            chars.insert(i, chr(rng.choice([0, 9, 13, 32, 34, 38, 39, 46, 59, 60, 62, 92, 127, 200, 255])))
    return "".join(chars)


def m_identifier(rng, text):
    ids = list(re.finditer(r"[A-Za-z_][A-Za-z0-9_]*", text))
    if len(ids) < 2:
        return m_splice(rng, text)
    a, b = rng.choice(ids), rng.choice(ids)
    return text[:a.start()] + b.group(0) + text[a.end():]


TEXT_MUTATORS = [m_numbers, m_numbers, m_operator, m_operator, m_splice, m_splice, m_lines,
                 m_truncate, m_long, m_crlf, m_bytes, m_bytes, m_identifier, m_identifier]


def mutate_model(rng, xml):
    if rng.random() < 0.6:
        # Aim at the model's own text: a declaration or a label.
        parts = list(re.finditer(r"(<declaration>|<label [^>]*>|<system>|<parameter>)(.*?)(</)",
                                 xml, re.S))
        if parts:
            m = rng.choice(parts)
            inner = mutate_text(rng, m.group(2))
            return xml[:m.start(2)] + inner + xml[m.end(2):]
    return mutate_text(rng, xml)


def pick_name(rng, info):
    pool = []
    pool += info.variables
    pool += info.clocks
    for proc, tpl in info.processes:
        for loc in info.locations.get(tpl, []):
            pool.append("%s.%s" % (proc, loc))
    return rng.choice(pool) if pool else "true"


def pick_location(rng, info):
    pool = []
    for proc, tpl in info.processes:
        for loc in info.locations.get(tpl, []):
            pool.append("%s.%s" % (proc, loc))
    return rng.choice(pool) if pool else "true"


def atom(rng, info):
    r = rng.random()
    if r < 0.35:
        return pick_location(rng, info)
    if r < 0.55 and info.variables:
        return "%s %s %s" % (rng.choice(info.variables), rng.choice(["==", "<", ">=", "!="]),
                             rng.choice(["0", "1", "2", "5", "-1"]))
    if r < 0.7 and info.clocks:
        return "%s %s %s" % (rng.choice(info.clocks), rng.choice(["<", "<=", ">", ">="]),
                             rng.choice(["0", "1", "3", "10", "100"]))
    if r < 0.75:
        return "deadlock"
    if r < 0.8:
        return rng.choice(["true", "false"])
    if r < 0.9 and info.processes:
        proc = rng.choice(info.processes)[0]
        return "%s.%s" % (proc, rng.choice(info.locations.get(rng.choice(info.processes)[1], ["x"]) or ["x"]))
    return pick_name(rng, info)


def predicate(rng, info, depth=0):
    if depth < 2 and rng.random() < 0.35:
        op = rng.choice(["&&", "||", "imply"])
        return "(%s %s %s)" % (predicate(rng, info, depth + 1), op, predicate(rng, info, depth + 1))
    if depth < 2 and rng.random() < 0.1:
        return "not " + predicate(rng, info, depth + 1)
    return atom(rng, info)


def value_expr(rng, info, depth=0):
    """An expression over the model's values, of every kind the query
    grammar takes: arithmetic, built-in functions, conditionals,
    quantifiers and sums, clocks among integers."""
    pool = info.variables + info.clocks
    if not pool:
        pool = ["1"]
    e = rng.choice(pool)
    if depth < 2 and rng.random() < 0.45:
        sub = lambda: value_expr(rng, info, depth + 1)
        e = rng.choice([
            lambda: "%s %s %s" % (sub(), rng.choice(["+", "-", "*", "/", "%", "<<", "&", "|", "^"]), sub()),
            lambda: "-" + sub(),
            lambda: "%s(%s)" % (rng.choice(["abs", "fabs", "fint", "sqrt", "ln", "exp", "floor",
                                             "ceil", "round", "sin", "fmod", "pow", "fmax", "random"]),
                                sub() if rng.random() < 0.7 else sub() + ", " + sub()),
            lambda: "(%s ? %s : %s)" % (predicate(rng, info, 1), sub(), sub()),
            lambda: "(%s != %s ? %s : %s)" % (sub(), sub(), rng.choice(["8", "1.5"]), sub()),
            lambda: "sum (i : int[0,2]) %s" % sub(),
            lambda: "(forall (i : int[0,2]) %s > i)" % sub(),
            lambda: "(exists (i : int[0,%s]) %s == i)" % (rng.choice(["1", "3", "2147483647"]), sub()),
            lambda: "%s %s" % (sub(), rng.choice(["== 1", "> 0.5", "<= -1"])),
            lambda: rng.choice(["1.5", "-2147483648", "2147483647", "1e308", "0.0", "true"]),
        ])()
    return e


def bound(rng):
    return rng.choice(["10", "20", "50", "100", "100", "1", "0", "#<=10", "#<=50"])


def make_query(rng, info):
    p = lambda: predicate(rng, info)
    b = bound(rng)
    if b.startswith("#"):
        bnd = b
    else:
        bnd = "<=" + b
    runs = rng.choice(["", "", "; 10", "; 100", "; 1", "; 0"])
    kinds = [
        lambda: "E<> " + p(), lambda: "A[] " + p(), lambda: "E[] " + p(), lambda: "A<> " + p(),
        lambda: "%s --> %s" % (p(), p()), lambda: "A[] not deadlock", lambda: "E<> deadlock",
        lambda: "sup: " + ", ".join(value_expr(rng, info) for _ in range(rng.randint(1, 2))),
        lambda: "inf: " + value_expr(rng, info),
        lambda: "sup{%s}: %s" % (p(), value_expr(rng, info)),
        lambda: "inf{%s}: %s" % (p(), value_expr(rng, info)),
        lambda: "Pr[%s](<> %s)" % (bnd, p()), lambda: "Pr[%s]([] %s)" % (bnd, p()),
        lambda: "Pr[%s%s](<> %s) >= %s" % (bnd, runs, p(), rng.choice(["0.5", "0.1", "0.99", "0", "1"])),
        lambda: "Pr[%s](<> %s) <= %s" % (bnd, p(), rng.choice(["0.5", "0.01"])),
        lambda: "Pr[%s](<> %s) ?" % (bnd, p()),
        lambda: "Pr[%s](<> %s) >= Pr[%s](<> %s)" % (bnd, p(), bnd, p()),
        lambda: "E[%s%s](max: %s)" % (bnd, rng.choice(["; 10", "; 50", ""]), value_expr(rng, info)),
        lambda: "E[%s%s](min: %s)" % (bnd, rng.choice(["; 10", "; 50", ""]), value_expr(rng, info)),
        lambda: "simulate [%s; %s] { %s }" % (bnd, rng.choice(["1", "2", "0", "5"]),
                                             ", ".join(value_expr(rng, info) for _ in range(rng.randint(1, 3)))),
        lambda: "simulate [%s; 5] { %s } : %s" % (bnd, value_expr(rng, info), p()),
        lambda: "simulate [%s; 5] { %s } : 2 : %s" % (bnd, value_expr(rng, info), p()),
        lambda: "Pr (<>[0,%s] %s)" % (rng.choice(["1", "10", "100"]), p()),
        lambda: "Pr ([][0,%s] %s)" % (rng.choice(["1", "10"]), p()),
        lambda: "Pr (%s U[0,%s] %s)" % (p(), rng.choice(["5", "50"]), p()),
        lambda: "Pr ((X %s) && %s)" % (p(), p()),
        lambda: "sat: " + (rng.choice(info.charts) if info.charts and rng.random() < 0.8
                           else rng.choice(["nosuch", "Logged", "x", "3"])),
        lambda: "A[] forall (i : int[0,2]) %s" % p(),
        lambda: "E<> exists (i : int[0,2]) %s" % p(),
    ]
    if info.formulas and rng.random() < 0.3:
        q = rng.choice(info.formulas)
    else:
        q = rng.choice(kinds)()
    if rng.random() < 0.3:
        q = mutate_text(rng, q)
    if rng.random() < 0.03:
        q = q + "\n" + rng.choice(kinds)()  # two queries
    if rng.random() < 0.02:
        q = ""
    return q


OPTION_VALUES = {
    "order": ["0", "1", "2", "3", "-1"],
    "reduction": ["0", "1", "2", "3", "4", "-1"],
    "representation": ["0", "1", "2", "3", "4"],
    "reuse": ["0", "1", "T", "F", "True", "x"],
    "trace": ["0", "1", "2", "3", "4"],
    "extrapolation": ["0", "1", "2", "3", "4", "5"],
    "zoneFormat": ["0", "1", "2"],
    "hashsize": ["5", "25", "27", "32", "4", "33"],
    "smcparametric": ["0", "1"],
    "modest": ["0", "1"],
}
STAT_EDGE = ["0", "1", "0.5", "0.01", "0.05", "1e-99", "1e-9", "0.9", "1.1", "-1", "2", "1e308",
             "nan", "inf", "256", "20000", "20001", "255", "2000", "2001", "4096", "100", "x", ""]
STAT_DEFAULT = ["0.01", "0.01", "0.05", "0.05", "0.05", "0.9", "1.1", "0", "0", "4096", "0.01"]


def option_line(rng):
    if rng.random() < 0.25:
        values = list(STAT_DEFAULT[:rng.randint(0, 11)])
        if rng.random() < 0.3:
            values = list(STAT_DEFAULT[:rng.randint(5, 11)])
            values[rng.choice([0, 1, 2, 3, 4])] = rng.choice(["1e-99", "1e-9", "1e-5", "0.999"])
        for _ in range(rng.randint(1, 3)):
            if values:
                values[rng.randrange(len(values))] = rng.choice(STAT_EDGE)
        return "statistical " + " ".join(values)
    name = rng.choice(list(OPTION_VALUES))
    if rng.random() < 0.75:
        value = rng.choice(OPTION_VALUES[name])
    else:
        value = rng.choice(EDGE_INTS + ["", " ", "30MB", "+1", "1x", "-0", " 2", "\t1"])
    line = "%s %s" % (name, value)
    if rng.random() < 0.05:
        line = rng.choice(["nosuch 1", name, name + " ", "  " + line, line + " trailing"])
    if rng.random() < 0.05:
        line = mutate_text(rng, line)
    return line


def options_payload(rng):
    lines = [safe_option_line(option_line(rng)) for _ in range(rng.randint(1, 4))]
    return "".join(l + "\n" for l in lines) + ".\n"


def bounded_options(rng):
    """Options that keep searches short enough for the time bound."""
    return options_payload(rng)


# States as the server writes them, and as the client sends them back.

def parse_symbolic_states(chunk):
    """Every symbolic state text in a reply, as (locations, [entries], values)."""
    lines = chunk.decode("utf-8", "replace").split("\n")
    states = []
    i = 0
    while i < len(lines):
        try:
            if (re.match(r"^(-?\d+ )+$", lines[i]) and lines[i + 1] == "."):
                j = i + 2
                entries = []
                while lines[j] != ".":
                    if not re.match(r"^\d+ \d+ -?\d+$", lines[j]) or lines[j + 1] != ".":
                        raise IndexError
                    entries.append(lines[j])
                    j += 2
                if re.match(r"^(-?\d+ )*$", lines[j + 1]) and lines[j + 2] == ".":
                    states.append((lines[i], entries, lines[j + 1]))
                    i = j + 3
                    continue
        except IndexError:
            pass
        i += 1
    return states


def symbolic_payload(state):
    locations, entries, values = state
    text = safe_section(locations + "\n") + ".\n"
    for e in entries:
        if isinstance(e, tuple):
            line, rest = e
        else:
            line, rest = e, ""
        line = line.replace("\n", " ")
        if effective_line(line, MAX_OPTION_LINE) == ".":
            line = "0" + line
        text += line + "\n" + safe_section(rest) + ".\n"
    text += ".\n" + safe_section(values + "\n") + ".\n"
    return text


def mutate_symbolic(rng, state):
    locations, entries, values = state
    entries = list(entries)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(8)
        if op == 0:
            locations = m_numbers(rng, locations)
        elif op == 1:
            values = m_numbers(rng, values) if values.strip() else "0 "
        elif op == 2 and entries:
            k = rng.randrange(len(entries))
            entries[k] = m_numbers(rng, entries[k] if isinstance(entries[k], str) else entries[k][0])
        elif op == 3:
            entries.append("%d %d %s" % (rng.randint(0, 4), rng.randint(0, 4),
                                         rng.choice(EDGE_INTS + ["1", "-2", "2147483646"])))
        elif op == 4 and entries:
            del entries[rng.randrange(len(entries))]
        elif op == 5 and entries:
            k = rng.randrange(len(entries))
            e = entries[k] if isinstance(entries[k], str) else entries[k][0]
            toks = e.split() or ["0"]
            entries[k] = (toks[0], " ".join(toks[1:]) + "\n")  # the split form
        elif op == 6:
            target = rng.choice([0, 1, 2])
            if target == 0:
                locations = m_bytes(rng, locations)
            elif target == 1:
                values = m_bytes(rng, values)
            elif entries:
                k = rng.randrange(len(entries))
                entries[k] = m_bytes(rng, entries[k] if isinstance(entries[k], str) else entries[k][0])
        else:
            toks = values.split()
            if rng.random() < 0.5 and toks:
                toks.pop()
            else:
                toks.append(rng.choice(EDGE_INTS))
            values = " ".join(toks) + " "
    return locations, entries, values


def parse_concrete(line):
    """The concrete state a reply wrote: (locations, values) or None."""
    toks = line.split()
    try:
        n = int(toks[0])
        locs = toks[1:1 + n]
        count = int(toks[1 + n])
        pairs = toks[2 + n:2 + n + 2 * count]
        if len(pairs) != 2 * count:
            return None
        latest = toks[2 + n + 2 * count]
        latest = float("inf") if latest == "inf" else float(latest)
        return locs, pairs[0::2], latest
    except (ValueError, IndexError):
        return None


def concrete_records(chunk):
    """The transitions a concreteGetSuccessor reply offers, as request text."""
    lines = chunk.decode("utf-8", "replace").split("\n")
    out = []
    for k, line in enumerate(lines):
        if line == "ok" and k + 2 < len(lines) and lines[k + 2] == "." and k >= 2 and lines[k - 2] == "ok":
            toks = lines[k + 1].split()
            # window (4 tokens, or "inf 1"), "0", edge count, then records
            try:
                i = 0
                for _ in range(2):
                    i += 2
                i += 1  # the "0"
                i += 1  # the edge count
                rest = " ".join(toks[i:])
                groups = [g.split() for g in rest.split(";") if g.strip()]
                recs = []
                for g in groups:
                    recs.append("%s %s %d %s" % (g[0], g[1], len(g) - 2, " ".join(g[2:])))
                out.append("%d %s" % (len(recs), " ".join(recs)))
            except IndexError:
                continue
    return out


def concrete_payload(rng, context, mutate):
    state = context.get("concrete")
    if state is None:
        locs, values, latest = ["0"], ["0", "0"], 0.0
    else:
        locs, values, latest = state
    transitions = context.get("concrete_transitions") or ["0"]
    delay = rng.choice(["0", "0", "1.5", "0.25", "1e300", "-1", "nan", "x"]) if mutate else "0"
    trans = rng.choice(transitions)
    values = list(values)
    locs = list(locs)
    if not mutate and rng.random() < 0.5:
        # Let time pass as a user would, within what the invariants allow:
        # the clocks are the values written with a point.
        d = round(rng.uniform(0, min(latest, 30.0)), rng.choice([0, 1, 3]))
        delay = repr(d)
        values = ["%.6f" % (float(v) + d) if "." in v else v for v in values]
    if mutate:
        for _ in range(rng.randint(1, 3)):
            op = rng.randrange(7)
            if op == 0 and values:
                values[rng.randrange(len(values))] = rng.choice(EDGE_INTS + EDGE_REALS)
            elif op == 1 and locs:
                locs[rng.randrange(len(locs))] = rng.choice(["0", "1", "2", "3", "4", "-1", "99"])
            elif op == 2:
                trans = "1 %d %d 0" % (rng.randint(0, 3), rng.randint(0, 8))
            elif op == 3:
                trans = "%d " % rng.randint(1, 3) + " ".join(
                    "%d %d 0" % (rng.randint(0, 3), rng.randint(0, 8)) for _ in range(rng.randint(1, 3)))
            elif op == 4:
                trans = m_numbers(rng, trans)
            elif op == 5 and values:
                values.pop() if rng.random() < 0.5 else values.append("0")
            else:
                trans = m_bytes(rng, trans)
    text = "%s\n%d %s %d %s\n%s\n" % (delay, len(locs), " ".join(locs), len(values),
                                      " ".join(values), trans)
    return safe_section(text) + ".\n"


# ---------------------------------------------------------------------------
# Sessions.

class Session:
    """A live session against one server; records the steps it sent."""

    def __init__(self, binary, options, crlf=False):
        self.server = Server(binary, options)
        self.server.crlf = crlf
        self.options = options
        self.crlf = crlf
        self.steps = []
        self.findings = []  # (signature, description, soft, step index)
        self.alive = True
        self.closing = b"quit\n"

    def start(self):
        self.server.greet()

    def wire(self, text):
        data = text.encode("latin-1", "replace") if isinstance(text, str) else text
        if self.crlf:
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        return data

    def run(self, command, payload="", query=""):
        """Sends one step; returns its StepResult (or None once the server is gone)."""
        if not self.alive:
            return None
        line = command + "\n"
        step = Step(command, self.wire(line + payload),
                    query.encode("latin-1", "replace") if isinstance(query, str) else query)
        return self.run_step(step)

    def run_step(self, step):
        if not self.alive:
            return None
        self.steps.append(step)
        timeout = self.options.query_timeout if step.command in QUERY_COMMANDS else self.options.timeout
        result = self.server.exchange(step.command, step.data, timeout)
        index = len(self.steps) - 1
        found = step_finding(step, result, self.server)
        if found is not None:
            self.findings.append(found + (index,))
        err = self.server.new_stderr()
        if result.kind in ("exit",):
            self.alive = False
            self.exit_finding(step, result, index)
            return result
        if result.kind in ("timeout", "memory"):
            self.alive = False
            self.server.kill()
            return result
        if err.strip():
            self.stderr_finding(step, err, index)
        return result

    def exit_finding(self, step, result, index):
        err = self.server.stderr_text()
        san = sanitizer_signature(err)
        label = step_label(step)
        code = self.server.proc.returncode
        # A server that ends on an internal error leaves what it held to the
        # leak checker; the exit is the finding then, not the leak.
        if san is not None and not (code is not None and code > 0 and
                                    san[0].startswith("LeakSanitizer")):
            self.findings.append((san[0], "%s (after %s)" % (san[1], label), False, index))
            return
        if code is not None and code < 0:
            tail = [l for l in err.splitlines() if l.strip()][-1:] or [""]
            self.findings.append(("signal %d %s %s" % (-code, label, normalise(tail[0], 50)),
                                  "%s: killed by signal %d: %s" % (label, -code, tail[0][:200]),
                                  False, index))
        else:
            message = last_error_message(result.chunk)
            self.findings.append(("exit %s %s %s" % (code, label, normalise(message, 40)),
                                  "%s: the server ended with status %s after %r" % (
                                      label, code, message[:200]), False, index))

    def stderr_finding(self, step, err, index):
        san = sanitizer_signature(err)
        label = step_label(step)
        if san is not None:
            self.findings.append((san[0], "%s (after %s)" % (san[1], label), False, index))
            return
        first = err.strip().splitlines()[0]
        # One finding per command and kind of message: libxml2 alone has
        # dozens of texts for one cause.
        family = re.sub(r"System[23]$", "System", step.command)
        words = " ".join(normalise(first).split(" ")[:2])
        self.findings.append(("stderr %s %s" % (family, words),
                              "%s wrote to standard error: %s" % (label, first[:200]), True, index))

    def close(self, closing=b"quit\n"):
        """Ends the session: quit (or end of input) and the exit checks."""
        if not self.alive:
            self.server.kill()
            return
        self.alive = False
        self.closing = self.wire(closing) if closing else b""
        left = len(self.server.out)
        code, hang = self.server.finish(self.closing)
        err = self.server.new_stderr()
        full_err = self.server.stderr_text()
        index = len(self.steps)
        san = sanitizer_signature(full_err)
        if san is not None:
            self.findings.append((san[0], san[1] + " (at exit)", False, index))
        elif code is None:
            self.findings.append(("hang-exit %s" % " < ".join(hang[:3]),
                                  "the server did not end after %s" % (
                                      "quit" if closing else "end of input"), False, index))
        elif code != 0:
            self.findings.append(("exit %s at-end" % code,
                                  "exit status %s after %s" % (code, "quit" if closing else "end of input"),
                                  False, index))
        elif len(self.server.out) > left:
            extra = self.server.out[left:].decode("latin-1")
            self.findings.append(("framing output after %s" % ("quit" if closing else "end of input"),
                                  "output after the last reply: %r" % extra[:100], False, index))
        elif err.strip():
            self.stderr_finding(Step("quit", b""), err, index)
        self.server.kill()


def load_payload(text):
    return safe_document(text) + ".\n"


def query_payload(text):
    return safe_document(text) + ".\n"


def generate_session(rng, options, seeds):
    """Runs one random session; returns the Session (findings inside)."""
    crlf = rng.random() < 0.08
    s = Session(options.server, options, crlf)
    try:
        s.start()
        drive_session(rng, s, options, seeds)
    except BaseException:
        s.server.kill()
        raise
    return s


def drive_session(rng, s, options, seeds):
    context = {}
    name, xml = rng.choice(seeds)
    info = ModelInfo(xml)
    if rng.random() < 0.25:
        s.run("setOptions", options_payload(rng))

    def load(text, mutated):
        command = rng.choice(["newXMLSystem3", "newXMLSystem3", "newXMLSystem2"])
        result = s.run(command, load_payload(text))
        if result is not None and result.kind == "ok" and b"\n1\n" in result.chunk:
            new = ModelInfo(text)
            new.read_listing(result.chunk, command)
            return new
        return None

    mutated = rng.random() < 0.35
    text = mutate_model(rng, xml) if mutated else xml
    loaded = load(text, mutated)
    if loaded is not None:
        info = loaded
    elif mutated:
        loaded = load(xml, False)
        if loaded is not None:
            info = loaded

    steps = rng.randint(4, options.max_steps)
    for _ in range(steps):
        if not s.alive:
            break
        mutate = rng.random() < 0.3
        choice = rng.random()
        if choice < 0.28:
            q = make_query(rng, info)
            r = s.run("modelCheck", query_payload(q), q)
            if r is not None and r.kind == "ok":
                # The states of a trace are states a client may send back.
                found = parse_symbolic_states(r.chunk)
                if found:
                    context["symbolic"] = found
        elif choice < 0.36:
            states = context.get("symbolic") or [("0 ", [], "")]
            st = rng.choice(states)
            if mutate:
                st = mutate_symbolic(rng, st)
            q = make_query(rng, info)
            s.run("modelCheckFromState", symbolic_payload(st) + query_payload(q), q)
        elif choice < 0.44:
            r = s.run("getInitialState")
            if r is not None and r.kind == "ok":
                context["symbolic"] = parse_symbolic_states(r.chunk) or context.get("symbolic")
        elif choice < 0.55:
            states = context.get("symbolic") or [("0 ", [], "")]
            st = rng.choice(states)
            if mutate:
                st = mutate_symbolic(rng, st)
            r = s.run("getTransitions", symbolic_payload(st))
            if r is not None and r.kind == "ok":
                found = parse_symbolic_states(r.chunk)
                if found:
                    context["symbolic"] = found
        elif choice < 0.61:
            r = s.run("concreteGetInitial")
            if r is not None and r.kind == "ok":
                lines = r.chunk.decode("latin-1").split("\n")
                if len(lines) > 2 and lines[1] == "ok":
                    context["concrete"] = parse_concrete(lines[2]) or context.get("concrete")
        elif choice < 0.72:
            r = s.run("concreteGetSuccessor", concrete_payload(rng, context, mutate))
            if r is not None and r.kind == "ok":
                lines = r.chunk.decode("latin-1").split("\n")
                if len(lines) > 2 and lines[1] == "ok" and lines[2].endswith(" ok"):
                    st = parse_concrete(lines[2][:-3])
                    if st is not None:
                        context["concrete"] = st
                        context["concrete_transitions"] = concrete_records(r.chunk) or ["0"]
        elif choice < 0.80:
            s.run("setOptions", options_payload(rng))
        elif choice < 0.84:
            name2, xml2 = rng.choice(seeds)
            text = mutate_model(rng, xml2) if rng.random() < 0.7 else xml2
            loaded = load(text, True)
            if loaded is not None:
                info = loaded
                context = {}
        elif choice < 0.88:
            s.run(rng.choice(["version", "getOptionsInfo", "getSystemInfo", "concreteModelCheck"]))
        elif choice < 0.92:
            line = rng.choice(COMMANDS[1:]) + rng.choice([" ", "\t", "x", " " * 120, "\x00"])
            if rng.random() < 0.5:
                line = rng.choice(["hello", ".", "Quit", "QUIT", "version" * 20, "\xff\xfe",
                                   "modelCheck" + "x" * 95, "a" * 5000])
            s.run_step(Step("unknown", s.wire(safe_unknown_command(line) + "\n")))
        else:
            # A query of the model's own list, unmutated, from a state.
            q = rng.choice(info.formulas) if info.formulas else make_query(rng, info)
            s.run("modelCheck", query_payload(q), q)

    if s.alive:
        ending = rng.random()
        if ending < 0.1:
            truncated_ending(rng, s, info)
        elif ending < 0.2:
            s.close(b"")
        else:
            s.close()
    else:
        s.server.kill()


def truncated_ending(rng, s, info):
    """Input that ends inside a command: one error reply, then status 0."""
    command = rng.choice(["setOptions", "newXMLSystem3", "modelCheck", "getTransitions",
                          "concreteGetSuccessor", "modelCheckFromState"])
    if command == "setOptions":
        payload = options_payload(rng)
    elif command == "newXMLSystem3":
        payload = load_payload(info.xml)
    elif command == "modelCheck":
        payload = query_payload("E<> true")
    elif command == "getTransitions":
        payload = symbolic_payload(("0 ", ["0 1 0"], "0 "))
    elif command == "modelCheckFromState":
        payload = symbolic_payload(("0 ", [], "")) + query_payload("E<> true")
    else:
        payload = "0\n1 0 2 0 0\n0\n.\n"
    cut = rng.randrange(0, len(payload) - 1)
    data = s.wire(command + "\n" + payload[:cut])
    step = Step(command, data, eof=True)
    s.steps.append(step)
    s.closing = b""
    ending_with_eof(s, step)


def ending_with_eof(s, step):
    command = step.command
    start = len(s.server.out)
    s.server.send(step.data)
    code, hang = s.server.finish(b"")
    index = len(s.steps) - 1
    s.alive = False
    err = s.server.stderr_text()
    san = sanitizer_signature(err)
    chunk = s.server.out[start:]
    if san is not None:
        s.findings.append((san[0], san[1] + " (input ended inside %s)" % command, False, index))
    elif code is None:
        s.findings.append(("hang-eof %s" % command, "input ended inside %s: the server did not end" % command,
                           False, index))
    elif code != 0:
        s.findings.append(("exit %s eof-in %s" % (code, command),
                           "input ended inside %s: exit status %s" % (command, code), False, index))
    else:
        fault = check_reply(command, chunk)
        if fault is None and not chunk.startswith(b"error\n"):
            fault = "no error reply"
        if fault is not None:
            s.findings.append(("framing eof-in %s: %s" % (command, normalise(fault)),
                               "input ended inside %s: %s" % (command, fault), False, index))
    s.server.kill()


# ---------------------------------------------------------------------------
# Replaying and minimizing.

def replay(options, steps, closing=b"quit\n", crlf=False):
    """The signatures a fixed list of steps shows."""
    s = Session(options.server, options, crlf)
    try:
        s.start()
    except RuntimeError:
        s.server.kill()
        return set()
    for step in steps:
        if not s.alive:
            break
        if step.eof:
            s.steps.append(step)
            s.closing = b""
            ending_with_eof(s, step)
            break
        s.run_step(Step(step.command, step.data, step.query))
    if s.alive:
        s.close(closing or b"")
    else:
        s.server.kill()
    return {f[0] for f in s.findings}


def payload_lines_variants(step):
    """Smaller versions of a step's input, line by line, framing kept."""
    data = step.data
    head, sep, body = data.partition(b"\n")
    if not sep:
        return
    lines = body.split(b"\n")
    n = len(lines)
    chunk = max(1, n // 2)
    while chunk >= 1:
        for start in range(0, n, chunk):
            rest = lines[:start] + lines[start + chunk:]
            candidate = b"\n".join(rest)
            yield Step(step.command, head + b"\n" + candidate, step.query)
        chunk //= 2


def framing_intact(step):
    """Whether a cut-down step still ends where the server's reader ends it."""
    text = step.data.decode("latin-1")
    head, _, body = text.partition("\n")
    c = step.command
    if c in ("newXMLSystem2", "newXMLSystem3", "modelCheck"):
        lines = body.replace("\r", "").split("\n")
        return lines[-1] == "" and len(lines) >= 2 and lines[-2] == "." and \
            "." not in lines[:-2]
    if c == "setOptions":
        lines = body.split("\n")
        eff = [effective_line(l, MAX_OPTION_LINE) for l in lines[:-1]]
        return eff and eff[-1] == "." and eff.count(".") == 1 and lines[-1] == ""
    if c == "concreteGetSuccessor":
        clean = body.replace("\r", "")
        return clean.endswith(".\n") and clean.find(".\n") == len(clean) - 2
    return False  # states: kept whole


def same_finding(a, b):
    """Hangs are matched by their kind and command: the frames of a stuck
    server differ from moment to moment."""
    if a.startswith("hang-") and b.startswith("hang-"):
        return a.split(" ")[:3] == b.split(" ")[:3]
    return a == b


def minimize(options, steps, signature, closing, crlf, budget):
    """Fewer steps and shorter inputs that still show signature."""
    deadline = time.time() + budget
    tries = [0]

    def shows(candidate):
        if time.time() > deadline:
            return False
        tries[0] += 1
        return any(same_finding(signature, f) for f in replay(options, candidate, closing, crlf))

    steps = list(steps)
    # Drop steps, largest chunks first.
    chunk = max(1, len(steps) // 2)
    while chunk >= 1 and time.time() < deadline:
        i = 0
        changed = False
        while i < len(steps) and time.time() < deadline:
            candidate = steps[:i] + steps[i + chunk:]
            if candidate and shows(candidate):
                steps = candidate
                changed = True
            else:
                i += chunk
        if not changed:
            chunk //= 2
    # Shorten the inputs of what is left.
    for k in range(len(steps)):
        if time.time() > deadline:
            break
        if steps[k].command not in ("newXMLSystem2", "newXMLSystem3", "modelCheck",
                                    "setOptions", "concreteGetSuccessor"):
            continue
        improved = True
        while improved and time.time() < deadline:
            improved = False
            for variant in payload_lines_variants(steps[k]):
                if not framing_intact(variant):
                    continue
                candidate = steps[:k] + [variant] + steps[k + 1:]
                if shows(candidate):
                    steps = candidate
                    improved = True
                    break
    return steps, tries[0]


# ---------------------------------------------------------------------------
# Keeping findings.

def slug(signature):
    s = re.sub(r"[^A-Za-z0-9]+", "-", signature).strip("-")
    return s[:80] or "finding"


class Store:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.index_path = os.path.join(folder, "index.json")
        self.index = {}
        if os.path.exists(self.index_path):
            with open(self.index_path) as f:
                self.index = json.load(f)

    def known(self, signature):
        return signature in self.index

    def save(self, signature, description, soft, steps, closing, crlf, seed, stderr, count=1):
        entry = self.index.get(signature)
        data = b"".join(st.data for st in steps) + (closing or b"")
        if entry is not None:
            entry["count"] += count
            if len(data) >= entry["size"]:
                self.write_index()
                return entry["name"]
        name = entry["name"] if entry else slug(signature)
        base = name
        n = 2
        while entry is None and any(e["name"] == name for e in self.index.values()):
            name = "%s-%d" % (base, n)
            n += 1
        folder = os.path.join(self.folder, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "session"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "steps.json"), "w") as f:
            json.dump({"steps": [st.to_json() for st in steps],
                       "closing": (closing or b"").decode("latin-1"), "crlf": crlf}, f, indent=1)
        with open(os.path.join(folder, "stderr.txt"), "w") as f:
            f.write(stderr)
        with open(os.path.join(folder, "info.txt"), "w") as f:
            f.write("signature: %s\n%s\nsoft: %s\nseed: %s\nsteps: %d\n" % (
                signature, description, soft, seed, len(steps)))
            f.write("reproduce: kelmir-server < %s\n" % os.path.join(folder, "session"))
        self.index[signature] = {"name": name, "description": description, "soft": soft,
                                 "count": (entry["count"] if entry else 0) + count,
                                 "size": len(data), "seed": seed}
        self.write_index()
        return name

    def write_index(self):
        tmp = self.index_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.index, f, indent=1, sort_keys=True)
        os.replace(tmp, self.index_path)


# ---------------------------------------------------------------------------
# The fuzzing loop.

def worker(options, seed, deadline, queue, known):
    rng = random.Random(seed)
    seeds = load_seeds()
    sessions = 0
    commands = 0
    while time.time() < deadline:
        session_seed = rng.getrandbits(48)
        srng = random.Random(session_seed)
        try:
            s = generate_session(srng, options, seeds)
        except Exception as e:  # the fuzzer's own fault: say so and go on
            import traceback
            queue.put(("note", "session %d failed in the fuzzer: %s\n%s" % (
                session_seed, e, traceback.format_exc())))
            continue
        sessions += 1
        commands += len(s.steps)
        for signature, description, soft, index in dedupe(s.findings):
            closing = s.closing
            steps = s.steps[:index + 1] if index < len(s.steps) else s.steps
            if signature in known:
                queue.put(("seen", signature))
                continue
            known[signature] = True
            queue.put(("note", "new: %s" % description))
            small, tries = (steps, 0)
            if options.minimize_seconds > 0 and time.time() < deadline:
                budget = min(options.minimize_seconds, max(0, deadline - time.time()))
                small, tries = minimize(options, steps, signature, closing, s.crlf, budget)
            queue.put(("finding", signature, description, soft, [st.to_json() for st in small],
                       (closing or b"").decode("latin-1"), s.crlf, session_seed,
                       s.server.stderr_text()[-30000:]))
    queue.put(("stats", sessions, commands))


def dedupe(findings):
    seen = set()
    for f in findings:
        if f[0] not in seen:
            seen.add(f[0])
            yield f


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default=os.path.join(REPO, "build-asan", "bin", "kelmir-server"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--findings",
                        default=os.path.join(tempfile.gettempdir(), "kelmir-fuzz-findings"))
    parser.add_argument("--timeout", type=float, default=10, help="seconds for a plain command")
    parser.add_argument("--query-timeout", type=float, default=20, help="seconds for a query")
    parser.add_argument("--memory-mb", type=float, default=2048)
    parser.add_argument("--max-steps", type=int, default=25)
    parser.add_argument("--minimize-seconds", type=float, default=120)
    parser.add_argument("--replay", help="replay a saved session file or steps.json and report")
    options = parser.parse_args()

    if not os.access(options.server, os.X_OK):
        sys.exit("no server at %s (build it: scripts/fuzz-protocol builds build-asan)" % options.server)

    if options.replay:
        return replay_main(options)

    seed = options.seed if options.seed is not None else random.SystemRandom().getrandbits(32)
    store = Store(options.findings)
    print("fuzzing %s for %d s, seed %d, %d job(s), findings in %s" % (
        options.server, options.seconds, seed, options.jobs, options.findings), flush=True)
    deadline = time.time() + options.seconds
    manager = multiprocessing.Manager()
    known = manager.dict({k: True for k in store.index})
    queue = multiprocessing.Queue()
    procs = []
    for j in range(options.jobs):
        p = multiprocessing.Process(target=worker, args=(options, seed + 7919 * j, deadline, queue, known))
        p.start()
        procs.append(p)
    sessions = commands = 0
    this_run = {}
    finished = 0
    while finished < len(procs):
        try:
            msg = queue.get(timeout=5)
        except Exception:
            if not any(p.is_alive() for p in procs):
                break
            continue
        if msg[0] == "stats":
            sessions += msg[1]
            commands += msg[2]
            finished += 1
        elif msg[0] == "note":
            print("  " + msg[1], flush=True)
        elif msg[0] == "seen":
            this_run[msg[1]] = this_run.get(msg[1], 0) + 1
            if msg[1] in store.index:
                store.index[msg[1]]["count"] += 1
        elif msg[0] == "finding":
            _, signature, description, soft, steps, closing, crlf, sseed, stderr = msg
            name = store.save(signature, description, soft, [Step.from_json(d) for d in steps],
                              closing.encode("latin-1"), crlf, sseed, stderr)
            this_run[signature] = this_run.get(signature, 0) + 1
            print("  saved %s" % os.path.join(options.findings, name), flush=True)
    for p in procs:
        p.join()
    store.write_index()
    summary(store, this_run, sessions, commands, options)


def summary(store, this_run, sessions, commands, options):
    print("\n%d sessions, %d commands; %d distinct findings this run, %d in %s" % (
        sessions, commands, len(this_run), len(store.index), options.findings))
    for soft in (False, True):
        rows = [(sig, e) for sig, e in sorted(store.index.items()) if e["soft"] == soft]
        if not rows:
            continue
        print("\n%s:" % ("soft findings (stderr, slow searches)" if soft else "findings"))
        for sig, e in rows:
            mark = "*" if sig in this_run else " "
            print(" %s %-40s x%-4d %s" % (mark, e["name"][:40], e["count"], e["description"][:110]))
    print("\n(* seen in this run)")


class Cursor:
    """Reads a raw session the way the server's readers do."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def at_end(self):
        return self.pos >= len(self.data)

    def line(self, limit):
        end = self.data.find(b"\n", self.pos)
        end = len(self.data) if end < 0 else end
        raw = self.data[self.pos:end]
        self.pos = min(len(self.data), end + 1)
        return effective_line(raw.decode("latin-1"), limit)

    def section(self):
        """Up to the first "." before a newline, CRs dropped; False at the end."""
        after_dot = False
        while self.pos < len(self.data):
            c = self.data[self.pos:self.pos + 1]
            self.pos += 1
            if c == b"\r":
                continue
            if after_dot and c == b"\n":
                return True
            after_dot = c == b"."
        return False

    def document(self):
        window = b"\n"
        while self.pos < len(self.data):
            c = self.data[self.pos:self.pos + 1]
            self.pos += 1
            if c == b"\r":
                continue
            window = (window + c)[-3:]
            if window == b"\n.\n":
                return True
        return False

    def state(self):
        if not self.section():
            return False
        while True:
            if self.at_end():
                return False
            if self.line(MAX_OPTION_LINE) == ".":
                break
            if not self.section():
                return False
        return self.section()


def split_session(data):
    """The steps of a raw session: each command with the input it reads."""
    c = Cursor(data)
    steps = []
    while not c.at_end():
        start = c.pos
        command = c.line(MAX_COMMAND_LINE)
        if command == "":
            continue
        if command == "quit":
            return steps, data[start:]
        complete = True
        query = b""
        if command in ("newXMLSystem2", "newXMLSystem3", "modelCheck"):
            qstart = c.pos
            complete = c.document()
            query = data[qstart:c.pos]
        elif command == "setOptions":
            while True:
                if c.at_end():
                    complete = False
                    break
                if c.line(MAX_OPTION_LINE) == ".":
                    break
        elif command == "getTransitions":
            complete = c.state()
        elif command == "modelCheckFromState":
            complete = c.state()
            qstart = c.pos
            complete = complete and c.document()
            query = data[qstart:c.pos]
        elif command == "concreteGetSuccessor":
            complete = c.section()
        elif command not in COMMANDS:
            command = "unknown"
        query = query[:-2] if query.endswith(b".\n") else query
        steps.append(Step(command, data[start:c.pos], query, eof=not complete))
        if not complete:
            return steps, b""
    return steps, b""


def replay_main(options):
    path = options.replay
    if path.endswith(".json"):
        with open(path) as f:
            d = json.load(f)
        steps = [Step.from_json(x) for x in d["steps"]]
        closing = d["closing"].encode("latin-1")
        crlf = d["crlf"]
        sigs = replay(options, steps, closing or None, crlf)
    else:
        with open(path, "rb") as f:
            data = f.read()
        steps, closing = split_session(data)
        crlf = b"\r\n" in data
        sigs = replay(options, steps, closing, crlf)
    print("%s: %d steps" % (path, len(steps)))
    for sig in sorted(sigs):
        print("  " + sig)
    return 0


if __name__ == "__main__":
    sys.exit(main())
