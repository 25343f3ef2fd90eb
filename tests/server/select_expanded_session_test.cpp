// Networks written twice, once with a select and once with every value of it
// written out by hand as an edge of its own: the copies of a select range
// share code and clock guards where their labels hold the value only as a
// number, and each must still act exactly as its own edge would. The
// verdicts, the traces and the concrete steps of both must be the same, but
// for how a transition names the edge it takes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/xml_text.h"

// Named, as the test files are compiled several to a unit.
namespace select_expanded_session {

struct EdgeText {
    const char* source;
    const char* target;
    const char* guard;
    const char* sync;
    const char* update;
};

struct TemplateText {
    const char* name;
    const char* declarations;
    // Location ids, each its own name; the first is the initial one.
    std::vector<const char*> locations;
    const char* invariant; // of the first location; may be empty
    std::vector<EdgeText> edges;
    // Labels of the select edge, "$" where the value stands.
    EdgeText select;
    int last; // the select range is [0, last]
};

// Every template's select edge is its edge number 3 (unreachable edges from a
// location no run enters fill the numbers below): a transition names the
// copy for value v "p 3 v ;" and the hand-written edge for it "p 3+v ;".
constexpr int selectEdge = 3;

std::string replaced(const std::string& text, const std::string& value)
{
    std::string out;
    for (char c : text) {
        if (c == '$')
            out += value;
        else
            out += c;
    }
    return out;
}

std::string transition(const EdgeText& e, const std::string& select = "")
{
    const auto label = [](const char* kind, const std::string& text) {
        return text.empty()
                   ? std::string()
                   : "<label kind=\"" + std::string(kind) + "\">" + xmlEscaped(text) + "</label>";
    };
    return "<transition><source ref=\"" + std::string(e.source) + "\"/><target ref=\"" + e.target +
           "\"/>" + label("select", select) + label("guard", e.guard) +
           label("synchronisation", e.sync) + label("assignment", e.update) + "</transition>";
}

std::string network(const char* declarations, const std::vector<TemplateText>& templates,
                    bool expanded)
{
    std::string text = "<nta><declaration>" + xmlEscaped(declarations) + "</declaration>";
    std::string system = "system ";
    for (const TemplateText& t : templates) {
        text += "<template><name>" + std::string(t.name) + "</name><declaration>" +
                xmlEscaped(t.declarations) + "</declaration>";
        for (size_t k = 0; k < t.locations.size(); ++k) {
            text += "<location id=\"" + std::string(t.locations[k]) + "\"><name>" + t.locations[k] +
                    "</name>";
            if (k == 0 && *t.invariant != '\0')
                text += "<label kind=\"invariant\">" + xmlEscaped(t.invariant) + "</label>";
            text += "</location>";
        }
        text += "<location id=\"zz\"><name>zz</name></location>";
        text += "<init ref=\"" + std::string(t.locations[0]) + "\"/>";
        std::vector<EdgeText> edges = t.edges;
        while (edges.size() < selectEdge) edges.push_back({"zz", "zz", "", "", ""});
        for (const EdgeText& e : edges) text += transition(e);
        if (expanded) {
            for (int v = 0; v <= t.last; ++v) {
                const std::string value = std::to_string(v);
                const std::string guard = replaced(t.select.guard, value);
                const std::string sync = replaced(t.select.sync, value);
                const std::string update = replaced(t.select.update, value);
                text += transition({t.select.source, t.select.target, guard.c_str(), sync.c_str(),
                                    update.c_str()});
            }
        } else {
            const std::string guard = replaced(t.select.guard, "i");
            const std::string sync = replaced(t.select.sync, "i");
            const std::string update = replaced(t.select.update, "i");
            text += transition(
                {t.select.source, t.select.target, guard.c_str(), sync.c_str(), update.c_str()},
                "i : int[0," + std::to_string(t.last) + "]");
        }
        text += "</template>";
        system += std::string(system == "system " ? "" : ", ") + t.name;
    }
    return text + "<system>" + system + ";</system></nta>\n";
}

// Where an error context points: the select adds a label, and the edges
// written out are transitions of their own.
std::string withoutLabelPaths(const std::string& reply)
{
    static const std::regex path("/transition\\[\\d+\\]/label\\[\\d+\\]");
    return std::regex_replace(reply, path, "/transition[_]/label[_]");
}

// A transition of the expanded network written as that of the select one
// ("p 3 v ;" for "p 3+v ;") would be, so that both replies read alike.
std::string asExpanded(const std::string& reply)
{
    // The record's closing " ; " is left to be read again: a transition of
    // a synchronisation has one record per process on one line.
    static const std::regex record("(^|[ \\n])(\\d+) " + std::to_string(selectEdge) + " (\\d+) ;");
    std::string out;
    auto from = reply.cbegin();
    for (std::sregex_iterator it(reply.begin(), reply.end(), record), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.append(from, m[0].first);
        out += m[1].str() + m[2].str() + " " + std::to_string(selectEdge + std::stoi(m[3].str())) +
               " ;";
        from = m[0].second;
    }
    out.append(from, reply.cend());
    return out;
}

struct Case {
    const char* name;
    const char* declarations;
    std::vector<TemplateText> templates;
    std::vector<const char*> queries;
    // Concrete steps from the initial state: the delay, the state, and the
    // transition as its records with the select value of the copy, "$"
    // where a record "p 3 v" names it.
    struct Step {
        const char* delay;
        const char* state;
        const char* select;   // e.g. "1 0 3 1 2"
        const char* expanded; // e.g. "1 0 5 0"
    };
    std::vector<Step> steps;
    // The steps refused (by the guard, or not offered), alike in both.
    size_t refused;
};

std::string session(const Case& c, bool expanded)
{
    std::string input = loadText(network(c.declarations, c.templates, expanded));
    for (const char* trace : {"0", "1"}) {
        input += "setOptions\ntrace " + std::string(trace) + "\n.\n";
        for (const char* q : c.queries) input += query(q);
    }
    input += "getInitialState\n";
    input += "concreteGetInitial\n";
    for (const Case::Step& s : c.steps)
        input += "concreteGetSuccessor\n" + std::string(s.delay) + "\n" + s.state + "\n" +
                 (expanded ? s.expanded : s.select) + "\n.\n";
    return input;
}

TEST(SelectExpandedSession, SelectCopiesAnswerAsEdgesWrittenOut)
{
    const std::vector<Case> cases = {
        {"value in the guard, the update and a clock bound",
         "int[0,99] v;",
         {{"P",
           "clock x;",
           {"a", "b"},
           "x <= 6",
           {{"b", "a", "", "", "x = 0"}},
           {"a", "b", "v == $ && x >= $", "", "v = 2 * $ + 1"},
           5}},
         {"E<> v == 7", "E<> P.b && v == 11", "A[] not deadlock", "sup: v", "E<> P.b && P.x < 2",
          "inf{P.b}: P.x"},
         {{"1.5", "1 0 3 0 0 2", "1 0 3 1 0", "1 0 3 0"},
          {"0", "1 0 3 1 0 1", "1 0 3 1 1", "1 0 4 0"},
          {"0", "1 0 3 3 0 4", "1 0 3 1 3", "1 0 6 0"},
          {"0", "1 0 3 2 0 4", "1 0 3 1 3", "1 0 6 0"}},
         1},
        {"value in an upper clock bound and a reset pattern",
         "int v; const int k = 2;",
         {{"P",
           "clock x; clock y;",
           {"a", "b"},
           "",
           {{"b", "a", "y >= 1", "", "y = 0"}},
           {"a", "b", "x < $ && y <= k + $", "", "v = $, x = 0"},
           3}},
         {"E<> v == 3", "E<> P.b && P.y > 4", "A[] not deadlock", "sup{P.b}: P.y", "E[] P.x < 10"},
         {{"0.5", "1 0 4 0 0 0 0", "1 0 3 1 1", "1 0 4 0"},
          {"0", "1 0 4 0 0 2 0", "1 0 3 1 1", "1 0 4 0"},
          {"0", "1 0 4 0 0 0 5", "1 0 3 1 2", "1 0 5 0"}},
         2},
        {"synchronisation by value between two selects",
         "chan c[3]; int w; int r;",
         {{"S",
           "clock x;",
           {"s0", "s1"},
           "x <= 4",
           {{"s1", "s0", "x >= 1", "", "x = 0"}},
           {"s0", "s1", "x >= $", "c[$]!", "w = $"},
           2},
          {"R",
           "",
           {"r0", "r1"},
           "",
           {{"r1", "r0", "", "", ""}},
           {"r0", "r1", "$ != 1", "c[$]?", "r = $ + 1"},
           2}},
         {"E<> r == 3", "E<> r == 2", "A[] not deadlock", "sup: r", "E<> S.s1 && R.r1 && w == 2"},
         {{"2", "2 0 0 4 0 0 0 0", "2 0 3 1 2 1 3 1 2", "2 0 5 0 1 5 0"},
          {"0", "2 0 0 4 0 0 0 0", "2 0 3 1 0 1 3 1 0", "2 0 3 0 1 3 0"},
          {"0", "2 0 0 4 0 0 0 1", "2 0 3 1 1 1 3 1 1", "2 0 4 0 1 4 0"}},
         2},
        {"value squared and in an array index",
         "int arr[4]; int s;",
         {{"P",
           "clock x;",
           {"a", "b"},
           "x <= 3",
           {{"b", "a", "", "", "x = 0"}},
           {"a", "a", "arr[$] == 0 && x >= 1", "", "arr[$] = $ * $ + 1, s = s + $, x = 0"},
           3}},
         {"E<> arr[3] == 10 && arr[1] == 2", "E<> s > 5", "A[] not deadlock", "sup: s"},
         {{"1", "1 0 7 0 0 0 0 0 0 0", "1 0 3 1 3", "1 0 6 0"},
          {"0.5", "1 0 7 0 0 0 10 0 0 1", "1 0 3 1 1", "1 0 4 0"},
          {"1", "1 0 7 0 0 0 10 0 0 0", "1 0 3 1 3", "1 0 6 0"}},
         2},
    };
    // Every network is finite and small: the replies are compared through
    // regular expressions, which cost far more than the server on a long
    // trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServerRun select = runServer(session(c, false));
        const ServerRun expanded = runServer(session(c, true));
        ASSERT_FALSE(select.timedOut);
        ASSERT_FALSE(expanded.timedOut);
        EXPECT_EQ(select.exitStatus, 0);
        EXPECT_EQ(expanded.exitStatus, 0);
        EXPECT_EQ(select.errorOutput, "");
        EXPECT_EQ(expanded.errorOutput, "");
        // No query may be refused, nor any step that was meant to be taken.
        EXPECT_EQ(occurrences(select.output, "\nerror\n"), c.refused) << select.output;
        EXPECT_EQ(withoutLabelPaths(asExpanded(select.output)), withoutLabelPaths(expanded.output));
    }
}

} // namespace select_expanded_session
