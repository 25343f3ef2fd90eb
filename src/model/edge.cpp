/*
 * Keeps an edge small while a select range makes one edge per value. What the copies have in
 * common sits in one counted block that a setter splits off only when it really changes something,
 * and label texts are either a packed block of the edge's own or a pattern shared by the copies.
 * The select records tie this together: the one value of the one record fills the pattern's holes
 * and is passed to shared guard and update code. Records must therefore be in place before the
 * copy texts are set or shared code is evaluated. Clock usage is computed from what the guards,
 * synchronisation and update read and write, and goes back into the common block where possible.
 */
#include "model/edge.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "model/clockexpr.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/system.h"

namespace {

// A missing expression counts as true, so an edge without a guard is never blocked.
bool holds(const ExpressionRef& expression, PublicState* state)
{
    if (!expression) return true;
    try {
        return expression->evaluate(state) != 0;
    } catch (CannotEvaluateExpression& e) {
        // The caller reports the guard as written, wherever inside it the
        // evaluation failed.
        e.setPosition(expression->position.start, expression->position.end);
        // Rethrows the same exception object, which was caught by reference, so the new position
        // travels with it.
        throw;
    }
}

void addReads(IdRanges& into, const ExpressionRef& expression)
{
    if (expression) into.insert(expression->reads.get());
}

// Returns a reference, so the empty name needs static storage to outlive the call.
const std::string& processName(const Process* process)
{
    static const std::string none;
    return process != nullptr ? process->name : none;
}

const std::string& locationName(const Location* location)
{
    static const std::string none;
    return location != nullptr ? location->name : none;
}

} // namespace

// Builds a fresh record from the packed words: edge number at the position, value count after it,
// then the values. Changing the result does not change the stored records.
SelectRecord SelectRecords::const_iterator::operator*() const
{
    SelectRecord record;
    record.edgeNumber = static_cast<uint32_t>(records->wordAt(at));
    const auto count = static_cast<size_t>(records->wordAt(at + 1));
    record.values.reserve(count);
    for (size_t k = 0; k < count; ++k) record.values.push_back(records->wordAt(at + 2 + k));
    return record;
}

SelectRecord SelectRecords::front() const
{
    if (empty()) throw Bug("No select record");
    return *begin();
}

// The first record, if it has one value, is folded into the handle. Edge number 5 with value -2
// gives 0xFFFFFFFE in the upper half and 5 * 2 + 1 = 11 in the lower. An edge number above
// INT32_MAX would lose its top bit in the shift, so it takes a block instead.
void SelectRecords::push_front(const SelectRecord& record)
{
    if (empty() && record.values.size() == 1 && record.edgeNumber <= INT32_MAX) {
        handle = (static_cast<uint64_t>(static_cast<uint32_t>(record.values[0])) << 32) |
                 (static_cast<uint64_t>(record.edgeNumber) << 1) | 1;
        return;
    }
    // Putting edge 7 with value 4 before the folded record of edge 5 with value -2 gives added = 3
    // and kept = 3, so the block reads 6, 7, 1, 4, 5, 1, -2.
    const size_t added = 2 + record.values.size();
    const size_t kept = size();
    if (added + kept > static_cast<size_t>(INT32_MAX)) throw Bug("Too many select values");
    std::unique_ptr<int32_t[]> grown(new int32_t[1 + added + kept]);
    grown[0] = static_cast<int32_t>(added + kept);
    grown[1] = static_cast<int32_t>(record.edgeNumber);
    grown[2] = static_cast<int32_t>(record.values.size());
    std::copy(record.values.begin(), record.values.end(), grown.get() + 3);
    // wordAt presents a folded record as three words, so this loop also unfolds it when a second
    // record arrives.
    for (size_t k = 0; k < kept; ++k) grown[1 + added + k] = wordAt(k);
    // The old words are freed only after they have been copied. For an empty or folded handle
    // block() is null and nothing is freed.
    delete[] block();
    // An int32_t array starts at an even address, so bit 0 stays clear and the handle reads as a
    // block.
    handle = reinterpret_cast<uintptr_t>(grown.release());
}

