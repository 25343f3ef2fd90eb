/*
 * Reads a server's whole standard output as a sequence of replies, one per command, and turns each
 * into a Reply while checking its grammar. The read method takes the status line and hands the
 * rest to readBody, which picks a reader by command; those share small parsers for blocks, states,
 * transitions and delay bounds. Each step consumes lines through one shared cursor, so calls must
 * follow the order in which the commands were sent, with the greeting first. A mismatch throws
 * inside the parsers, and greeting and read catch it, report a test failure and mark the reader
 * failed for good.
 */
#include "reply_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace reply {

namespace {

// Splits at single blanks; an empty text has no words. "a b " gives "a",
// "b" and a last empty word, which tells a trailing blank.
std::vector<std::string> splitBlanks(const std::string& text)
{
    // Words are cut at each blank without merging, so two blanks in a row give an empty word
    // between them. Callers rely on this to reject doubled blanks and to see a trailing one.
    std::vector<std::string> words;
    if (text.empty()) return words;
    size_t start = 0;
    for (;;) {
        const size_t blank = text.find(' ', start);
        if (blank == std::string::npos) {
            words.push_back(text.substr(start));
            return words;
        }
        words.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

bool isUnsigned(const std::string& word)
{
    // The loop would accept an empty word, so this test is what rejects "" and, through the
    // callers, a lone "-" or a number such as "1." with nothing after the point.
    if (word.empty()) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isInteger(const std::string& word)
{
    // Reading word[0] of an empty string is defined and gives a null character, so the emptiness
    // test may come last. "-12" passes as "12"; "-" and "+1" do not.
    return isUnsigned(word[0] == '-' ? word.substr(1) : word) && !word.empty();
}

// A decimal number as the server writes one: an optional sign, digits, and
// a fraction after a point.
bool isDecimal(const std::string& word)
{
    // Only the first point splits the number, so in "1.2.3" the part "2.3" fails the digit test.
    // Both sides need digits, which rejects ".5" and "5.", and an exponent never passes.
    std::string w = word[0] == '-' ? word.substr(1) : word;
    const size_t point = w.find('.');
    if (point == std::string::npos) return isUnsigned(w);
    return isUnsigned(w.substr(0, point)) && isUnsigned(w.substr(point + 1));
}

// Un-doubles the dots of a text written with every "." doubled.
std::string undouble(const std::string& text)
{
    std::string out;
    // Skips the second dot of each pair: "a..b" gives "a.b" and "...." gives "..". A lone dot is
    // kept as it is, so callers run dotsDoubled first to know that the text was escaped.
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') ++i;
    }
    return out;
}

// Whether every run of dots in the text has an even length.
bool dotsDoubled(const std::string& text)
{
    size_t run = 0;
    for (char c : text) {
        if (c == '.') {
            ++run;
        } else {
            if (run % 2 != 0) return false;
            run = 0;
        }
    }
    // A run that reaches the end of the text is not closed by another character, so it is tested
    // here. An empty text passes.
    return run % 2 == 0;
}

// Items that are each followed by one blank: "a b " (or nothing at all).
bool blankTerminated(const std::vector<std::string>& words)
{
    // An empty list counts as correct, so callers that need at least one item test for that
    // themselves. In a non-empty list that passes, the last word is the empty one behind the final
    // blank, and callers leave it out when they copy the items.
    if (words.empty()) return true;
    if (!words.back().empty()) return false;
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (words[k].empty()) return false;
    return true;
}

bool isQueryCommand(const std::string& command)
{
    return command == "modelCheck" || command == "modelCheckFromState";
}

} // namespace

std::string Transition::message() const
{
    // The first number is the count of binding records and not edgeCount, which can be smaller.
    // Records (1, 0, no values) and (2, 3, value 5) give "2 1 0 0 2 3 1 5".
    std::ostringstream out;
    out << bindings.size();
    for (const Binding& b : bindings) {
        out << ' ' << b.process << ' ' << b.binding << ' ' << b.values.size();
        for (int64_t v : b.values) out << ' ' << v;
    }
    return out.str();
}

std::string SymbolicState::message() const
{
    // Writes the same layout that symbolicState reads, so a state that was read can be sent back.
    // Each constraint has its own "." line, and one more "." closes the zone even when it has no
    // constraints.
    std::ostringstream out;
    for (int64_t l : locations) out << l << ' ';
    out << "\n.\n";
    for (const Constraint& c : zone) out << c.i << ' ' << c.j << ' ' << c.v << "\n.\n";
    out << ".\n";
    for (int64_t v : values) out << v << ' ';
    out << "\n.\n";
    return out.str();
}

std::string ConcreteState::message() const
{
    // Flags and the delay bound are left out, and each value goes out as the string that was read,
    // so no rounding can creep in. Locations 0 and 1 with one value "0.5" give "2 0 1 1 0.5".
    std::ostringstream out;
    out << locations.size();
    for (int64_t l : locations) out << ' ' << l;
    out << ' ' << pairs.size();
    for (const Pair& p : pairs) out << ' ' << p.value;
    return out.str();
}

// Inside the initializer's parentheses the name means the parameter, so the argument is moved into
// the member.
ReplyReader::ReplyReader(std::string output) : output(std::move(output)) {}

// Throws and so never returns. The parsers depend on that: after a failed size check they would
// otherwise go on to index words that do not exist.
void ReplyReader::fail(const std::string& expected) const { throw OutOfGrammar{expected}; }

std::string ReplyReader::nextLine()
{
    // The cursor and the line count move only when a complete line is taken. A line without its
    // newline is an error even if its text is right, and in a failure message the line number is
    // that of the last line consumed.
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) {
        if (at >= output.size()) fail("a line, at the end of the output");
        fail("a newline at the end of \"" + output.substr(at) + "\"");
    }
    std::string text = output.substr(at, end - at);
    at = end + 1;
    ++line;
    return text;
}

std::string ReplyReader::peekLine() const
{
    // Does not throw: at the end of the output it gives an empty text, and an unterminated rest is
    // returned as it stands. The nextLine call that follows then reports the problem.
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) return output.substr(at);
    return output.substr(at, end - at);
}

