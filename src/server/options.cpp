/*
 * Keeps the server's option settings, changes them from text lines made of a name and a value, and
 * describes the choices to the client as XML. setOptions feeds lines one at a time to
 * applyOptionLine, which looks the name up in a table and passes the value to a parser and a
 * setter. Each line takes effect at once, so the lines before a bad one stay in force. The XML is
 * built apart from the settings, from constants that have to agree with what the setters accept.
 */
#include "server/options.h"

#include "server/protocol.h"
#include "server/server_state.h"

#include <cctype>
#include <cfloat>
#include <climits>
#include <ostream>
#include <sstream>

namespace server {

OptionRecord serverOptions;
int zoneFormat = 1;

namespace {

// A new option needs a key here, a row in optionNames and a case in applyOptionLine.
enum class OptionKey {
    order,
    reduction,
    representation,
    reuse,
    trace,
    extrapolation,
    zoneFormat,
    hashsize,
    statistical,
    smcparametric,
    modest,
};

struct OptionName {
    std::string_view name;
    OptionKey key;
};

// Names are matched whole and with their case: "Order" is not found.
constexpr OptionName optionNames[] = {
    {"order", OptionKey::order},
    {"reduction", OptionKey::reduction},
    {"representation", OptionKey::representation},
    {"reuse", OptionKey::reuse},
    {"trace", OptionKey::trace},
    {"extrapolation", OptionKey::extrapolation},
    {"zoneFormat", OptionKey::zoneFormat},
    {"hashsize", OptionKey::hashsize},
    {"statistical", OptionKey::statistical},
    {"smcparametric", OptionKey::smcparametric},
    {"modest", OptionKey::modest},
};

// Reads a decimal int the way "%d" does (leading white space, an optional
// sign, digits; anything behind them is ignored), but refuses values outside
// the int range instead of wrapping them.
int parseInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Stops empty text, a lone sign, and a sign followed by a blank, as in "- 5".
    if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        throw ProtocolError("Bad integer value");
    // Accumulated as a negative number, which also holds INT_MIN.
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // "-42" takes value through 0, -4 and -42; "42" takes the same path and is negated after
        // the loop.
        value = value * 10 - (text[i] - '0');
        // Tested after every digit, so value is never below INT_MIN when it is next multiplied by
        // ten, and a long run of digits cannot overflow the long long.
        if (value < static_cast<long long>(INT_MIN)) throw ProtocolError("Bad integer value");
    }
    if (!negative) {
        value = -value;
        // "2147483648" reaches -2147483648, which the loop accepts as INT_MIN; only here, after
        // the negation, is it seen to be one too large.
        if (value > INT_MAX) throw ProtocolError("Bad integer value");
    }
    return static_cast<int>(value);
}

// A boolean is judged by the first character of the value alone.
bool parseBoolean(std::string_view text)
{
    // "True" and "1x" are therefore true, while "true" in lower case is refused. Empty text
    // becomes the zero character and falls to the default case.
    switch (text.empty() ? '\0' : text[0]) {
    case '1':
    case 'T': return true;
    case '0':
    case 'F': return false;
    default: throw ProtocolError("Protocol violation: T, F, 0 or 1 expected");
    }
}

