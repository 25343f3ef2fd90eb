#pragma once

// Loading a model document and listing what the simulator shows of it.

namespace server {

void newXMLSystem2();
void newXMLSystem3();

} // namespace server