void ReplyReader::expect(const std::string& text)
{
    const std::string got = nextLine();
    if (got != text) fail("\"" + text + "\", got \"" + got + "\"");
}

int64_t ReplyReader::integer(const std::string& text, const char* what) const
{
    // The form is checked first because strtoll would also accept leading blanks, a plus sign or
    // trailing text.
    if (!isInteger(text)) fail(std::string(what) + ", got \"" + text + "\"");
    // On overflow strtoll returns a limit value and sets errno, but it does not clear errno on
    // success, so an old error would look like an overflow without this reset.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0) fail(std::string(what) + " in range, got \"" + text + "\"");
    return value;
}

// An escaped block: lines up to the first whose run of trailing dots is
// odd; inside, every dot is doubled.
std::string ReplyReader::block()
{
    // The lines "a..b" and "c." give "a.b", a newline and "c", as the terminating dot is not part
    // of the text. A line "c..." ends a block whose text ends in "c.", while "c.." is an ordinary
    // line that reads "c.". The lone line "." is the empty block.
    std::string text;
    for (;;) {
        std::string l = nextLine();
        const size_t lastOther = l.find_last_not_of('.');
        // If the line holds nothing but dots, its whole length is the run; an empty line has a run
        // of zero and so belongs to the text.
        const size_t dots = lastOther == std::string::npos ? l.size() : l.size() - lastOther - 1;
        if (dots % 2 == 1) {
            // The terminating dot must go before the check, since it is what makes the last run
            // odd.
            l.pop_back();
            if (!dotsDoubled(l)) fail("an escaped block with every dot doubled");
            return text + undouble(l);
        }
        if (!dotsDoubled(l)) fail("an escaped block with every dot doubled");
        text += undouble(l) + "\n";
    }
}

bool ReplyReader::greeting()
{
    // A failure here also sets the failed flag, so later read calls report at once without parsing
    // from a wrong position.
    try {
        expect("ok");
        expect(".");
        return true;
    } catch (const OutOfGrammar& e) {
        failed = true;
        ADD_FAILURE() << "greeting, line " << line << ": expected " << e.what;
        return false;
    }
}

