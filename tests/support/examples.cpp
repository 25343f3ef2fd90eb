#include "support/examples.h"

#include <fstream>
#include <sstream>

std::string readExample(const std::string& name, const char* dir)
{
    std::ifstream in(std::string(dir) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
