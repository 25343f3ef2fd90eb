/*
 * Reads model files whole into strings and resizes one by replacing its exact declaration text.
 */
#include "support/examples.h"

#include <fstream>
#include <sstream>

std::string readExample(const std::string& name, const char* dir)
{
    std::ifstream in(std::string(dir) + "/" + name);
    std::ostringstream text;
    // An unopened file inserts no characters, so the result stays empty.
    text << in.rdbuf();
    return text.str();
}

std::string fischerExample(int processes)
{
    std::string xml = readExample("fischer.xml");
    const std::string six = "const int N = 6;";
    const size_t at = xml.find(six);
    // An unreadable file also ends here, as empty text has no match.
    if (at == std::string::npos) return {};
    return xml.replace(at, six.size(), "const int N = " + std::to_string(processes) + ";");
}