Reply ReplyReader::read(const std::string& command)
{
    Reply reply;
    // After a mismatch the cursor may stand in the middle of a reply, so nothing read from there
    // would match a command. This test comes before the one for "quit", which therefore fails too.
    if (failed) {
        ADD_FAILURE() << "reply to " << command << " not read: an earlier reply was out of grammar";
        return reply;
    }
    if (command == "quit") {
        reply.wellFormed = true;
        return reply;
    }
    // Kept before anything is consumed, so that the failure message can name both where the reply
    // began and how far reading got.
    const size_t first = line + 1;
    try {
        // Progress lines come before the status line of a query's reply.
        while (isQueryCommand(command) && peekLine() == "progress") {
            // The flag is set by an earlier getSystemInfo reply in readBody, so progress lines are
            // accepted only after that reply.
            if (!progress) fail("no progress line before getSystemInfo switched them on");
            nextLine();
            // Splitting ten numbers and a final "." gives eleven words.
            const std::vector<std::string> words = splitBlanks(nextLine());
            if (words.size() != 11 || words.back() != ".")
                fail("a progress line of ten numbers and \" .\"");
            for (size_t k = 0; k < 10; ++k) integer(words[k], "a number of a progress line");
            ++reply.progressLines;
        }
        reply.status = nextLine();
        if (reply.status == "error") {
            reply.message = block();
        } else if (reply.status == "ok") {
            readBody(command, reply);
        } else {
            fail("the status line \"ok\" or \"error\", got \"" + reply.status + "\"");
        }
        // Reached only if nothing threw. On a mismatch the reply is still returned, with the
        // fields filled so far and wellFormed left false.
        reply.wellFormed = true;
    } catch (const OutOfGrammar& e) {
        failed = true;
        ADD_FAILURE() << "reply to " << command << " (from line " << first << "), line " << line
                      << ": expected " << e.what;
    }
    return reply;
}

void ReplyReader::readBody(const std::string& command, Reply& reply)
{
    // Runs after the status line "ok" was consumed, and each branch must read up to the last line
    // of its reply, or the next read would start in the wrong place.
    if (command == "version" || command == "getOptionsInfo" || command == "setOptions" ||
        command == "concreteModelCheck") {
        reply.message = block();
        if ((command == "setOptions" || command == "concreteModelCheck") && !reply.message.empty())
            fail("the empty block \".\"");
    } else if (command == "getSystemInfo") {
        const std::vector<std::string> words = splitBlanks(nextLine());
        if (words.size() != 3) fail("three memory figures");
        for (const std::string& w : words) reply.memory.push_back(integer(w, "a memory figure"));
        expect(".");
        // The flag is only ever switched on: a later reply with a first figure of zero leaves it
        // set.
        if (reply.memory[0] > 0) progress = true;
    } else if (command == "newXMLSystem2" || command == "newXMLSystem3") {
        readLoad(reply);
        // The listing follows only a successful load. The names starting with "#" are internal
        // keys for this recursive call, which let both load commands share one branch.
        if (reply.loaded) readBody(command == "newXMLSystem3" ? "#listing3" : "#listing2", reply);
    } else if (command == "#listing2" || command == "#listing3") {
        const std::vector<std::string> variables = splitBlanks(nextLine());
        if (!blankTerminated(variables)) fail("variable names, each followed by a blank");
        // Drops the empty word behind the final blank. With no variables the line is empty and
        // there is no such word, so nothing may be subtracted from the end iterator.
        reply.variables.assign(variables.begin(), variables.end() - (variables.empty() ? 0 : 1));
        expect(".");
        const std::vector<std::string> clocks = splitBlanks(nextLine());
        if (!blankTerminated(clocks) || clocks.empty() || clocks[0] != "t(0)")
            fail("clock names from \"t(0)\", each followed by a blank");
        reply.clocks.assign(clocks.begin(), clocks.end() - 1);
        expect(".");
        // A line "." in place of a process name ends the list, and the same holds for parameter
        // names in the inner loop.
        for (std::string name = nextLine(); name != "."; name = nextLine()) {
            Process p;
            p.name = name;
            p.templateName = nextLine();
            for (std::string parameter = nextLine(); parameter != "."; parameter = nextLine())
                p.arguments.emplace_back(parameter, block());
            // The one difference between the two listings: here each process is followed by one
            // more "." line after its arguments.
            if (command == "#listing3") expect(".");
            reply.processes.push_back(p);
        }
        const std::vector<std::string> gantt = splitBlanks(nextLine());
        if (gantt.empty()) fail("the number of Gantt charts");
        const int64_t charts = integer(gantt[0], "the number of Gantt charts");
        // The sign is tested before the cast, which would turn a negative count into a huge one.
        // "2 a b" has three words, the count and two names.
        if (charts < 0 || static_cast<size_t>(charts) + 1 != gantt.size())
            fail("as many chart names as the Gantt line counts");
        reply.ganttCharts.assign(gantt.begin() + 1, gantt.end());
        expect(".");
    } else if (command == "getInitialState") {
        // No closing "." is expected here, because symbolicState already consumes the one that
        // follows the values.
        if (nestedStatus(reply)) reply.symbolicState = symbolicState();
    } else if (command == "getTransitions") {
        readTransitions(reply);
    } else if (command == "concreteGetInitial") {
        if (nestedStatus(reply)) {
            reply.concreteState = concreteStateText(nextLine(), false);
            expect(".");
        }
    } else if (command == "concreteGetSuccessor") {
        readConcreteSuccessor(reply);
    } else if (isQueryCommand(command)) {
        readQuery(reply);
    } else {
        fail("no \"ok\" for an unknown command");
    }
}