int32_t SelectRecords::firstAddedValue() const noexcept
{
    if (empty()) return 0;
    if (single()) return wordAt(2);
    size_t at = 0;
    const size_t end = size();
    // Hops from record to record until the next one would start at the end, because the record
    // added first is packed last. With the words 7, 1, 4, 5, 1, -2 it goes from 0 to 3, stops as 6
    // is the end, and returns -2.
    for (;;) {
        const size_t next = at + 2 + static_cast<size_t>(wordAt(at + 1));
        if (next >= end) break;
        at = next;
    }
    // The last record may hold no values, and then there is no word to read after its count.
    return wordAt(at + 1) > 0 ? wordAt(at + 2) : 0;
}

// The texts of the copies of a select range: each is its text with the
// select value's digits where a hole (a zero byte) is.
struct Edge::TextPattern : base::Object {
    // Indexed by Label: guard, synchronisation, update, probability.
    std::string parts[4];

    static constexpr char hole = '\0';

    // Walks pattern and text together, consuming the value's digits at each hole, so no string has
    // to be built. Text left over after the pattern ends is a mismatch.
    bool matches(const std::string_view (&texts)[4], std::string_view value) const
    {
        for (size_t k = 0; k < 4; ++k) {
            std::string_view text = texts[k];
            for (char c : parts[k]) {
                if (c != hole) {
                    if (text.empty() || text.front() != c) return false;
                    text.remove_prefix(1);
                } else {
                    if (text.substr(0, value.size()) != value) return false;
                    text.remove_prefix(value.size());
                }
            }
            if (!text.empty()) return false;
        }
        return true;
    }

    std::string render(size_t k, std::string_view value) const
    {
        std::string text;
        for (char c : parts[k]) {
            if (c == hole)
                text += value;
            else
                text += c;
        }
        return text;
    }

    // The pattern of the texts: the value where it stands as a number of
    // its own. Null when a text holds a zero byte.
    static TextPattern* of(const std::string_view (&texts)[4], std::string_view value)
    {
        // Characters that make a neighbouring digit part of a longer name or number. For value 3,
        // "a[3] > 13" gets a hole only in the brackets, and "3.5" or "x3" gets none.
        const auto word = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '_' || c == '.';
        };
        auto made = std::make_unique<TextPattern>();
        for (size_t k = 0; k < 4; ++k) {
            const std::string_view text = texts[k];
            // A zero byte in the text would later be taken for a hole, so such texts get no
            // pattern.
            if (text.find(hole) != std::string_view::npos) return nullptr;
            std::string& part = made->parts[k];
            for (size_t at = 0; at < text.size();) {
                const size_t after = at + value.size();
                if (text.compare(at, value.size(), value) == 0 &&
                    (at == 0 || !word(text[at - 1])) &&
                    (after == text.size() || !word(text[after]))) {
                    part += hole;
                    at = after;
                } else {
                    part += text[at++];
                }
            }
        }
        // Ownership passes to the caller, which puts the pattern into a counted handle.
        return made.release();
    }
};

Edge::~Edge() { releaseTexts(); }

// Bit 0 decides how the word is released: a pattern loses one count, a block is deleted, and 0
// becomes a delete of null. Resetting the word to 0 keeps the destructor from releasing it twice.
void Edge::releaseTexts() noexcept
{
    if ((texts & 1) != 0)
        const_cast<TextPattern*>(pattern())->decRef();
    else
        delete[] reinterpret_cast<char*>(texts);
    texts = 0;
}

std::string Edge::text(Label label) const
{
    if (texts == 0) return {};
    // Uses the record added first because records are pushed to the front: the value the pattern
    // was set with stays the last one even if more records follow.
    if (const TextPattern* shared = pattern())
        return shared->render(static_cast<size_t>(label),
                              std::to_string(selects.firstAddedValue()));
    return std::string(packedText(label));
}

