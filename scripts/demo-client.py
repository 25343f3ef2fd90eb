#!/usr/bin/env python3
"""A small client of kelmir-server for scripts/demo.

    demo-client.py SERVER SESSION     plays a client session
    demo-client.py SERVER --queries MODEL...
                                      checks each model's own queries

A session is what a client sends, one command at a time; lines that start
with "#" are narration and are printed, never sent. Each command is printed
with the lines it sends ("  > ") and the reply it gets ("  < "). Replies are
read by the framing of docs/protocol.md (status lines, escaped blocks, the
load listing, nested status lines, states, transition records, result blocks
and traces), so the client stays in step whatever the session holds.
Standard library only.
"""

import os
import re
import select
import subprocess
import sys

REPLY_TIMEOUT = 120  # seconds a reply may take before the demo gives up


class OutOfStep(Exception):
    pass


class Server:
    def __init__(self, path, env=None):
        self.proc = subprocess.Popen(
            [path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=env, bufsize=0)
        self.buffer = b""
        self.shown = []  # the lines of the reply being read

    def send(self, line, echo=True):
        if echo:
            print("  > " + line)
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def _fill(self):
        """Reads more output; False at its end."""
        ready, _, _ = select.select([self.proc.stdout], [], [], REPLY_TIMEOUT)
        if not ready:
            raise OutOfStep("no reply within %d seconds" % REPLY_TIMEOUT)
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        self.buffer += chunk
        return bool(chunk)

    def line(self):
        while b"\n" not in self.buffer:
            if not self._fill():
                raise OutOfStep("the server has ended")
        text, self.buffer = self.buffer.split(b"\n", 1)
        text = text.decode("utf-8", "replace")
        self.shown.append(text)
        return text

    def peek(self):
        while b"\n" not in self.buffer:
            if not self._fill():
                return None
        return self.buffer.split(b"\n", 1)[0].decode("utf-8", "replace")

    def wait(self):
        return self.proc.wait(timeout=REPLY_TIMEOUT)


def odd_dots(text):
    return (len(text) - len(text.rstrip("."))) % 2 == 1


def unescape(lines):
    """The text of an escaped block: its lines joined, the closing dot
    dropped, doubled dots made single."""
    return "\n".join(lines)[:-1].replace("..", ".")


class Reader:
    """Reads one reply by the grammar of the command it answers."""

    def __init__(self, server):
        self.s = server
        self.progress = False  # progress lines, after a positive getSystemInfo

    def expect(self, text):
        got = self.s.line()
        if got != text:
            raise OutOfStep("expected %r, got %r" % (text, got))

    def block(self):
        lines = []
        while True:
            lines.append(self.s.line())
            if odd_dots(lines[-1]):
                return unescape(lines)

    def error_context(self):
        path = self.block()
        position = self.s.line()
        return path, position, self.block(), self.block()

    def symbolic_state(self):
        self.s.line()  # locations
        self.expect(".")
        while self.s.line() != ".":  # zone lines, each followed by "."
            self.expect(".")
        self.s.line()  # values
        self.expect(".")

    def reply(self, command):
        """Returns (status, details) where details is a dict of what a
        narrator may want to show."""
        details = {}
        status = self.s.line()
        while status == "progress":
            self.s.line()
            status = self.s.line()
        if status == "error":
            details["message"] = self.block()
            return status, details
        if status != "ok":
            raise OutOfStep("expected a status line, got %r" % status)
        if command == "quit":
            return status, details
        if command in ("version", "getOptionsInfo", "setOptions", "concreteModelCheck"):
            details["message"] = self.block()
        elif command == "getSystemInfo":
            figures = self.s.line().split()
            self.expect(".")
            self.progress = bool(figures) and int(figures[0]) > 0
        elif command in ("newXMLSystem2", "newXMLSystem3"):
            self.load(command, details)
        elif command in ("getInitialState", "concreteGetInitial"):
            nested = self.s.line()
            if nested == "error":
                self.error_context()
                self.expect("")
                self.expect(".")
            elif command == "getInitialState":
                self.symbolic_state()
            else:
                self.s.line()
                self.expect(".")
        elif command == "getTransitions":
            self.transitions()
        elif command == "concreteGetSuccessor":
            self.concrete_successor()
        elif command in ("modelCheck", "modelCheckFromState"):
            self.query(details)
        else:
            raise OutOfStep("no reply grammar for %r" % command)
        return status, details

    def load(self, command, details):
        while True:
            heading = self.s.line()
            if heading == ".":
                break
            details.setdefault("diagnostics", []).append(
                (heading,) + self.error_context())
        details["loaded"] = self.s.line() == "1"
        if not details["loaded"]:
            return
        self.s.line()  # variables
        self.expect(".")
        self.s.line()  # clocks
        self.expect(".")
        while True:
            name = self.s.line()
            if name == ".":
                break
            self.s.line()  # template
            while self.s.line() != ".":  # parameter, then its argument block
                self.block()
            if command == "newXMLSystem3":
                self.expect(".")
        self.s.line()  # Gantt charts
        self.expect(".")

    def transitions(self):
        while True:
            kind = self.s.line()
            if kind == "":
                break
            if kind == "3":
                self.error_context()
                self.expect("")
                break
            self.symbolic_state()
            if kind in ("0", "2"):
                self.s.line()  # the transition line
                self.expect(".")
                if kind == "0":
                    self.symbolic_state()
        self.expect(".")

    def concrete_successor(self):
        nested = self.s.line()
        if nested == "error":
            self.error_context()
            self.expect("")
            self.expect(".")
            return
        self.s.line()  # the new state, directly followed by "ok"
        separator = self.s.line()
        while separator in ("", " "):
            opening = self.s.line()
            if opening == ".":
                break
            self.s.line()  # control flag and enabling window
            self.expect("ok")
            self.s.line()  # firing window and transition
            self.expect(".")
            separator = self.s.line()
        self.s.line()  # Gantt intervals
        self.expect(".")

    def query(self, details):
        verdict = self.s.line()
        details["verdict"] = verdict
        lines = self.result_lines()
        if verdict == "E" and re.fullmatch(r"\d+ \d+ \d+ \d+", self.s.peek() or ""):
            # An error-context block: what was read is its path.
            self.s.line()
            details["error"] = self.block()
            self.block()
            lines = self.result_lines()
        details["result"] = lines
        head = self.s.line()
        if head == "0":
            self.s.line()  # length and loop length
            if self.s.peek() == "error":
                self.s.line()
                details["trace error"] = self.block()
                return
            self.symbolic_state()
            steps = 0
            while self.s.line() != "":
                self.expect(".")
                self.symbolic_state()
                steps += 1
            self.expect(".")
            details["trace"] = "a trace of %d steps" % steps
        elif head == "1":
            count = self.s.line()
            while self.s.line() != "3":
                pass
            self.expect("")
            self.expect(".")
            details["trace"] = "a witness run of %s transitions" % count
        elif head != "0 -1 0 ":
            raise OutOfStep("expected a trace part, got %r" % head)

    def result_lines(self):
        lines = []
        while True:
            lines.append(self.s.line())
            if odd_dots(lines[-1]):
                return lines


# Commands that read more input, and how much.
DOCUMENT_COMMANDS = ("setOptions", "newXMLSystem2", "newXMLSystem3", "modelCheck",
                     "concreteGetSuccessor")
STATE_COMMANDS = ("getTransitions", "modelCheckFromState")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\r\n").rstrip("\r") for l in f]


def session_lines(session_path):
    """The lines of a session, with each line "<< FILE" replaced by the lines
    of that file (relative to the working directory, the project's root).
    Returns the lines and, for each, the file it came from or None."""
    lines, origins = [], []
    for line in read_lines(session_path):
        if line.startswith("<< "):
            name = line[3:].strip()
            for l in read_lines(name):
                lines.append(l)
                origins.append(name)
        else:
            lines.append(line)
            origins.append(None)
    return lines, origins


def play(server_path, session_path):
    lines, origins = session_lines(session_path)
    server = Server(server_path)
    reader = Reader(server)
    i = 0

    def through_dot():
        nonlocal i
        while i < len(lines):
            line = lines[i]
            origin = origins[i]
            i += 1
            if origin is None and line.startswith("#"):
                continue
            if origin is not None and (i < 2 or origins[i - 2] != origin):
                count = 1
                while i - 1 + count < len(lines) and origins[i - 1 + count] == origin:
                    count += 1
                print("  > (the %d lines of %s)" % (count, origin))
            server.send(line, echo=origin is None)
            if line == "." and origin is None:
                return line
        return None

    def show(reply_lines):
        for l in reply_lines:
            print("  < " + l)

    print("=== server greets")
    server.shown = []
    reader.expect("ok")
    reader.expect(".")
    show(server.shown)
    status = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("#"):
            print(line)
            continue
        if not line.strip():
            continue
        print("=== " + line)
        server.send(line)
        command = line
        if command in DOCUMENT_COMMANDS:
            through_dot()
        elif command in STATE_COMMANDS:
            # A symbolic state: locations, zone lines up to a lone ".",
            # values; then the query of modelCheckFromState.
            through_dot()
            while i < len(lines):
                zone_line = next((l for l in lines[i:] if not l.startswith("#")), ".")
                through_dot()
                if zone_line == ".":
                    break
            through_dot()
            if command == "modelCheckFromState":
                through_dot()
        if command == "quit":
            print("  (no reply: the server ends)")
            break
        if not any(not l.startswith("#") and l.strip() for l in lines[i:]):
            # After the last command the server sees the end of its input,
            # as when a client closes the pipe.
            server.close_input()
        server.shown = []
        try:
            reader.reply(command)
        except OutOfStep as e:
            show(server.shown)
            print("  (out of step: %s)" % e)
            status = 1
            break
        show(server.shown)
    server.close_input()
    code = server.wait()
    print("=== server exited with status %d" % code)
    return status or code


WORDS = {"T": "satisfied", "F": "not satisfied", "M": "maybe satisfied",
         "N": "maybe not satisfied", "E": "error"}


def model_queries(path):
    text = open(path, encoding="utf-8").read()
    entities = {"&lt;": "<", "&gt;": ">", "&amp;": "&", "&quot;": '"', "&apos;": "'"}
    queries = []
    for q in re.findall(r"<formula>(.*?)</formula>", text, re.S):
        for k, v in entities.items():
            q = q.replace(k, v)
        queries.append(q.strip())
    return queries


def check_queries(server_path, models):
    """Loads each model into a fresh server and checks its own queries;
    prints each with its verdict in words and its result lines (of plots only
    the titles)."""
    failures = 0
    for model in models:
        print("=== %s" % model)
        env = dict(os.environ)
        # Models in the older syntax say so in their name; the server reads
        # that syntax only when started with KELMIR_OLD_SYNTAX.
        if os.path.basename(model).endswith("-old.xml"):
            env["KELMIR_OLD_SYNTAX"] = "1"
            print("  (older syntax: KELMIR_OLD_SYNTAX set)")
        server = Server(server_path, env)
        reader = Reader(server)
        reader.expect("ok")
        reader.expect(".")
        server.send("newXMLSystem3", echo=False)
        for l in open(model, encoding="utf-8").read().splitlines():
            server.send(l, echo=False)
        server.send(".", echo=False)
        _, details = reader.reply("newXMLSystem3")
        if not details.get("loaded"):
            print("  rejected")
            failures += 1
            continue
        for q in model_queries(model):
            server.send("modelCheck", echo=False)
            server.send(q, echo=False)
            server.send(".", echo=False)
            status, details = reader.reply("modelCheck")
            if status == "error":
                print("  %-20s %s\n      %s" % ("refused", q, details["message"]))
                failures += 1
                continue
            verdict = details["verdict"]
            if verdict == "E":
                failures += 1
            print("  %-20s %s" % (WORDS.get(verdict, verdict), q))
            for raw in details["result"][:-1]:
                l = raw.replace("..", ".").rstrip("\\")
                if l.startswith("M ") or l.startswith("R "):
                    print("      " + l[2:])
                elif l.startswith("P "):
                    print("      plot " + l[2:].split("' '")[0].lstrip("'"))
        server.close_input()
        server.wait()
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 3 and argv[2] == "--queries":
        return check_queries(argv[1], argv[3:])
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return play(argv[1], argv[2])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