void ReplyReader::readLoad(Reply& reply)
{
    // Diagnostics come before the verdict, and warnings may come with a successful load, so only
    // the "0" or "1" line decides whether a listing follows.
    for (std::string heading = nextLine(); heading != "."; heading = nextLine()) {
        if (heading != "error" && heading != "warning")
            fail("\"error\", \"warning\" or \".\", got \"" + heading + "\"");
        reply.diagnostics.emplace_back(heading, errorContext());
    }
    const std::string verdict = nextLine();
    if (verdict != "0" && verdict != "1") fail("\"0\" or \"1\", got \"" + verdict + "\"");
    reply.loaded = verdict == "1";
}

ErrorContext ReplyReader::errorContext()
{
    ErrorContext c;
    // The fixed order is path block, position line, message block, context block. readResultPart
    // reads the same layout by hand when it has already consumed the path.
    c.path = block();
    const std::vector<std::string> words = splitBlanks(nextLine());
    if (words.size() != 4) fail("four position numbers");
    for (const std::string& w : words) {
        if (!isUnsigned(w)) fail("an unsigned position number, got \"" + w + "\"");
        c.position.push_back(std::strtoull(w.c_str(), nullptr, 10));
    }
    c.message = block();
    c.context = block();
    return c;
}

SymbolicState ReplyReader::symbolicState()
{
    SymbolicState s;
    // A state needs at least one location, whereas its zone and its values may be empty.
    const std::vector<std::string> locations = splitBlanks(nextLine());
    if (!blankTerminated(locations) || locations.empty())
        fail("location indices, each followed by a blank");
    for (size_t k = 0; k + 1 < locations.size(); ++k)
        s.locations.push_back(integer(locations[k], "a location index"));
    expect(".");
    // Each constraint line is followed by its own ".", so a "." found where a constraint could
    // start is the end of the zone.
    for (std::string l = nextLine(); l != "."; l = nextLine()) {
        const std::vector<std::string> words = splitBlanks(l);
        if (words.size() != 3) fail("a zone line \"i j v\" or \".\", got \"" + l + "\"");
        s.zone.push_back({integer(words[0], "a clock index"), integer(words[1], "a clock index"),
                          integer(words[2], "a bound")});
        expect(".");
    }
    const std::vector<std::string> values = splitBlanks(nextLine());
    if (!blankTerminated(values)) fail("values, each followed by a blank");
    // Written as k + 1 < size so that an empty list does not wrap around, as size() - 1 would.
    for (size_t k = 0; k + 1 < values.size(); ++k)
        s.values.push_back(integer(values[k], "a value"));
    expect(".");
    return s;
}

// "count process binding values... ; ..." with the count the edges.
Transition ReplyReader::transitionLine(const std::string& text) const
{
    Transition t;
    // "1 2 0 ; " splits into "1", "2", "0", ";" and an empty word: one edge with one record,
    // process 2, binding 0, no select values. The index tests use k + 1 so that the empty last
    // word is never taken as data. "0 " is the transition without edges.
    const std::vector<std::string> words = splitBlanks(text);
    if (words.size() < 2 || !words.back().empty())
        fail("a transition line ended by a blank, got \"" + text + "\"");
    t.edgeCount = integer(words[0], "the number of edges");
    size_t k = 1;
    while (k + 1 < words.size()) {
        Binding b;
        b.process = integer(words[k++], "a process number");
        if (k + 1 >= words.size()) fail("a binding number in \"" + text + "\"");
        b.binding = integer(words[k++], "a binding number");
        while (k + 1 < words.size() && words[k] != ";")
            b.values.push_back(integer(words[k++], "a select value"));
        if (k + 1 >= words.size() || words[k] != ";") fail("\";\" after a binding record");
        ++k;
        t.bindings.push_back(b);
    }
    // There may be more records than edges but not fewer, and zero edges go only with zero
    // records. The negative case is tested first because the cast to an unsigned type would hide
    // it.
    if (t.edgeCount < 0 || static_cast<size_t>(t.edgeCount) > t.bindings.size() ||
        (t.edgeCount == 0) != t.bindings.empty())
        fail("at least one binding record per edge in \"" + text + "\"");
    return t;
}

