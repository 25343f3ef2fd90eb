#pragma once

// Helpers shared by the model library's tests: reading files, describing the
// diagnostics of a document, naming node kinds in builder scripts, and
// running builder calls the way the text parser does.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "modellib/exceptions.h"
#include "modellib/nodekind.h"
#include "modellib/system.h"

namespace kelmir_test {

// The whole text of a file; a file that cannot be read fails the test.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "message@path:line:column (context)" for every error of the document,
// joined by "; ".
inline std::string errorsOf(const VORN::TimedAutomataSystem& system)
{
    std::string text;
    for (const VORN::diagnostic_t& e : system.getErrors()) {
        if (!text.empty()) text += "; ";
        text += e.message + "@" + e.start.path + ":" + std::to_string(e.start.line) + ":" +
                std::to_string(static_cast<int64_t>(e.span.start) - e.start.position);
        if (!e.context.empty()) text += " " + e.context;
    }
    return text;
}

// "message@start,end" for every diagnostic, in order.
inline std::vector<std::string> describe(const std::vector<VORN::diagnostic_t>& list)
{
    std::vector<std::string> out;
    for (const VORN::diagnostic_t& d : list) {
        out.push_back(d.message + "@" + std::to_string(d.span.start) + "," +
                      std::to_string(d.span.end));
    }
    return out;
}

// A diagnostic as a test expects it: the message and the text its span
// covers.
struct Diagnostic {
    std::string message;
    std::string at;

    bool operator==(const Diagnostic&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Diagnostic& d)
{
    return os << d.message << " at \"" << d.at << "\"";
}

inline void PrintTo(const Diagnostic& d, std::ostream* os) { *os << d; }

// A text escaped for an XML element or attribute value.
inline std::string escapeXml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A node kind in a builder script: by name, or by number.
inline VORN::nodekind_t kindArg(const std::string& text)
{
    using VORN::nodekind_t;
    static const std::map<std::string, nodekind_t> names = {
        {"PLUS", nodekind_t::PLUS},
        {"MINUS", nodekind_t::MINUS},
        {"MULT", nodekind_t::MULT},
        {"DIV", nodekind_t::DIV},
        {"AND", nodekind_t::AND},
        {"OR", nodekind_t::OR},
        {"NOT", nodekind_t::NOT},
        {"LT", nodekind_t::LT},
        {"LE", nodekind_t::LE},
        {"GT", nodekind_t::GT},
        {"GE", nodekind_t::GE},
        {"EQ", nodekind_t::EQ},
        {"MIN", nodekind_t::MIN},
        {"ASSIGN", nodekind_t::ASSIGN},
        {"ASSIGN_PLUS", nodekind_t::ASSIGN_PLUS},
        {"ABS", nodekind_t::ABS},
        {"POW", nodekind_t::POW},
        {"FMA", nodekind_t::FMA},
        {"BOX", nodekind_t::BOX},
        {"DIAMOND", nodekind_t::DIAMOND},
        {"EF", nodekind_t::EF},
        {"AG", nodekind_t::AG},
        {"LEADS_TO", nodekind_t::LEADS_TO},
        {"NARY_OR_LIST", nodekind_t::NARY_OR_LIST},
        {"CONTROL_T_STAR2", nodekind_t::CONTROL_T_STAR2},
        {"MITL_NEXT", nodekind_t::MITL_NEXT},
    };
    auto it = names.find(text);
    if (it != names.end()) return it->second;
    return static_cast<nodekind_t>(std::stoi(text));
}

// Runs one builder call as the text parser does: a TypeException becomes an
// error of the document at the builder's current span; any other exception
// goes to the caller.
template <class Builder, class Call>
void recordTypeErrors(Builder& builder, Call&& call)
{
    try {
        call();
    } catch (const VORN::TypeException& e) {
        builder.formatError("%s", e.what());
    }
}

} // namespace kelmir_test
