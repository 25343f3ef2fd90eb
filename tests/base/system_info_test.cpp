/*
 * Tests the readers for memory and process figures, a few small system helpers and the time
 * parser. Fixture files and generated stat lines give exact expectations, while the tests on the
 * live machine assert only relations that hold on any host, and skip when /proc cannot be read.
 * Memory sizes come out in kilobytes and times in milliseconds. Tick length and page size are
 * either passed to the stat parser directly or set up by initProcessInfo, which therefore runs
 * before the file-reading tests. The parseTime tests cover the fields it stores, the text it
 * leaves over, its null result and the zone offset.
 */
#include "base/system_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <unistd.h>

namespace {

// Returns a temporary; callers use its c_str() within the same expression, as the pointer dies
// with it.
std::string dataFile(const char* name) { return std::string(KELMIR_TEST_DATA_DIR) + "/" + name; }

TEST(MemoryInfo, TypicalFile)
{
    MemoryInfo m;
    ASSERT_TRUE(base::readMemoryInfoFrom(dataFile("meminfo_typical").c_str(), m));
    EXPECT_EQ(m.physTotal, 8000000u);
    EXPECT_EQ(m.physFree, 500u); // MemFree 400 + Buffers 100
    // Cached memory is reported on its own and does not enter physFree, which stays at 500 despite
    // this much larger figure.
    EXPECT_EQ(m.cached, 1234567u);
    EXPECT_EQ(m.swapTotal, 2000000u);
    EXPECT_EQ(m.swapFree, 1000u);
    EXPECT_EQ(m.totalWithSwap, 10000000u);
    // Sum of the two free figures: 500 + 1000.
    EXPECT_EQ(m.freeWithSwap, 1500u);
}

TEST(MemoryInfo, UnitsAreScaledToKilobytes)
{
    MemoryInfo m;
    ASSERT_TRUE(base::readMemoryInfoFrom(dataFile("meminfo_units").c_str(), m));
    EXPECT_EQ(m.physTotal, 2097152u);     // 2 GB
    // Units scale by powers of 1024 whatever their letter case, and a bare number counts as
    // kilobytes: 3072 + 7 = 3079.
    EXPECT_EQ(m.physFree, 3 * 1024u + 7); // 3 mB plus Buffers without a unit
    EXPECT_EQ(m.cached, 5u);              // 5120 b
    EXPECT_EQ(m.swapTotal, 1048576u);     // 1 Gb
    EXPECT_EQ(m.swapFree, 10u);           // KB is taken as it is
}

TEST(MemoryInfo, MissingKeyOrFileGivesZeros)
{
    const char* files[] = {"meminfo_no_swapfree", "no_such_file", "stat_plain"};
    for (const char* name : files) {
        MemoryInfo m;
        // Non-zero values are planted first to prove that a failed read clears the structure and
        // leaves no stale figures.
        m.physTotal = 99;
        m.freeWithSwap = 99;
        EXPECT_FALSE(base::readMemoryInfoFrom(dataFile(name).c_str(), m)) << name;
        const MemoryInfo zero;
        EXPECT_EQ(std::memcmp(&m, &zero, sizeof m), 0) << name;
    }
}

TEST(MemoryInfo, ReadsThisMachine)
{
    if (access("/proc/meminfo", R_OK) != 0) GTEST_SKIP() << "no /proc/meminfo";
    MemoryInfo m;
    // Library calls do not reset errno on success, so an earlier value would otherwise be mistaken
    // for one set by readMemoryInfo.
    errno = 0;
    ASSERT_TRUE(readMemoryInfo(m));
    EXPECT_EQ(errno, 0); // the server reports a non-zero errno as a failure
    EXPECT_GT(m.physTotal, 0u);
    EXPECT_LE(m.physFree, m.physTotal);
    EXPECT_EQ(m.totalWithSwap, m.physTotal + m.swapTotal);
}

// Holds for a tick of 10 ms and a page of 4096 bytes. Pages become kilobytes by a factor of 4, so
// the 8 swapped pages give 32.
void expectFixtureFigures(const ProcessInfo& p)
{
    EXPECT_EQ(p.virtualSize, 102400u); // 104857600 bytes
    EXPECT_EQ(p.residentSize, 10240u); // 2560 pages of 4096 bytes
    EXPECT_EQ(p.swapped, 32u);         // 3 + 5 pages
    EXPECT_EQ(p.userTime, 2800u);      // (250 + 30) ticks of 10 ms
    EXPECT_EQ(p.systemTime, 700u);     // (50 + 20) ticks
}

// A file that cannot be opened yields an empty string, so a caller has to rule that out before
// trusting figures parsed from it.
std::string readFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// In a stat line the process name stands in parentheses and may itself contain spaces or
// parentheses. Only the last closing one marks reliably where the numbered fields go on.
TEST(ProcessInfo, FieldsAreCountedFromTheLastParenthesis)
{
    for (const char* name : {"stat_plain", "stat_odd_name"}) {
        SCOPED_TRACE(name);
        const std::string text = readFile(dataFile(name));
        ASSERT_FALSE(text.empty());
        ProcessInfo p;
        base::parseProcessStat(text, 10, 4096, p);
        expectFixtureFigures(p);
    }
}

TEST(ProcessInfo, BeforeInitialisationOnlyTheVirtualSizeIsFilled)
{
    ProcessInfo p;
    // Tick and page size are zero here, so figures that depend on them come out as 0. The virtual
    // size is given in bytes and needs neither.
    base::parseProcessStat(readFile(dataFile("stat_plain")), 0, 0, p);
    EXPECT_EQ(p.virtualSize, 102400u);
    EXPECT_EQ(p.residentSize, 0u);
    EXPECT_EQ(p.swapped, 0u);
    EXPECT_EQ(p.userTime, 0u);
    EXPECT_EQ(p.systemTime, 0u);
}

// A stat line with the given fields (numbered from 1) and "0" elsewhere.
std::string statLine(std::initializer_list<std::pair<int, const char*>> fields, int count = 40)
{
    std::string line;
    for (int n = 1; n <= count; ++n) {
        // The default name comes first so that an entry for field 2 can replace it, as the cases
        // with "(a b)" and "x" do.
        const char* value = n == 2 ? "(x)" : "0";
        for (const auto& [number, text] : fields)
            if (number == n) value = text;
        if (n > 1) line += ' ';
        line += value;
    }
    return line + "\n";
}

TEST(ProcessInfo, ShortOrOddTextsFillWhatTheyHold)
{
    struct {
        // The tick is 1 ms, so userTime is simply field 14 plus field 16. Field 23 is in bytes:
        // 2048 becomes 2. A number too large for 64 bits is held at INT64_MAX instead of wrapping.
        std::string text;
        uint64_t virtualSize;
        uint64_t userTime;
    } cases[] = {
        {"", 0, 0},
        {"1 (x) R", 0, 0},
        {statLine({{14, "-5"}, {16, "7"}}), 0, 7},       // a negative count is 0
        {statLine({{14, "4"}, {23, "2048"}}, 23), 2, 4}, // the text ends early
        {statLine({{2, "(a b)"}, {14, "3"}, {23, "4096"}}), 4, 3},
        {statLine({{14, "999999999999999999999999"}}), 0, uint64_t(INT64_MAX)},
        // Without a closing parenthesis the fields are counted from the start.
        {statLine({{2, "x"}, {14, "6"}}), 0, 6},
    };
    for (const auto& c : cases) {
        ProcessInfo p;
        base::parseProcessStat(c.text, 1, 4096, p);
        EXPECT_EQ(p.virtualSize, c.virtualSize) << c.text;
        EXPECT_EQ(p.userTime, c.userTime) << c.text;
    }
}

TEST(ProcessInfo, ReadsFilesAndTheWallClock)
{
    initProcessInfo();
    ProcessInfo p;
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr)) * 1000;
    ASSERT_TRUE(base::readProcessInfoFrom(dataFile("stat_plain").c_str(), p));
    // One second of slack allows for a difference between the two clock readings.
    EXPECT_GE(p.wallClock + 1000, before);
    EXPECT_EQ(p.virtualSize, 102400u);
    // Uses the machine's real page size, unlike the parser tests, because initProcessInfo has
    // taken it from the system.
    EXPECT_EQ(p.residentSize, 2560u * sysconf(_SC_PAGESIZE) / 1024);

    // The structure still holds the previous figures. A failed read must zero them but still set
    // the wall clock.
    EXPECT_FALSE(base::readProcessInfoFrom(dataFile("no_such_file").c_str(), p));
    EXPECT_GE(p.wallClock + 1000, before);
    EXPECT_EQ(p.virtualSize, 0u);
    EXPECT_EQ(p.userTime, 0u);
}

