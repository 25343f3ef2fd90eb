#pragma once

// Text written into a model document the tests build: the three characters
// XML gives a meaning to inside an element, escaped.

#include <string>

inline std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}