// The blank-separated values of "statistical", each checked and stored as
// soon as it is read: the first bad one leaves those before it in effect.
void setStatistical(std::string_view text)
{
    std::istringstream values{std::string(text)};
    // Test the result before looking at x: x starts without a value, and nothing usable is read
    // once the line runs out. A failed read also leaves the stream failed, so all later reads fail
    // too.
    auto next = [&values](double& x) { return static_cast<bool>(values >> x); };
    // Both ends are excluded: 0 and 1 are refused.
    auto inUnitInterval = [](double x) { return x > 0 && x < 1; };
    OptionRecord& o = serverOptions;
    double x;

    struct UnitParameter {
        double OptionRecord::*field;
        const char* name;
    };
    // The rows stand in the order of the first five values on the line; moving one would store a
    // value in the wrong field without an error.
    static constexpr UnitParameter unitParameters[] = {
        {&OptionRecord::deltaMinus, "deltaMinus"}, {&OptionRecord::deltaPlus, "deltaPlus"},
        {&OptionRecord::alpha, "alpha"},           {&OptionRecord::beta, "beta"},
        {&OptionRecord::epsilon, "epsilon"},
    };
    for (const UnitParameter& p : unitParameters) {
        // Below the smallest normal number alpha leaves the confidence
        // bounds of a result (Student's t quantile at alpha / 2 among them)
        // past the largest one: no reply could show them.
        if (!next(x) || !inUnitInterval(x) || (p.field == &OptionRecord::alpha && x < DBL_MIN))
            throw ProtocolError("Bad value for statistical parameter %s", p.name);
        o.*p.field = x;
    }
    if (!next(x) || !(x > 0)) throw ProtocolError("Bad value for statistical parameter u0");
    o.u0 = x;
    if (!next(x) || !(x > 0)) throw ProtocolError("Bad value for statistical parameter u1");
    o.u1 = x;
    if (!next(x) || !(x >= 0))
        throw ProtocolError("Bad value for statistical parameter histogram bucket width");
    o.bucketWidth = x;
    // The client offers at most 2000 buckets; the cap also keeps the value
    // inside an int.
    if (!next(x) || !(x >= 0 && x <= 2000))
        throw ProtocolError("Bad value for statistical parameter histogram bucket count");
    // The range is tested on the double before the cast, which drops a fraction: 12.7 is stored as
    // 12.
    o.bucketCount = static_cast<int>(x);
    if (!next(x) || !(x >= 256 && x <= 20000))
        throw ProtocolError("Resolution should be between 256 and 20000");
    o.resolution = static_cast<int>(x);
    // The time step is optional: without a usable value the old one stays.
    if (next(x) && x > 0) o.deltaTime = x;
}

// A model checker keeps its own copy of the options, so a change takes
// effect only through a new one.
template <class T>
void changeSetting(T& setting, T value)
{
    // Sending an unchanged value again keeps the current checker, so a client may repeat its whole
    // option list without forcing a new one.
    if (value == setting) return;
    releaseModelChecker();
    setting = value;
}

// A setting numbered 0 to last. Its current value is taken as it is; any
// other value outside the numbers is refused.
template <class T>
void changeNumberedSetting(T& setting, std::string_view value, int last, const char* refusal)
{
    const int v = parseInteger(value);
    if (v == static_cast<int>(setting)) return;
    // The refusal goes in as an argument, not as the format, so a percent sign in it would be
    // harmless.
    if (v < 0 || v > last) throw ProtocolError("%s", refusal);
    releaseModelChecker();
    // The check above makes the cast meet only 0 to last, so for an enum setting those numbers
    // must all be valid values.
    setting = static_cast<T>(v);
}

// Any number other than 1 and 2, negative ones included, means breadth first; an order is refused
// only when it is not an integer.
SearchOrder searchOrderOf(int v)
{
    return v == 1   ? SearchOrder::DEPTH_FIRST
           : v == 2 ? SearchOrder::RANDOM_DEPTH_FIRST
                    : SearchOrder::BREADTH_FIRST;
}

// One number stands for a pair of fields. Going from 2 to 3 keeps the kind OPTIMAL and changes
// only the criterion, which is why both are compared before deciding whether anything changed.
void setTrace(std::string_view value)
{
    struct TraceSetting {
        TraceKind kind;
        TraceCriterion criterion;
    };
    // No trace, some, shortest and fastest.
    static constexpr TraceSetting settings[4] = {
        {TraceKind::NONE, TraceCriterion::NONE},
        {TraceKind::SOME, TraceCriterion::NONE},
        {TraceKind::OPTIMAL, TraceCriterion::SHORTEST},
        {TraceKind::OPTIMAL, TraceCriterion::FASTEST},
    };
    OptionRecord& o = serverOptions;
    int v = parseInteger(value);
    // Must come before v is used as an index into the four settings.
    if (v < 0 || v > 3) throw ProtocolError("Invalid setting for trace option");
    if (o.traceKind != settings[v].kind || o.traceCriterion != settings[v].criterion) {
        o.traceKind = settings[v].kind;
        o.traceCriterion = settings[v].criterion;
        releaseModelChecker();
    }
}

} // namespace