void Edge::accept(ModelVisitor& visitor) { visitor.visitEdge(this); }

// The accessors return references, so an edge without a shared part needs a lasting empty object
// to refer to. The next two functions serve the same end.
const std::vector<uint32_t>& Edge::noClockBits()
{
    static const std::vector<uint32_t> none;
    return none;
}

const ExpressionRef& Edge::noExpression()
{
    static const ExpressionRef none;
    return none;
}

const IdRanges& Edge::noSyncValues()
{
    static const IdRanges none;
    return none;
}

// Copy on write: call it only when a field is about to change, since it separates this edge from
// its fellow copies. With a count of 1 the block is changed in place. A field added to Shared must
// be copied here too, or it is lost at the split.
Edge::Shared& Edge::own()
{
    if (!shared) {
        shared = base::ref<Shared>(new Shared());
    } else if (shared->getRefCount() > 1) {
        base::ref<Shared> copy(new Shared());
        copy->source = shared->source;
        copy->target = shared->target;
        copy->process = shared->process;
        copy->sync = shared->sync;
        copy->probability = shared->probability;
        copy->syncValueSet = shared->syncValueSet;
        copy->clockBits = shared->clockBits;
        shared = std::move(copy);
    }
    return *shared;
}

void Edge::setSource(Location* location)
{
    // The comparison keeps the block common when a copy sets what it already has; the other
    // setters of shared fields follow the same pattern.
    if (source() != location) own().source = location;
}

void Edge::setTarget(Location* location)
{
    if (target() != location) own().target = location;
}

void Edge::setProcess(Process* owner)
{
    if (process() != owner) own().process = owner;
}

// Offsets are running ends, not lengths. Texts "x>1", "tau", "" and "1" give the ends 3, 6, 6, 7
// in four bytes, then seven characters; the empty update is the span from 6 to 6.
std::unique_ptr<char[]> Edge::packTexts(const std::string_view (&parts)[4])
{
    size_t total = 0;
    for (std::string_view part : parts) total += part.size();
    if (total > UINT32_MAX) throw Bug("Edge label text too long");
    if (total == 0) return nullptr;
    // In the short form the total is at most 254, so the first end cannot equal the marker 255 by
    // which packedText recognises the wide form.
    const bool wide = total >= wideTexts;
    // The wide header is the marker byte plus four ends of four bytes, 17 in all.
    const size_t header = wide ? 17 : 4;
    std::unique_ptr<char[]> block(new char[header + total]);
    if (wide) block[0] = static_cast<char>(wideTexts);
    size_t end = 0;
    for (size_t k = 0; k < 4; ++k) {
        if (!parts[k].empty())
            std::memcpy(block.get() + header + end, parts[k].data(), parts[k].size());
        end += parts[k].size();
        if (!wide) {
            block[k] = static_cast<char>(static_cast<unsigned char>(end));
        } else {
            const auto at = static_cast<uint32_t>(end);
            // The wide ends start at offset 1 and are not aligned for uint32_t, hence the byte
            // copy.
            std::memcpy(block.get() + 1 + k * sizeof at, &at, sizeof at);
        }
    }
    return block;
}

void Edge::setTexts(std::string_view guard, std::string_view sync, std::string_view update,
                    std::string_view probability)
{
    const std::string_view parts[4] = {guard, sync, update, probability};
    // Equal texts keep the existing block. An edge on a pattern skips this test and always gets
    // texts of its own.
    if ((texts & 1) == 0 && parts[0] == guardText() && parts[1] == syncText() &&
        parts[2] == updateText() && parts[3] == probabilityText())
        return;
    // Packed before the old texts are released, so a throw leaves the edge as it was.
    std::unique_ptr<char[]> block = packTexts(parts);
    releaseTexts();
    texts = reinterpret_cast<uintptr_t>(block.release());
}