TEST(ProcessInfo, ReadsThisProcess)
{
    if (access("/proc/self/stat", R_OK) != 0) GTEST_SKIP() << "no /proc/self/stat";
    initProcessInfo();
    ProcessInfo p;
    readProcessInfo(p);
    EXPECT_GT(p.virtualSize, 0u);
    EXPECT_GT(p.residentSize, 0u);
    EXPECT_GT(p.wallClock, 0u);
}

TEST(ProcessInfo, UpdatePeakKeepsTheLargerFigures)
{
    ProcessInfo peak;
    ProcessInfo current{100, 50, 5, 10, 20, 1000};
    peak.updatePeak(current);
    EXPECT_EQ(std::memcmp(&peak, &current, sizeof peak), 0);

    ProcessInfo lower{90, 60, 1, 10, 2, 2000};
    peak.updatePeak(lower);
    // The maximum is taken field by field, so the peak can mix readings: 100 comes from the first,
    // 60 and 2000 from the second.
    const ProcessInfo expected{100, 60, 5, 10, 20, 2000};
    EXPECT_EQ(std::memcmp(&peak, &expected, sizeof peak), 0);

    // The reading form takes the live figures.
    ProcessInfo live;
    live.updatePeak();
    EXPECT_GT(live.wallClock, 0u);
}