void ReplyReader::readTransitions(Reply& reply)
{
    for (;;) {
        const std::string kind = nextLine();
        // The empty line ends the records and the "." after the loop closes the reply. An error
        // record must be the last one, so its branch reads the empty line itself and leaves the
        // loop.
        if (kind.empty()) break;
        if (kind.size() != 1 || kind[0] < '0' || kind[0] > '3')
            fail("a record \"0\" to \"3\" or the empty line, got \"" + kind + "\"");
        SymbolicRecord r;
        r.kind = kind[0];
        if (r.kind == '3') {
            r.error = errorContext();
            reply.symbolicRecords.push_back(r);
            expect("");
            break;
        }
        r.source = symbolicState();
        // All three remaining kinds carry a source state; "0" and "2" add a transition, and only
        // "0" adds a target. Fields a kind does not carry keep their defaults.
        if (r.kind == '0' || r.kind == '2') {
            r.transition = transitionLine(nextLine());
            expect(".");
            if (r.kind == '0') r.target = symbolicState();
        }
        reply.symbolicRecords.push_back(r);
    }
    expect(".");
}

DelayBound ReplyReader::delayBound(std::vector<std::string>& words, size_t& k) const
{
    // Takes two words and moves k past them, so calls can be chained. "5 0" gives value 5 with
    // flag 0; infinity is valid only as "inf 1".
    if (k + 1 >= words.size()) fail("a delay bound");
    DelayBound b;
    if (words[k] == "inf") {
        b.infinite = true;
        if (words[k + 1] != "1") fail("\"inf 1\"");
    } else {
        if (!isDecimal(words[k])) fail("a delay, got \"" + words[k] + "\"");
        b.value = std::strtod(words[k].c_str(), nullptr);
    }
    if (words[k + 1] != "0" && words[k + 1] != "1") fail("a strictness flag 0 or 1");
    b.flag = words[k + 1] == "1" ? 1 : 0;
    k += 2;
    return b;
}

// The concrete state on one line: processes, pairs, the permitted delay;
// behind it, in concreteGetSuccessor, the nested status "ok".
ConcreteState ReplyReader::concreteStateText(const std::string& text, bool trailingStatus) const
{
    std::vector<std::string> words = splitBlanks(text);
    // The status stands directly behind the state's final blank, so it is the last word. Replacing
    // it with an empty word makes the line look like one without a status, and the same checks
    // serve both forms.
    if (trailingStatus) {
        if (words.empty() || (words.back() != "ok" && words.back() != "error"))
            fail("the state text directly followed by \"ok\" or \"error\"");
        words.back() = "";
    }
    // Five words is the shortest state: "0 0 inf 1 " has no processes, no pairs, one bound and the
    // empty last word.
    if (!blankTerminated(words) || words.size() < 5) fail("a concrete state, got \"" + text + "\"");
    ConcreteState s;
    size_t k = 0;
    const int64_t processes = integer(words[k++], "the number of processes");
    // Each turn checks that a word is left before using it, so a count larger than the line fails
    // instead of reading past the end. "1 0 1 2.5 1 inf 1 " gives location 0, the pair 2.5 with
    // flag 1, and an unlimited delay.
    for (int64_t p = 0; p < processes; ++p) {
        if (k + 1 >= words.size()) fail("a location index");
        s.locations.push_back(integer(words[k++], "a location index"));
    }
    if (k + 1 >= words.size()) fail("the number of value pairs");
    const int64_t pairs = integer(words[k++], "the number of value pairs");
    for (int64_t p = 0; p < pairs; ++p) {
        if (k + 2 >= words.size()) fail("a value pair");
        if (!isDecimal(words[k])) fail("a value, got \"" + words[k] + "\"");
        ConcreteState::Pair pair;
        pair.value = words[k++];
        pair.flag = integer(words[k++], "a rate flag");
        s.pairs.push_back(pair);
    }
    s.latestDelay = delayBound(words, k);
    // Only the empty word behind the final blank may remain here.
    if (k + 1 != words.size()) fail("the end of the concrete state after its delay bound");
    return s;
}

