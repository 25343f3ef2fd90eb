#pragma once

// The concrete simulator's commands: the initial concrete state and the
// successor of a client state after a chosen transition, with the delay
// windows of every transition enabled from it and the intervals of the
// model's Gantt charts.

namespace server {

void concreteGetInitial();
void concreteGetSuccessor();

} // namespace server
