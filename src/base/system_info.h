#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace base {

// Memory figures of the machine, all in kB.
struct MemoryInfo {
    uint64_t physTotal = 0;     // MemTotal
    uint64_t physFree = 0;      // MemFree + Buffers
    uint64_t cached = 0;        // Cached
    uint64_t swapTotal = 0;     // SwapTotal
    uint64_t swapFree = 0;      // SwapFree
    uint64_t totalWithSwap = 0; // physTotal + swapTotal
    uint64_t freeWithSwap = 0;  // physFree + swapFree
};

// Reads "/proc/meminfo". False, with every figure 0, when the file cannot be
// read or lacks one of MemTotal, MemFree, Buffers, Cached, SwapTotal,
// SwapFree.
bool readMemoryInfo(MemoryInfo& info);
// The same on a file of that format.
bool readMemoryInfoFrom(const char* path, MemoryInfo& info);

// Resource use of the running process.
struct ProcessInfo {
    uint64_t virtualSize = 0;  // kB
    uint64_t residentSize = 0; // kB
    uint64_t swapped = 0;      // kB
    uint64_t userTime = 0;     // ms
    uint64_t systemTime = 0;   // ms
    uint64_t wallClock = 0;    // ms since the epoch

    // Raises every figure to the larger of its value and the current one,
    // so that a zeroed record keeps the peaks from then on.
    void updatePeak();
    void updatePeak(const ProcessInfo& current) noexcept;
};

// Caches the milliseconds per clock tick and the page size; until it has
// run, times and page-counted sizes read as 0.
void initProcessInfo();
// Fills the record from "/proc/self/stat" and the wall clock.
void readProcessInfo(ProcessInfo& info);
// The same on a file of that format; false (only the wall clock set) when
// it cannot be opened.
bool readProcessInfoFrom(const char* path, ProcessInfo& info);
// Fills every figure but the wall clock from the text of a stat file.
// Fields are counted from the last ')' so that a command name holding
// blanks or parentheses shifts nothing.
void parseProcessStat(std::string_view text, int64_t msPerTick, int64_t pageSize,
                      ProcessInfo& info) noexcept;

// Processor time of the process in seconds.
double cpuSeconds() noexcept;
// The system's text for an error number.
const char* errorText(int code) noexcept;

// strptime-like parser in the POSIX locale. Clears `tm` first; returns the
// rest of `text`, or null on any mismatch. %z adds its offset in seconds,
// plus the system's time-zone offset, to *offset instead of the record.
const char* parseTime(const char* text, const char* format, std::tm* tm, long* offset);

// Hardware addresses of the non-loopback network interfaces: a malloc'ed
// array holding the number of addresses followed by one 64-bit word per
// address (its first eight bytes); null when no socket can be opened or no
// interface is named. The caller frees it.
uint64_t* listHardwareAddresses();

} // namespace base

using base::initProcessInfo;
using base::MemoryInfo;
using base::ProcessInfo;
using base::readMemoryInfo;
using base::readProcessInfo;