// The nested status: true for "ok", whose content the caller reads; a
// nested "error" is read whole here: its error-context block, an empty line
// and a line ".".
bool ReplyReader::nestedStatus(Reply& reply)
{
    reply.nested = nextLine();
    if (reply.nested == "ok") return true;
    if (reply.nested != "error") fail("the nested status \"ok\" or \"error\"");
    reply.errorContext = errorContext();
    expect("");
    expect(".");
    return false;
}

void ReplyReader::readConcreteSuccessor(Reply& reply)
{
    // The nested error has already been read whole, down to its "." line, so there is nothing left
    // for this reply.
    if (!nestedStatus(reply)) return;
    const std::string stateLine = nextLine();
    reply.concreteState = concreteStateText(stateLine, true);
    // The refusal of a state the simulator cannot follow, or the nested
    // error of listing the new state's transitions, follows the state, and
    // nothing else.
    if (stateLine.size() >= 5 && stateLine.compare(stateLine.size() - 5, 5, "error") == 0) {
        // Both continuations follow the same "error", so the next line is looked at without
        // consuming it: if it is not the refusal text, it belongs to the path block that
        // errorContext must read from its start.
        if (peekLine().rfind("Concrete simulator:", 0) == 0) {
            reply.listing = "refused";
            reply.message = nextLine();
            return;
        }
        reply.listing = "error";
        reply.errorContext = errorContext();
        expect("");
        expect(".");
        return;
    }
    reply.listing = "ok";
    // Records: the first after an empty line, each further one after a
    // line " " (the blank that ends the record before it); that line, or
    // the empty one when there is no record, is followed by ".".
    if (!nextLine().empty()) fail("an empty line after the state");
    for (;;) {
        const std::string next = nextLine();
        if (next == ".") break;
        if (next != "ok") fail("\"ok\" opening a transition record or \".\", got \"" + next + "\"");
        ConcreteRecord r;
        // "0 1 0 5 0 " holds the control flag, two bounds of two words and the empty last word; k
        // goes from 1 to 5, the index of that last word.
        std::vector<std::string> words = splitBlanks(nextLine());
        if (words.empty() || (words[0] != "0" && words[0] != "1")) fail("a control flag 0 or 1");
        r.uncontrollable = words[0] == "1";
        size_t k = 1;
        r.enabledFrom = delayBound(words, k);
        r.enabledTo = delayBound(words, k);
        if (k + 1 != words.size() || !words.back().empty()) fail("the end of the enabling window");
        expect("ok");
        words = splitBlanks(nextLine());
        k = 0;
        r.firingFrom = delayBound(words, k);
        r.firingTo = delayBound(words, k);
        if (k >= words.size() || words[k] != "0") fail("\"0 \" before the transition");
        // Joins the words behind the "0" with single blanks. The empty last word restores the
        // trailing blank that transitionLine requires: "0 0 5 0 0 1 2 0 ; " leaves "1 2 0 ; ".
        std::string rest;
        for (size_t w = k + 1; w < words.size(); ++w)
            rest += words[w] + (w + 1 < words.size() ? " " : "");
        r.transition = transitionLine(rest);
        expect(".");
        reply.concreteRecords.push_back(r);
        expect(" ");
    }
    const std::vector<std::string> gantt = splitBlanks(nextLine());
    if (gantt.empty() || !gantt.back().empty()) fail("the Gantt line, ended by a blank");
    const int64_t intervals = integer(gantt[0], "the number of Gantt intervals");
    // Each interval: chart, value, two delay bounds of two words each.
    if (intervals < 0 || gantt.size() != static_cast<size_t>(intervals) * 6 + 2)
        fail("six numbers per Gantt interval");
    // Leaves out the count and the empty last word, the two words that the "+ 2" above accounts
    // for. Without intervals the line is "0 " and the list stays empty.
    reply.ganttIntervals.assign(gantt.begin() + 1, gantt.end() - 1);
    expect(".");
}

void ReplyReader::readQuery(Reply& reply)
{
    const std::string verdict = nextLine();
    if (verdict.size() != 1 || std::string("TFMNE").find(verdict[0]) == std::string::npos)
        fail("a verdict letter T, F, M, N or E, got \"" + verdict + "\"");
    // Must be set before the two parts are read, as both depend on it: "E" allows an error
    // context, and "M" and "N" rule out a symbolic trace.
    reply.verdict = verdict[0];
    readResultPart(reply);
    readTracePart(reply);
}

