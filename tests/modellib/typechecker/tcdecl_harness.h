#pragma once

// Small models written as data, turned into XML model documents and loaded
// through the library's loading entry. The diagnostics of a load are given
// back as text lines "E key `covered text`" (errors) and "W key `covered
// text`" (warnings), in the order they were recorded, so that a test can
// compare the exact list; the covered text is the part of the label or
// declaration that the diagnostic's span covers.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modellib/loader.h"
#include "modellib/system.h"
#include "modellib/systembuilder.h"
#include "modellib/typechecker.h"
#include "modellib/xmlreader.h"

#include "../support/test_support.h"

namespace tcdecl {

using namespace VORN;
using kelmir_test::escapeXml;

// Fields left out of a brace list are empty (the braces say so to the
// compiler's missing-initialiser check).
struct Location {
    std::string name;
    std::string invariant{};
    std::string rate{}; // exponential rate
    bool urgent = false;
    bool committed = false;
};

struct Edge {
    std::string source; // location or branch point name
    std::string target;
    std::string select{};
    std::string guard{};
    std::string sync{};
    std::string update{};
    std::string probability{};
    bool controllable = true;
};

struct Template {
    std::string name = "P";
    std::string parameters;
    std::string declaration;
    // One location "L0" when none is given; the first is the initial one.
    std::vector<Location> locations;
    std::vector<std::string> branchpoints;
    std::vector<Edge> edges;
};

// A scenario chart over instance lines named after templates or instances.
struct Scenario {
    struct Element {
        std::string from; // instance line id (source or anchor)
        std::string to;   // target instance line id (messages only)
        std::string label;
    };
    std::string name = "S";
    std::vector<std::pair<std::string, std::string>> lines; // id, instance name
    std::vector<Element> messages;
    std::vector<Element> conditions;
    std::vector<Element> updates;
};

struct Model {
    std::string declaration;
    std::vector<Template> templates;
    std::vector<Scenario> scenarios;
    // "system" line and what follows it (IO, progress, gantt); the default
    // composes every template without parameters.
    std::string system;
};

// The XML text of a model, and the texts it holds by the path under which
// the reader hands them to the parser.
class ModelText {
public:
    explicit ModelText(const Model& model)
    {
        xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n";
        element("declaration", "/nta/declaration", model.declaration);
        int t = 0;
        for (const Template& templ : model.templates) {
            ++t;
            const std::string path = "/nta/template[" + std::to_string(t) + "]";
            xml += "<template><name>" + escapeXml(templ.name) + "</name>";
            if (!templ.parameters.empty()) {
                element("parameter", path + "/parameter", templ.parameters);
            }
            if (!templ.declaration.empty()) {
                element("declaration", path + "/declaration", templ.declaration);
            }
            std::vector<Location> locations = templ.locations;
            if (locations.empty()) locations.push_back(Location{"L0"});
            int l = 0;
            for (const Location& loc : locations) {
                ++l;
                const std::string lpath = path + "/location[" + std::to_string(l) + "]";
                xml += "<location id=\"" + escapeXml(loc.name) + "\"><name>" + escapeXml(loc.name) +
                       "</name>";
                int label = 0;
                if (!loc.invariant.empty()) {
                    label = addLabel(lpath, label, "invariant", loc.invariant);
                }
                if (!loc.rate.empty()) label = addLabel(lpath, label, "exponentialrate", loc.rate);
                if (loc.urgent) xml += "<urgent/>";
                if (loc.committed) xml += "<committed/>";
                xml += "</location>\n";
            }
            for (const std::string& b : templ.branchpoints) {
                xml += "<branchpoint id=\"" + escapeXml(b) + "\"/>\n";
            }
            xml += "<init ref=\"" + escapeXml(locations.front().name) + "\"/>\n";
            int e = 0;
            for (const Edge& edge : templ.edges) {
                ++e;
                const std::string epath = path + "/transition[" + std::to_string(e) + "]";
                xml += std::string("<transition") +
                       (edge.controllable ? "" : " controllable=\"false\"") + "><source ref=\"" +
                       escapeXml(edge.source) + "\"/><target ref=\"" + escapeXml(edge.target) +
                       "\"/>";
                int label = 0;
                const std::pair<const char*, const std::string*> labels[] = {
                    {"select", &edge.select},
                    {"guard", &edge.guard},
                    {"synchronisation", &edge.sync},
                    {"assignment", &edge.update},
                    {"probability", &edge.probability}};
                for (const auto& [kind, value] : labels) {
                    if (!value->empty()) label = addLabel(epath, label, kind, *value);
                }
                xml += "</transition>\n";
            }
            xml += "</template>\n";
        }
        int s = 0;
        for (const Scenario& chart : model.scenarios) {
            ++s;
            const std::string path = "/nta/lscTemplate[" + std::to_string(s) + "]";
            xml += "<lsc><name>" + escapeXml(chart.name) +
                   "</name><type>Universal</type><mode>permissive</mode>";
            for (const auto& [id, name] : chart.lines) {
                xml += "<instance id=\"" + escapeXml(id) + "\"><name>" + escapeXml(name) +
                       "</name></instance>";
            }
            int location = 0;
            int m = 0;
            for (const Scenario::Element& e : chart.messages) {
                const std::string mpath = path + "/message[" + std::to_string(++m) + "]";
                xml += "<message><source ref=\"" + escapeXml(e.from) + "\"/><target ref=\"" +
                       escapeXml(e.to) + "\"/><lsclocation>" + std::to_string(++location) +
                       "</lsclocation>";
                addLabel(mpath, 0, "message", e.label);
                xml += "</message>";
            }
            int c = 0;
            for (const Scenario::Element& e : chart.conditions) {
                const std::string cpath = path + "/condition[" + std::to_string(++c) + "]";
                xml += "<condition><anchor instanceid=\"" + escapeXml(e.from) +
                       "\"/><lsclocation>" + std::to_string(++location) +
                       "</lsclocation><temperature>hot</temperature>";
                addLabel(cpath, 0, "condition", e.label);
                xml += "</condition>";
            }
            int u = 0;
            for (const Scenario::Element& e : chart.updates) {
                const std::string upath = path + "/update[" + std::to_string(++u) + "]";
                xml += "<update><anchor instanceid=\"" + escapeXml(e.from) + "\"/><lsclocation>" +
                       std::to_string(++location) + "</lsclocation>";
                addLabel(upath, 0, "update", e.label);
                xml += "</update>";
            }
            xml += "</lsc>\n";
        }
        std::string system = model.system;
        if (system.empty()) {
            system = "system ";
            for (size_t i = 0; i < model.templates.size(); ++i) {
                system += (i ? ", " : "") + model.templates[i].name;
            }
            system += ";";
        }
        element("system", "/nta/system", system);
        xml += "</nta>\n";
    }