TEST(SystemInfo, SmallHelpers)
{
    EXPECT_STREQ(base::errorText(ENOENT), std::strerror(ENOENT));
    EXPECT_GE(base::cpuSeconds(), 0.0);
    // A null result is accepted and skips the checks. Otherwise the block belongs to the caller,
    // who releases it with std::free.
    if (uint64_t* addresses = base::listHardwareAddresses()) {
        EXPECT_LE(addresses[0], 32u);
        std::free(addresses);
    }
}

struct TimeCase {
    const char* text;
    const char* format;
    // These follow struct tm: years count from 1900, months and days of the year from 0. February
    // 2024 is therefore year 124, month 1.
    int year, month, day, hour, minute, second, weekday, yearDay;
    const char* rest;
};

TEST(ParseTime, ConversionsOfTheCLocale)
{
    // Two-digit years split at 69: 68 means 2068 (168) and 69 means 1969 (69). With %C the century
    // is explicit, so 20 and 07 give 107.
    const TimeCase cases[] = {
        {"2024-02-29 13:45:07", "%Y-%m-%d %H:%M:%S", 124, 1, 29, 13, 45, 7, 0, 0, ""},
        {"Tue, 05 Mar 1999 07:08:09 tail", "%a, %d %b %Y %T", 99, 2, 5, 7, 8, 9, 2, 0, " tail"},
        {"wednesday   december 31", "%A %B %e", 0, 11, 31, 0, 0, 0, 3, 0, ""},
        {"03/04/68", "%D", 168, 2, 4, 0, 0, 0, 0, 0, ""},
        {"03/04/69", "%x", 69, 2, 4, 0, 0, 0, 0, 0, ""},
        {"12:30:00 AM", "%r", 0, 0, 0, 0, 30, 0, 0, 0, ""},
        {"12:30:00 pm", "%r", 0, 0, 0, 12, 30, 0, 0, 0, ""},
        {"07:15 PM", "%I:%M %p", 0, 0, 0, 19, 15, 0, 0, 0, ""},
        {"20 07", "%C %y", 107, 0, 0, 0, 0, 0, 0, 0, ""},
        {"366 61", "%j %S", 0, 0, 0, 0, 0, 61, 0, 365, ""},
        {"10%", "%Ey%%", 110, 0, 0, 0, 0, 0, 0, 0, ""},
        {"12 52 6", "%U %W %w", 0, 0, 0, 0, 0, 0, 6, 0, ""},
        {"06/01/24 23:59:58", "%c", 124, 5, 1, 23, 59, 58, 0, 0, ""},
        {"21:05 rest", "%R", 0, 0, 0, 21, 5, 0, 0, 0, " rest"},
        {"08:09:10", "%X", 0, 0, 0, 8, 9, 10, 0, 0, ""},
        {"9 11", "%k %l", 0, 0, 0, 11, 0, 0, 0, 0, ""},
        {"sep\t 7", "%h%t%e", 0, 8, 7, 0, 0, 0, 0, 0, ""},
    };
    for (const TimeCase& c : cases) {
        // Left uninitialised on purpose: the zeros expected for fields absent from the format show
        // that parseTime clears the structure itself.
        std::tm tm;
        long offset = 0;
        const char* rest = base::parseTime(c.text, c.format, &tm, &offset);
        ASSERT_NE(rest, nullptr) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
        EXPECT_EQ(tm.tm_year, c.year) << c.text;
        EXPECT_EQ(tm.tm_mon, c.month) << c.text;
        EXPECT_EQ(tm.tm_mday, c.day) << c.text;
        // Twelve is the special hour of the 12-hour clock: 12:30 AM gives 0 and 12:30 pm stays 12,
        // while 07:15 PM becomes 19. When two conversions set the hour, as %k and %l do with "9
        // 11", the later one wins.
        EXPECT_EQ(tm.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tm.tm_min, c.minute) << c.text;
        EXPECT_EQ(tm.tm_sec, c.second) << c.text;
        // The weekday is taken from the text and not derived from the date: 2024-02-29 was a
        // Thursday, yet 0 is expected as the format names no weekday.
        EXPECT_EQ(tm.tm_wday, c.weekday) << c.text;
        // %j counts from 1 in the text, so 366 is stored as 365. A month and day alone leave this
        // field at 0.
        EXPECT_EQ(tm.tm_yday, c.yearDay) << c.text;
    }
}