void applyOptionLine(std::string_view line)
{
    std::size_t blank = line.find(' ');
    std::string_view name = line.substr(0, blank);
    // When the line has no blank, the search starts at npos and finds nothing. Extra blanks are
    // skipped: "order   1" gives the name "order" and the value "1", while a name followed only by
    // blanks is a syntax error.
    std::size_t valueStart = line.find_first_not_of(' ', blank);
    if (blank == std::string_view::npos || valueStart == std::string_view::npos)
        throw ProtocolError("$syntax_error");
    std::string_view value = line.substr(valueStart);

    const OptionName* option = nullptr;
    for (const OptionName& o : optionNames)
        if (o.name == name) option = &o;
    // An unknown name is ignored without an error, but only after the syntax check: "foo 1" does
    // nothing, "foo" alone throws.
    if (option == nullptr) return;

    OptionRecord& o = serverOptions;
    switch (option->key) {
    case OptionKey::order: changeSetting(o.order, searchOrderOf(parseInteger(value))); break;
    case OptionKey::reduction:
        changeNumberedSetting(o.reduction, value, 3, "Invalid reduction");
        break;
    case OptionKey::representation:
        // Only the four representations exist; a value outside them would
        // otherwise be stored and end the server when a query builds its
        // state store.
        changeNumberedSetting(o.representation, value, 3, "Invalid representation");
        break;
    case OptionKey::reuse: changeSetting(o.reuse, parseBoolean(value)); break;
    case OptionKey::trace: setTrace(value); break;
    case OptionKey::extrapolation: {
        int v = parseInteger(value);
        // A number outside 0 to 4 is ignored and the old setting stays, unlike reduction, which
        // throws. Text that is no integer still throws from parseInteger.
        if (v >= 0 && v <= 4) changeSetting(o.extrapolation, static_cast<Extrapolation>(v));
        break;
    }
    case OptionKey::zoneFormat:
        // Not part of the option record, yet a change releases the checker like the others.
        changeNumberedSetting(zoneFormat, value, 1, "Invalid zone format");
        break;
    case OptionKey::hashsize: {
        int v = parseInteger(value);
        // Numbers outside 5 to 32 are ignored without an error. One inside releases the checker
        // even when it equals the current value.
        if (v >= 5 && v <= 32) {
            releaseModelChecker();
            o.hashSizeExponent = v;
        }
        break;
    }
    case OptionKey::statistical:
        // Released before the values are read, because setStatistical may store some of them and
        // then throw; a checker kept until afterwards would hold a copy that no longer matches the
        // record.
        releaseModelChecker();
        setStatistical(value);
        break;
    case OptionKey::smcparametric: changeSetting(o.smcParametric, parseBoolean(value)); break;
    case OptionKey::modest: changeSetting(o.modest, parseBoolean(value)); break;
    }
}

void setOptions()
{
    std::string line;
    for (;;) {
        // Input that ends before the "." is an error, though the lines already applied stay in
        // effect.
        if (!readLine(line, maxOptionLineLength))
            throw ProtocolError("Protocol violation when receiving options");
        if (line == ".") break;
        try {
            applyOptionLine(line);
        } catch (...) {
            // One reply per command: the remaining option lines are read
            // here, not taken for commands.
            while (readLine(line, maxOptionLineLength) && line != ".") {}
            // Rethrown only after the drain, so the caller finds the input at the next command. No
            // "ok" has been written by then.
            throw;
        }
    }
    std::ostream& out = protocolOutput();
    out << "ok\n.\n";
    out.flush();
}