// The result part. An "E" may first carry an error-context block; it is
// told from the result block by the four position numbers after its path.
void ReplyReader::readResultPart(Reply& reply)
{
    // The lines are kept raw because it is not yet known whether they form a path or a result, and
    // the cursor cannot go back.
    std::vector<std::string> lines;
    for (;;) {
        const std::string l = nextLine();
        lines.push_back(l);
        const size_t lastOther = l.find_last_not_of('.');
        const size_t dots = lastOther == std::string::npos ? l.size() : l.size() - lastOther - 1;
        if (dots % 2 == 1) break;
    }
    // Once the context is set, the recursive call below skips this test, so at most one context is
    // read before the result block.
    if (reply.verdict == 'E' && !reply.errorContext) {
        const std::vector<std::string> words = splitBlanks(peekLine());
        // After a real result block the next line is the trace head. Its form "0 -1 0 " also
        // splits into four words, but "-1" and the empty last word are not unsigned, so it is not
        // mistaken for a position.
        bool position = words.size() == 4;
        for (const std::string& w : words) position = position && isUnsigned(w);
        if (position) {
            // What was read is the path block of an error-context block.
            std::string path;
            for (size_t k = 0; k < lines.size(); ++k) path += (k > 0 ? "\n" : "") + lines[k];
            // Removes the dot that ended the block, as the block method does, before the doubling
            // is checked.
            path.pop_back();
            if (!dotsDoubled(path)) fail("a path block with every dot doubled");
            ErrorContext c;
            c.path = undouble(path);
            for (const std::string& w : splitBlanks(nextLine()))
                c.position.push_back(std::strtoull(w.c_str(), nullptr, 10));
            c.message = block();
            c.context = block();
            reply.errorContext = c;
            readResultPart(reply);
            return;
        }
    }
    if (lines.back() != ".")
        fail("a result block ended by a line \".\", got \"" + lines.back() + "\"");
    lines.pop_back();
    // Every line of the result block ends with a backslash; the "M" text
    // may span several lines, only its last ends with one.
    bool inMessage = false;
    for (const std::string& raw : lines) {
        if (!dotsDoubled(raw)) fail("result text with every dot doubled, got \"" + raw + "\"");
        std::string l = undouble(raw);
        // True if the line ends with a backslash, which closes an entry. An "M" line without one
        // leaves inMessage set, and the following lines are added to its text until one has it.
        const bool continued = !l.empty() && l.back() == '\\';
        if (continued) l.pop_back();
        // Comes before the kind letter is looked at, so a message line that happens to start with
        // "R " stays part of the message.
        if (inMessage) {
            reply.resultText += "\n" + l;
            inMessage = !continued;
            continue;
        }
        if (l.size() < 2 || l[1] != ' ') fail("a result line \"X ...\", got \"" + raw + "\"");
        const char kind = l[0];
        const std::string text = l.substr(2);
        if (kind == 'M') {
            if (!reply.resultText.empty() || !reply.resultLines.empty() || !reply.plot.empty())
                fail("the \"M\" line first");
            reply.resultText = text;
            inMessage = !continued;
            continue;
        }
        if (!continued) fail("a result line ended by a backslash, got \"" + raw + "\"");
        if (kind == 'R') {
            reply.resultLines.push_back(text);
        } else if (kind == 'P' || kind == 'D' || kind == 'C') {
            // Gets the line with its kind letter, but already un-doubled and without its
            // backslash.
            checkPlotLine(l);
            reply.plot.push_back({kind, text});
        } else {
            fail("an \"M\", \"R\", \"P\", \"D\" or \"C\" line, got \"" + raw + "\"");
        }
    }
    // Catches a message that was still open when the block ended.
    if (inMessage) fail("the \"M\" text ended by a backslash");
}