void Edge::setCopyTexts(std::string_view guard, std::string_view sync, std::string_view update,
                        std::string_view probability, const Edge* alike)
{
    int32_t value = 0;
    // Without exactly one record of one value there is nothing to fill the holes with.
    if (!selects.onlyValue(value)) {
        setTexts(guard, sync, update, probability);
        return;
    }
    const std::string digits = std::to_string(value);
    const std::string_view parts[4] = {guard, sync, update, probability};
    // The pattern of the copy before when it fits; a new one only after a
    // copy that has none, so that texts that fit no pattern (a literal
    // that equals the value) cost no more than a block each.
    const TextPattern* shared = alike != nullptr ? alike->pattern() : nullptr;
    base::ref<TextPattern> made;
    if (shared == nullptr) {
        made = base::ref<TextPattern>(TextPattern::of(parts, digits));
        shared = made.get();
    }
    // Say value 1 had "a[1]==1", making both numbers holes. Value 2 with "a[2]==1" does not match
    // and gets a block; value 3, following a copy without a pattern, makes a new one with a single
    // hole, which value 4 can share.
    if (shared == nullptr || !shared->matches(parts, digits)) {
        setTexts(guard, sync, update, probability);
        return;
    }
    // This count belongs to the edge and is given back by releaseTexts; the handle in made drops
    // its own when the call ends.
    const_cast<TextPattern*>(shared)->incRef();
    releaseTexts();
    texts = reinterpret_cast<uintptr_t>(shared) | 1;
}

void Edge::setText(Label label, std::string_view text)
{
    // Takes all four texts as strings first, since the block is always rebuilt whole. An edge on a
    // pattern leaves it here if its texts are written again.
    std::string parts[4] = {guardText(), syncText(), updateText(), probabilityText()};
    parts[static_cast<size_t>(label)] = text;
    setTexts(parts[0], parts[1], parts[2], parts[3]);
}

void Edge::setGuard(ExpressionRef discreteGuard, ExpressionRef clockGuard, std::string_view text)
{
    discrete = std::move(discreteGuard);
    clocks = std::move(clockGuard);
    // The new expressions belong to this edge alone; a flag left set would send them through
    // evaluateAt with a select value.
    guardShared = false;
    clockShared = false;
    setText(Label::Guard, text);
}

// With shared set, the code must not be null, because evaluateSharedGuard uses it without a test.
void Edge::setDiscreteGuardCode(ExpressionRef code, bool shared)
{
    discrete = std::move(code);
    guardShared = shared;
}

void Edge::setUpdateCode(ExpressionRef code, bool shared)
{
    effect = std::move(code);
    updateShared = shared;
}

void Edge::setClockGuard(ExpressionRef guard, bool shared)
{
    clocks = std::move(guard);
    clockShared = shared;
}

void Edge::setSync(ExpressionRef expression, const std::set<int32_t>& values, std::string_view text)
{
    if (expression != sync()) own().sync = std::move(expression);
    if (values != syncValues()) own().syncValueSet = values;
    setText(Label::Sync, text);
}

void Edge::shareSyncValues(const Edge& other)
{
    if (sharesWith(other) || !shared || !other.shared) return;
    const IdSet& theirs = other.shared->syncValueSet;
    // The cheap tests come before the comparison of the values. Only an equal set stored
    // separately is replaced, and own() keeps other edges on this block unaffected.
    if (!shared->syncValueSet.empty() && !shared->syncValueSet.sharesWith(theirs) &&
        shared->syncValueSet == theirs)
        own().syncValueSet = theirs;
}

void Edge::setUpdate(ExpressionRef expression, std::string_view text)
{
    effect = std::move(expression);
    updateShared = false;
    setText(Label::Update, text);
}

void Edge::setProbability(ExpressionRef expression, std::string_view text)
{
    if (expression != probability()) own().probability = std::move(expression);
    setText(Label::Probability, text);
}

bool Edge::evaluateGuard(PublicState* state) const
{
    if (!clockShared) return holds(clocks, state);
    // Built from numbers only: it cannot fail.
    return evaluateShared(clocks, state) != 0;
}