    std::string xml;
    std::map<std::string, std::string> texts; // path -> text

private:
    void element(const char* tag, const std::string& path, const std::string& text)
    {
        texts[path] = text;
        xml += std::string("<") + tag + ">" + escapeXml(text) + "</" + tag + ">\n";
    }

    int addLabel(const std::string& owner, int label, const char* kind, const std::string& text)
    {
        ++label;
        texts[owner + "/label[" + std::to_string(label) + "]"] = text;
        xml += std::string("<label kind=\"") + kind + "\">" + escapeXml(text) + "</label>";
        return label;
    }
};

// The text a diagnostic's span covers, or a marker when the span does not
// lie within one known text.
inline std::string coveredText(const ModelText& text, const diagnostic_t& d)
{
    if (d.start.path != d.end.path) return "<across texts>";
    auto it = text.texts.find(d.start.path);
    if (it == text.texts.end()) return "<" + d.start.path + ">";
    const int64_t from =
        int64_t(d.start.offset) + int64_t(uint32_t(d.span.start)) - int64_t(d.start.position);
    const int64_t to =
        int64_t(d.end.offset) + int64_t(uint32_t(d.span.end)) - int64_t(d.end.position);
    if (from < 0 || to < from || to > int64_t(it->second.size())) return "<bad span>";
    return it->second.substr(size_t(from), size_t(to - from));
}

inline std::vector<std::string> describe(const ModelText& text, const TimedAutomataSystem& doc)
{
    std::vector<std::string> lines;
    for (const diagnostic_t& d : doc.getErrors()) {
        lines.push_back("E " + d.message + " `" + coveredText(text, d) + "`");
    }
    for (const diagnostic_t& d : doc.getWarnings()) {
        lines.push_back("W " + d.message + " `" + coveredText(text, d) + "`");
    }
    return lines;
}

// Loads the model into the document and returns its diagnostics.
inline std::vector<std::string> load(const Model& model, TimedAutomataSystem& doc)
{
    const ModelText text(model);
    loadXmlModelText(text.xml.c_str(), doc, true);
    return describe(text, doc);
}

inline std::vector<std::string> load(const Model& model)
{
    TimedAutomataSystem doc;
    return load(model, doc);
}

// What the builders report for a model, and what the type checker reports
// when it is run all the same: for the declarations that the builders
// already refuse, the checker's own rule can only be seen this way.
struct ForcedCheck {
    std::vector<std::string> builder;
    std::vector<std::string> checker;
};

inline ForcedCheck checkDespiteBuilder(const Model& model)
{
    TimedAutomataSystem doc;
    const ModelText text(model);
    {
        SystemBuilder builder(doc);
        readXmlModelText(text.xml.c_str(), &builder, true);
    }
    ForcedCheck result;
    result.builder = describe(text, doc);
    doc.clearErrors();
    doc.clearWarnings();
    TypeChecker checker(doc);
    doc.accept(checker);
    result.checker = describe(text, doc);
    return result;
}

// Global declarations and one template with one location and no edges.
inline Model declarations(const std::string& globals, const std::string& local = "")
{
    Model model;
    model.declaration = globals;
    Template templ;
    templ.declaration = local;
    model.templates.push_back(templ);
    return model;
}

} // namespace tcdecl