// "P 'title' 'x label' 'y label'", "D 'name' style colour count points...",
// "C comment".
void ReplyReader::checkPlotLine(const std::string& text) const
{
    if (text[0] == 'C') return;
    size_t k = 2;
    // Expects an opening quote at k and leaves k just behind the closing one. The next quote
    // always closes the text, so a quote inside a text is not supported.
    auto quoted = [&] {
        if (k >= text.size() || text[k] != '\'') fail("a quoted text in \"" + text + "\"");
        const size_t end = text.find('\'', k + 1);
        if (end == std::string::npos) fail("a closing quote in \"" + text + "\"");
        k = end + 1;
    };
    quoted();
    if (text[0] == 'P') {
        for (int n = 0; n < 2; ++n) {
            if (k >= text.size() || text[k] != ' ') fail("three quoted texts in \"" + text + "\"");
            ++k;
            quoted();
        }
        if (k != text.size()) fail("the end of the title line \"" + text + "\"");
        return;
    }
    // The rest starts with the blank behind the name, which makes the first word empty. " l
    // 0xff0000 2 0 1 3 4 " gives nine words: five fixed ones and two for each of the two points.
    const std::vector<std::string> words = splitBlanks(text.substr(k));
    // "", style, colour, count, x y..., "" (the blank before the backslash).
    if (words.size() < 5 || !words[0].empty() || !words.back().empty())
        fail("a data line \"D 'name' style colour count points \", got \"" + text + "\"");
    const std::string& style = words[1];
    if (style != "b" && style != "l" && style != "pl" && style != "k" && style.rfind("b(", 0) != 0)
        fail("a style b, b(width), l, pl or k, got \"" + style + "\"");
    if (words[2].rfind("0x", 0) != 0 || words[2].size() != 8) fail("a colour 0xRRGGBB");
    const int64_t count = integer(words[3], "the number of points");
    if (count < 0 || words.size() != static_cast<size_t>(count) * 2 + 5)
        fail("as many x y pairs as the count in \"" + text + "\"");
    for (size_t w = 4; w + 1 < words.size(); ++w) {
        char* end = nullptr;
        std::strtod(words[w].c_str(), &end);
        // For an empty word strtod converts nothing and leaves end at the terminating null, which
        // would pass as a number, hence the separate test. Unlike isDecimal, this accepts
        // exponents.
        if (words[w].empty() || *end != '\0') fail("a number, got \"" + words[w] + "\"");
    }
}

void ReplyReader::readTracePart(Reply& reply)
{
    const std::string head = nextLine();
    // This one line is the whole trace part when there is no trace; no "." follows it.
    if (head == "0 -1 0 ") return;
    if (head == "0") {
        // A symbolic trace is a run of the model, which only an exact
        // analysis gives.
        if (reply.verdict == 'M' || reply.verdict == 'N')
            fail("no symbolic trace after the verdict \"" + std::string(1, reply.verdict) + "\"");
        reply.symbolicTrace = true;
        const std::vector<std::string> words = splitBlanks(nextLine());
        if (words.size() != 2) fail("the trace's length and loop length");
        reply.traceLength = integer(words[0], "the trace length");
        reply.loopLength = integer(words[1], "the loop length");
        // The first state stands alone, then each transition brings the state it leads to, so two
        // transitions give three states. An empty line where a transition could start ends the
        // run.
        reply.traceStates.push_back(symbolicState());
        for (std::string l = nextLine(); !l.empty(); l = nextLine()) {
            reply.traceTransitions.push_back(transitionLine(l));
            expect(".");
            reply.traceStates.push_back(symbolicState());
        }
        expect(".");
        return;
    }
    if (head == "1") {
        reply.concreteTrace = true;
        reply.concreteTransitions = integer(nextLine(), "the number of transitions");
        int64_t transitions = 0;
        for (std::string l = nextLine(); l != "3"; l = nextLine()) {
            if (l.rfind("2 ", 0) == 0) {
                reply.concreteTraceStates.push_back(concreteStateText(l.substr(2), false));
            } else if (l.rfind("0 ", 0) == 0) {
                if (!isDecimal(l.substr(2))) fail("a delay, got \"" + l + "\"");
            } else if (l.rfind("1 ", 0) == 0) {
                // Parsed only for its checks, and the result is dropped: the caller gets the raw
                // line in concreteTraceLines.
                transitionLine(l.substr(2));
                expect(".");
                ++transitions;
            } else {
                fail("a trace line \"2 \", \"0 \", \"1 \" or \"3\", got \"" + l + "\"");
            }
            reply.concreteTraceLines.push_back(l);
        }
        // The count comes before the run, so it can be compared only once the closing "3" has been
        // read.
        if (transitions != reply.concreteTransitions) fail("as many transitions as counted");
        expect("");
        expect(".");
        return;
    }
    fail("a trace part \"0 -1 0 \", \"0\" or \"1\", got \"" + head + "\"");
}

} // namespace reply