TEST(ParseTime, MismatchesGiveNull)
{
    const char* cases[][2] = {
        {"2024-13-01", "%Y-%m-%d"}, // month out of range
        {"25:00", "%H:%M"},
        {"00", "%d"},
        {"Foo", "%a"},
        {"12-30", "%H:%M"},
        {"x", "%Q"},
        {"", "%Y"},
        {"5%", "%d%"}, // a format ending in a lone %
        {"10 XM", "%I %p"},
    };
    for (const auto& c : cases) {
        std::tm tm;
        long offset = 0;
        EXPECT_EQ(base::parseTime(c[0], c[1], &tm, &offset), nullptr) << c[0] << " / " << c[1];
    }
    // A field takes at most as many digits as its upper bound has.
    std::tm tm;
    long offset = 0;
    // Seconds take two digits, so 12 is consumed and the 3 is handed back as the rest, not treated
    // as an error.
    EXPECT_STREQ(base::parseTime("123", "%S", &tm, &offset), "3");
}

TEST(ParseTime, ZoneOffsetGoesToTheAccumulator)
{
    // Sets the C library's global timezone, the seconds west of UTC, which the expectations below
    // add in.
    tzset();
    std::tm tm;
    long offset = 5;
    ASSERT_NE(base::parseTime("+0130", "%z", &tm, &offset), nullptr);
    // +0130 is 3600 + 1800 = 5400 seconds. The initial 5 survives, showing that the offset is
    // added and not assigned; hence the reset to 0 before the next case.
    EXPECT_EQ(offset, 5 + 5400 + timezone);
    offset = 0;
    ASSERT_NE(base::parseTime("-0500", "%z", &tm, &offset), nullptr);
    EXPECT_EQ(offset, -18000 + timezone);
    EXPECT_EQ(base::parseTime("2500", "%z", &tm, &offset), nullptr);
}

} // namespace
