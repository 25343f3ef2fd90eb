#pragma once

// Query commands, their result reply, progress lines and the system
// information command.

#include "base/system_info.h"
#include "verifier/checker/job.h"
#include "verifier/core/statistics.h"

#include <cstdint>
#include <string>

namespace server {

void modelCheck();
void modelCheckFromState();
void getSystemInfo();

// The server's job: an AbstractJob that reports progress while it runs and
// refuses a query with a protocol error.
class Job : public AbstractJob {
public:
    explicit Job(const ParsedProperty& property) : AbstractJob(property) {}

    void onFinished() override { loadEntry = nullptr; }
    // Counts the call; after tickLimit calls measures the time, and when
    // more than half a second has passed writes a progress line and sets
    // the limit to the calls per second, else doubles the limit.
    void tick(SymbolicState* state) override;
    // Throws ProtocolError with the message taken literally.
    void fail(const char* message) override;

    MemoryInfo memoryInfo;
    ProcessInfo processPeak;
    uint64_t lastProgressTime = 0;
    // The statistic "Load" as last found in the collector, or null.
    const DefaultStatisticsCollector::Entry* loadEntry = nullptr;
    int tickCount = 0;
    int tickLimit = 0;
    int tickTotal = 0;
};

// "progress", the load and nine memory and time figures, " .".
void writeProgressLine(Job& job);

// Checks the job's query and writes the whole result reply.
void runQuery(Job& job, const std::string& query);

} // namespace server
