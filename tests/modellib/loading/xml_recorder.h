#pragma once

// A builder for the tests of the XML reader: records every protocol call
// like the parser tests' recorder, keeps the line records in a position
// table of its own, and reports each error as "message@path:line:column".

#include <string>
#include <vector>

#include "../support/parser_recorder.h"
#include "modellib/positions.h"

namespace kelmir_test {

class XmlRecorder : public RecordingBuilder {
public:
    VORN::Positions positions;
    std::vector<std::string> located; // errors with their place
    std::vector<std::string> texts;   // the texts handed to the parser, in order

    void addSourceText(uint32_t /*position*/, const char* text) override { texts.push_back(text); }

    void addPosition(uint32_t position, int32_t offset, int32_t line,
                     const std::string& path) override
    {
        RecordingBuilder::addPosition(position, offset, line, path);
        positions.add(position, offset, line, path);
    }

    void handleError(const std::string& message) override
    {
        RecordingBuilder::handleError(message);
        located.push_back(message + "@" + place(spanStart));
    }

    std::string place(uint32_t position) const
    {
        if (positions.empty()) return "?";
        const auto& line = positions.find(position);
        return line.path + ":" + std::to_string(line.line) + ":" +
               std::to_string(position - line.position);
    }

    // The errors with their places, joined by "; ".
    std::string errorPlaces() const { return joined(located); }

    // The calls that describe the document's structure: templates,
    // locations, edges and their labels, scenario parts, queries, the end.
    std::string structure() const
    {
        std::vector<std::string> kept;
        for (const std::string& call : recorded) {
            if (call.rfind("proc", 0) == 0 || call.rfind("query", 0) == 0 ||
                call.rfind("hasPrechart", 0) == 0 || call == "done") {
                kept.push_back(call);
            }
        }
        return joined(kept);
    }

private:
    static std::string joined(const std::vector<std::string>& items)
    {
        std::string text;
        for (const std::string& item : items) {
            if (!text.empty()) text += "; ";
            text += item;
        }
        return text;
    }
};

} // namespace kelmir_test