int32_t Edge::evaluateShared(const ExpressionRef& part, PublicState* state) const
{
    return part->evaluateAt(state, copyValue());
}

// Adding a second record to an edge with shared code makes its next evaluation throw here, since
// it is no longer clear which value the code should read.
int32_t Edge::copyValue() const
{
    int32_t value = 0;
    if (!selects.onlyValue(value)) throw Bug("Shared select code on an edge without one value");
    return value;
}

ExpressionRef Edge::sharedClockGuard() const
{
    // The cast is unchecked: whoever calls setClockGuard with shared set must pass a
    // SelectClockExpr.
    return static_cast<const SelectClockExpr&>(*clocks).boundAt(copyValue());
}

bool Edge::evaluateDiscreteGuard(PublicState* state) const
{
    if (guardShared) return evaluateSharedGuard(state);
    return holds(discrete, state);
}

// Does for shared code what holds does for the edge's own: the error is given the position of the
// whole guard.
bool Edge::evaluateSharedGuard(PublicState* state) const
{
    try {
        return evaluateShared(discrete, state) != 0;
    } catch (CannotEvaluateExpression& e) {
        e.setPosition(discrete->position.start, discrete->position.end);
        throw;
    }
}

IdRanges Edge::getReads() const
{
    IdRanges reads;
    addReads(reads, clocks);
    addReads(reads, discrete);
    addReads(reads, sync());
    addReads(reads, effect);
    return reads;
}

IdRanges Edge::getWrites() const { return effect ? effect->writes.get() : IdRanges(); }

void Edge::computeClockUsage(const System* system, const Edge* previous)
{
    const size_t n = system->clocks.size();
    // One bit per static clock, rounded up to whole words: 33 clocks take two.
    std::vector<uint32_t> bits((n + 31) / 32, 0u);
    for (const IdRanges& ids : {getReads(), getWrites()}) {
        for (int32_t clock : system->getClockIndices(ids)) {
            // The array covers the static clocks only.
            if (clock >= 0 && static_cast<size_t>(clock) < n)
                DiscreteState::setBit(bits.data(), static_cast<uint32_t>(clock));
        }
    }
    // Returning here avoids own(), which would split the block for no change.
    if (bits == clockUsage()) return;
    // Suppose three copies share a block without bits. The first gets its own block with the bits;
    // the second finds the same bits and otherwise equal fields there and moves onto it, and so
    // does the third. This works only if each copy is given the one computed just before it.
    const Shared* before = previous != nullptr ? previous->shared.get() : nullptr;
    if (before != nullptr && shared && before->clockBits && before->clockBits->words == bits &&
        before->sameButForClockBits(*shared)) {
        // The previous copy of a select range gave up the part it shared
        // with this one to take its bits: take that part again, so that the
        // copies still share one.
        shared = previous->shared;
    } else if (before != nullptr && before->clockBits && before->clockBits->words == bits)
        own().clockBits = previous->shared->clockBits;
    else if (bits.empty())
        own().clockBits.reset();
    else
        own().clockBits = base::ref<ClockBits>(new ClockBits(std::move(bits)));
}

void Edge::printSelectValues(std::ostream& os) const
{
    // An edge not yet given a process prints -1. Process 2 with edge 5 and value 3 prints "2 5 3 ;
    // ".
    const int32_t id = process() != nullptr ? process()->id : -1;
    for (const SelectRecord& record : selects) {
        os << id << ' ' << record.edgeNumber << ' ';
        for (int32_t value : record.values) os << value << ' ';
        os << "; ";
    }
}

void Edge::print(std::ostream& os, int indent) const
{
    // A negative indent counts as none, as the cast to size_t would otherwise ask for a huge
    // string.
    const std::string tabs(indent > 0 ? static_cast<size_t>(indent) : 0, '\t');
    const std::string& name = processName(process());
    os << tabs << name << '.' << locationName(source()) << "->" << name << '.'
       << locationName(target()) << " { " << tabs << guardText() << ", " << syncText() << ", "
       << updateText() << " }";
}
