#pragma once

// Pieces of model XML for the tests of scenario translation, and the errors a
// document recorded as one text (which the property builder tests read too).

#include <string>

#include "modellib/system.h"

namespace scenario_text {

inline std::string label(const std::string& kind, const std::string& text)
{
    return "<label kind='" + kind + "'>" + text + "</label>";
}

// A location whose id is its name; extra holds labels and <committed/> or
// <urgent/>.
inline std::string loc(const std::string& name, const std::string& extra = "")
{
    return "<location id='" + name + "'><name>" + name + "</name>" + extra + "</location>";
}

inline std::string edge(const std::string& from, const std::string& to,
                        const std::string& labels = "")
{
    return "<transition><source ref='" + from + "'/><target ref='" + to + "'/>" + labels +
           "</transition>";
}

inline std::string tmpl(const std::string& name, const std::string& locations,
                        const std::string& init, const std::string& edges = "",
                        const std::string& parameters = "", const std::string& declarations = "")
{
    std::string out = "<template><name>" + name + "</name>";
    if (!parameters.empty()) out += "<parameter>" + parameters + "</parameter>";
    if (!declarations.empty()) out += "<declaration>" + declarations + "</declaration>";
    return out + locations + "<init ref='" + init + "'/>" + edges + "</template>";
}

inline std::string errorsOf(const VORN::TimedAutomataSystem& document)
{
    std::string out;
    for (const auto& e : document.getErrors()) out += (out.empty() ? "" : "; ") + e.message;
    return out;
}

} // namespace scenario_text