namespace {

struct Choice {
    const char* name;
    const char* display;
};

// The texts go into the XML as they are, without escaping, so they must not contain quotes,
// ampersands or angle brackets. The default should be the name of one of the choices.
void appendChoiceOption(std::string& doc, const char* name, const char* dflt, const char* display,
                        std::initializer_list<Choice> choices)
{
    doc += "<option name='";
    doc += name;
    doc += "' type='choice' default='";
    doc += dflt;
    doc += "' display='";
    doc += display;
    doc += "'>";
    for (const Choice& c : choices) {
        doc += "<choice name='";
        doc += c.name;
        doc += "' display='";
        doc += c.display;
        doc += "'/>";
    }
    doc += "</option>";
}

// Inserts its texts unescaped, as appendChoiceOption does. The defaults "0" and "1" are forms that
// parseBoolean accepts.
void appendBooleanOption(std::string& doc, const char* name, const char* dflt, const char* display)
{
    doc += "<option name='";
    doc += name;
    doc += "' type='boolean' default='";
    doc += dflt;
    doc += "' display='";
    doc += display;
    doc += "'/>";
}

// The values of "statistical", in the order the option line gives them.
void appendStatisticalParameters(std::string& doc)
{
    struct Parameter {
        const char* name;
        const char* display;
        const char* rangemin;
        const char* rangemax;
        const char* dflt;
        const char* fracmin;
        const char* fracmax;
    };
    // The name is the value's position on the option line, counted from 0: "5" is u0, the sixth
    // value setStatistical reads. A change of order has to be made in both places. Numbers are
    // kept as text so that forms such as 1e-99 reach the client as written.
    static constexpr Parameter parameters[] = {
        {"0", "m_option_delta_minus", "1e-99", "1", "0.01", "1", "9"},
        {"1", "m_option_delta_plus", "1e-99", "1", "0.01", "1", "9"},
        {"2", "m_option_alpha", "1e-99", "1", "0.05", "1", "9"},
        {"3", "m_option_beta", "1e-99", "1", "0.05", "1", "9"},
        {"4", "m_option_epsilon", "1e-99", "1", "0.05", "1", "9"},
        {"5", "m_option_u0", "1e-99", "1e99", "0.9", "1", "9"},
        {"6", "m_option_u1", "1e-99", "1e99", "1.1", "1", "9"},
        {"7", "m_option_bucket_width", "0", "1e9", "0", "1", "9"},
        {"8", "m_option_bucket_count", "0", "2000", "0", "0", "0"},
        {"9", "m_option_resolution", "256", "1e9", "4096", "0", "0"},
        {"10", "m_option_dt", "1e-10", "1e-1", "0.01", "1", "9"},
    };
    doc += "<option name='statistical' type='parameterset' display='m_option_statistical'>";
    for (const Parameter& p : parameters) {
        doc += "<parameter name='";
        doc += p.name;
        doc += "' display='";
        doc += p.display;
        doc += "' type='decimal' rangemin='";
        doc += p.rangemin;
        doc += "' rangemax='";
        doc += p.rangemax;
        doc += "' default='";
        doc += p.dflt;
        doc += "' fracmin='";
        doc += p.fracmin;
        doc += "' fracmax='";
        doc += p.fracmax;
        doc += "'/>";
    }
    doc += "</option>";
}

// Choice names are the numbers applyOptionLine expects back: trace "2" is shown as shortest and
// selects the shortest entry in setTrace. The defaults are fixed text and do not follow the
// current settings. The option zoneFormat is accepted but not offered here.
std::string buildOptionsDocument()
{
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?><server>";
    appendChoiceOption(doc, "order", "0", "m_option_searchOrder",
                       {{"0", "m_option_breadthFirst"},
                        {"1", "m_option_depthFirst"},
                        {"2", "m_option_randomDepthFirst"}});
    appendChoiceOption(doc, "reduction", "1", "m_option_reduction",
                       {{"0", "m_option_none"},
                        {"1", "m_option_conservative"},
                        {"2", "m_option_aggressive"},
                        {"3", "m_option_extreme"}});
    appendChoiceOption(doc, "representation", "0", "m_option_representation",
                       {{"0", "m_option_DBM"},
                        {"1", "m_option_compact"},
                        {"2", "m_option_underApproximation"},
                        {"3", "m_option_overApproximation"}});
    appendChoiceOption(doc, "trace", "0", "m_option_trace",
                       {{"0", "m_option_none"},
                        {"1", "m_option_some"},
                        {"2", "m_option_shortest"},
                        {"3", "m_option_fastest"}});
    appendChoiceOption(doc, "extrapolation", "0", "m_option_extrapolation",
                       {{"0", "m_option_automatic"},
                        {"1", "m_option_none"},
                        {"2", "m_option_difference"},
                        {"3", "m_option_local"},
                        {"4", "m_option_lowerUpper"}});
    // The sizes shown equal 2 to the power of the name less 3, in bytes: 27 gives 2^24, which is
    // 16MB. Values between those listed are accepted as well.
    appendChoiceOption(
        doc, "hashsize", "27", "m_option_hashSize",
        {{"25", "4MB"}, {"27", "16MB"}, {"29", "64MB"}, {"31", "256MB"}, {"32", "512MB"}});
    appendBooleanOption(doc, "reuse", "1", "m_option_reuse");
    appendBooleanOption(doc, "smcparametric", "1", "m_option_smc_param");
    appendBooleanOption(doc, "modest", "0", "Modest");
    appendStatisticalParameters(doc);
    doc += "</server>";
    return doc;
}

} // namespace

const std::string& optionsDocument()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls.
    static const std::string document = buildOptionsDocument();
    return document;
}

void getOptionsInfo()
{
    protocolOutput() << "ok\n";
    // writeBlock doubles every dot, so a default of 0.01 travels as 0..01 and the client has to
    // undo that before parsing the XML.
    writeBlock(optionsDocument());
}

} // namespace server
