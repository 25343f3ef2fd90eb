/*
 * Gathers figures about the machine and the running process from Linux's proc files and from
 * system calls. Memory and process readers clear the caller's record, parse the text line by line
 * or field by field, and convert to kB and milliseconds. The process figures rest on a tick length
 * and page size cached at file level, so initProcessInfo has to run before the first reading that
 * matters. Hardware addresses take a separate path: interface names are collected first, then each
 * is queried through a socket.
 */
#include "base/system_info.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace base {

namespace {

// Set by initProcessInfo; 0 before.
int32_t msPerTick = 0;
int32_t pageSize = 0;

// The order is that of values[] in readMemoryInfoFrom, which copies the figures out by index.
const char* const MEMINFO_KEYS[6] = {"MemTotal", "MemFree",   "Buffers",
                                     "Cached",   "SwapTotal", "SwapFree"};

// Decimal digits from p, saturating at the largest int64.
uint64_t readDigits(const char*& p)
{
    const uint64_t limit = INT64_MAX;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // The test is value * 10 + digit > limit, rearranged so that it cannot overflow. Once at
        // the limit the value stays there, while p still moves past the remaining digits.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
}

// Only a is folded, so b must be given in lower case; a needs no terminator.
bool equalsIgnoringCase(const char* a, size_t len, const char* b)
{
    if (std::strlen(b) != len) return false;
    for (size_t i = 0; i < len; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// Value and unit of a meminfo line after the ':'.
uint64_t meminfoValue(const char* p)
{
    while (*p != '\0' && !(*p >= '0' && *p <= '9')) ++p;
    uint64_t value = readDigits(p);
    while (*p == ' ' || *p == '\t') ++p;
    size_t unitLength = std::strcspn(p, "\n");
    while (unitLength > 0 && std::isspace(static_cast<unsigned char>(p[unitLength - 1])))
        --unitLength;
    // A unit of kB, a missing one or an unknown one leaves the number as it is, taken as kB. 2048
    // B gives 2, and 3 MB gives 3072.
    if (equalsIgnoringCase(p, unitLength, "b"))
        value >>= 10;
    else if (equalsIgnoringCase(p, unitLength, "mb"))
        value *= 1024;
    else if (equalsIgnoringCase(p, unitLength, "gb"))
        value *= 1048576;
    return value;
}

uint64_t wallClockMs()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

// A stat field as a 64-bit decimal number (optional sign), at most 63
// characters of it; negative values count as 0.
uint64_t statField(std::string_view field)
{
    // strtoll needs a terminated string, which a view into the text does not provide.
    char text[64];
    const size_t n = field.size() < 63 ? field.size() : 63;
    std::memcpy(text, field.data(), n);
    text[n] = '\0';
    // strtoll sets errno when it clamps a number that is out of range; the caller's value is put
    // back.
    const int saved = errno;
    const long long value = std::strtoll(text, nullptr, 10);
    errno = saved;
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

bool readMemoryInfoFrom(const char* path, MemoryInfo& info)
{
    info = MemoryInfo{};
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;

    uint64_t values[6] = {};
    bool found[6] = {};
    int foundCount = 0;
    char line[256];
    while (foundCount < 6 && std::fgets(line, sizeof line, file) != nullptr) {
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        const size_t keyLength = static_cast<size_t>(colon - line);
        for (int k = 0; k < 6; ++k) {
            if (found[k]) continue;
            // The lengths must agree as well, otherwise a shorter key such as "Swap" would pass as
            // a prefix of "SwapTotal".
            if (std::strlen(MEMINFO_KEYS[k]) == keyLength &&
                std::strncmp(line, MEMINFO_KEYS[k], keyLength) == 0) {
                values[k] = meminfoValue(colon + 1);
                found[k] = true;
                ++foundCount;
                break;
            }
        }
    }
    std::fclose(file);
    if (foundCount < 6) return false;

    info.physTotal = values[0];
    info.physFree = values[1] + values[2];
    info.cached = values[3];
    info.swapTotal = values[4];
    info.swapFree = values[5];
    info.totalWithSwap = info.physTotal + info.swapTotal;
    info.freeWithSwap = info.physFree + info.swapFree;
    return true;
}

bool readMemoryInfo(MemoryInfo& info) { return readMemoryInfoFrom("/proc/meminfo", info); }

void initProcessInfo()
{
    const long ticks = sysconf(_SC_CLK_TCK);
    // 100 ticks per second give 10 ms per tick. sysconf returns -1 on failure, which is stored as
    // 0.
    msPerTick = ticks > 0 ? static_cast<int32_t>(1000 / ticks) : 0;
    const long page = sysconf(_SC_PAGESIZE);
    pageSize = page > 0 ? static_cast<int32_t>(page) : 0;
}

// The two size parameters hide the file-level variables of the same names, so the result depends
// on the arguments alone.
void parseProcessStat(std::string_view text, int64_t msPerTick, int64_t pageSize,
                      ProcessInfo& info) noexcept
{
    // Field numbers as documented for /proc/<pid>/stat, counted from 1.
    uint64_t fields[38] = {};
    size_t number = 1;
    // In "7 (a) b) S 1" reading resumes after the last ')', where S is field 3. Without a ')'
    // counting starts at 1.
    const size_t paren = text.rfind(')');
    if (paren != std::string_view::npos) {
        text.remove_prefix(paren + 1);
        number = 3;
    }
    size_t i = 0;
    while (number < 38) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i >= text.size()) break;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        const std::string_view field = text.substr(start, i - start);
        // Earlier fields are only counted, not converted. Fields missing from a short text stay 0.
        if (number >= 14) fields[number] = statField(field);
        ++number;
    }

    const uint64_t tick = msPerTick > 0 ? static_cast<uint64_t>(msPerTick) : 0;
    const uint64_t page = pageSize > 0 ? static_cast<uint64_t>(pageSize) : 0;
    info.virtualSize = fields[23] / 1024;
    // Resident size comes in pages: 300 pages of 4096 bytes give 1200 kB. Field 23 above is in
    // bytes.
    info.residentSize = fields[24] * page / 1024;
    info.swapped = (fields[36] + fields[37]) * page / 1024;
    // Field 16, like 17 below, adds the time of waited-for children. 250 ticks of 10 ms give 2500
    // ms.
    info.userTime = (fields[14] + fields[16]) * tick;
    info.systemTime = (fields[15] + fields[17]) * tick;
}

bool readProcessInfoFrom(const char* path, ProcessInfo& info)
{
    info = ProcessInfo{};
    info.wallClock = wallClockMs();
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    // The real file is a few hundred bytes; more than this is not a stat file.
    constexpr size_t LIMIT = 1 << 16;
    std::string text;
    char chunk[1024];
    size_t n;
    // Read in chunks until the end, since files under /proc report no usable size.
    while (text.size() < LIMIT && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    parseProcessStat(text, msPerTick, pageSize, info);
    return true;
}

void readProcessInfo(ProcessInfo& info) { readProcessInfoFrom("/proc/self/stat", info); }

void ProcessInfo::updatePeak(const ProcessInfo& current) noexcept
{
    auto raise = [](uint64_t& peak, uint64_t value) {
        if (value > peak) peak = value;
    };
    raise(virtualSize, current.virtualSize);
    raise(residentSize, current.residentSize);
    raise(swapped, current.swapped);
    raise(userTime, current.userTime);
    raise(systemTime, current.systemTime);
    raise(wallClock, current.wallClock);
}

void ProcessInfo::updatePeak()
{
    // If the stat file cannot be opened, the zeros in current raise nothing and only the wall
    // clock can advance.
    ProcessInfo current;
    readProcessInfo(current);
    updatePeak(current);
}

// POSIX fixes CLOCKS_PER_SEC at one million, whatever the real resolution.
double cpuSeconds() noexcept { return static_cast<double>(std::clock()) / 1000000.0; }

const char* errorText(int code) noexcept { return std::strerror(code); }

uint64_t* listHardwareAddresses()
{
    constexpr int MAX_INTERFACES = 32;
    // No traffic passes through this socket; the interface ioctls just need a descriptor.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return nullptr;

    char names[MAX_INTERFACES][IFNAMSIZ];
    int count = 0;
    if (FILE* file = std::fopen("/proc/net/dev", "r")) {
        char line[512];
        int lineNumber = 0;
        while (count < MAX_INTERFACES && std::fgets(line, sizeof line, file) != nullptr) {
            if (++lineNumber <= 2) continue;
            const char* p = line;
            while (*p == ' ' || *p == '\t') ++p;
            const char* colon = std::strchr(p, ':');
            if (colon == nullptr) continue;
            const size_t length = static_cast<size_t>(colon - p);
            if (length == 0 || length >= IFNAMSIZ) continue;
            std::memcpy(names[count], p, length);
            names[count][length] = '\0';
            ++count;
        }
        std::fclose(file);
    }
    // Fallback for when the proc file gave no names. SIOCGIFCONF sets ifc_len to the bytes it
    // filled, from which the number of entries follows.
    if (count == 0) {
        struct ifreq requests[MAX_INTERFACES];
        struct ifconf list;
        list.ifc_len = sizeof requests;
        list.ifc_req = requests;
        if (ioctl(fd, SIOCGIFCONF, &list) == 0) {
            const int n = list.ifc_len / static_cast<int>(sizeof(struct ifreq));
            for (int i = 0; i < n && count < MAX_INTERFACES; ++i) {
                std::memcpy(names[count], requests[i].ifr_name, IFNAMSIZ);
                names[count][IFNAMSIZ - 1] = '\0';
                ++count;
            }
        }
    }
    if (count == 0) {
        close(fd);
        return nullptr;
    }

    // Sized for every name found; skipped interfaces leave words at the end unused, because
    // addresses are packed from word 1 on.
    auto* result = static_cast<uint64_t*>(std::malloc((count + 1) * sizeof(uint64_t)));
    if (result == nullptr) {
        close(fd);
        return nullptr;
    }
    uint64_t found = 0;
    for (int i = 0; i < count; ++i) {
        struct ifreq request;
        std::memset(&request, 0, sizeof request);
        std::memcpy(request.ifr_name, names[i], IFNAMSIZ);
        if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) continue;
        // Flags and hardware address share a union in ifreq, so the flags must be tested before
        // the next call overwrites them.
        if (request.ifr_flags & IFF_LOOPBACK) continue;
        if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) continue;
        uint64_t word;
        // An Ethernet address takes up the first six of these eight bytes.
        std::memcpy(&word, request.ifr_hwaddr.sa_data, sizeof word);
        result[1 + found++] = word;
    }
    result[0] = found;
    close(fd);
    return result;
}

} // namespace base
