#pragma once

// Edges of the processes of the executable model: source and target, the
// guard (its clock part, and the whole guard compiled without its clock
// constraints), the synchronisation, the update and the probability weight,
// with their source texts and the select values the edge was built for.

#include <cstdint>
#include <cstring>
#include <cstddef>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/object.h"
#include "model/expression.h"

class Location;
class Process;
class System;

// The values one model edge's select parameters were bound to.
struct SelectRecord {
    // Number of the model edge within its template.
    uint32_t edgeNumber = 0;
    std::vector<int32_t> values;
};

// The select records of an edge, the record added last first. A select
// range makes one edge per value, so the records live packed in one block
// of words (per record its edge number, its value count and its values),
// and are handed out as copies. The usual record of a select range, one
// record of one value, needs no block: it is kept in the handle's own word.
class SelectRecords {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = SelectRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = SelectRecord;

        const_iterator() = default;
        const_iterator(const SelectRecords* records, size_t at) : records(records), at(at) {}
        SelectRecord operator*() const;
        const_iterator& operator++()
        {
            at += 2 + static_cast<size_t>(records->wordAt(at + 1));
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const noexcept
        {
            return records == other.records && at == other.at;
        }
        bool operator!=(const const_iterator& other) const noexcept { return !(*this == other); }

    private:
        const SelectRecords* records = nullptr;
        size_t at = 0;
    };

    SelectRecords() = default;
    SelectRecords(const SelectRecords&) = delete;
    SelectRecords& operator=(const SelectRecords&) = delete;
    ~SelectRecords() { delete[] block(); }

    bool empty() const noexcept { return handle == 0; }
    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, size()); }
    // Throws Bug when there is no record.
    SelectRecord front() const;
    void push_front(const SelectRecord& record);
    // Whether there is one record of one value, and that value.
    bool onlyValue(int32_t& value) const noexcept
    {
        if (!single()) return false;
        value = wordAt(2);
        return true;
    }
    // The first value of the record added first; 0 without records.
    int32_t firstAddedValue() const noexcept;

private:
    // Zero without records; with bit 0 set, the one record of one value:
    // the edge number in bits 1 to 31 and the value in the upper half;
    // otherwise the block, whose first word is the number of words after
    // it.
    uint64_t handle = 0;

    static_assert(sizeof(int32_t*) <= sizeof(uint64_t));
    bool single() const noexcept { return (handle & 1) != 0; }
    int32_t* block() const noexcept
    {
        return handle != 0 && !single() ? reinterpret_cast<int32_t*>(handle) : nullptr;
    }
    size_t size() const noexcept
    {
        if (single()) return 3;
        const int32_t* words = block();
        return words != nullptr ? static_cast<size_t>(words[0]) : 0;
    }
    // Word k of the records as if they were packed.
    int32_t wordAt(size_t k) const noexcept
    {
        if (!single()) return block()[1 + k];
        if (k == 0) return static_cast<int32_t>(static_cast<uint32_t>(handle) >> 1);
        if (k == 1) return 1;
        return static_cast<int32_t>(static_cast<uint32_t>(handle >> 32));
    }
};

// Not a ModelElement, nor a base::Object: a select range makes one edge per
// value, and each table pointer would cost every one of them a word; the
// process visits its edges by their own type, and the edge counts its
// handles itself. What every copy of a select range has alike (locations,
// process, synchronisation and its values, weight, clock bits) lives in one block the
// copies share; a setter that changes it for one copy gives that copy a
// block of its own. The label texts show the copy's select values, so each
// copy keeps its own.
class Edge {
    int32_t refCount = 0;

public:
    // Next, so that they fill the room after the count: an edge per value
    // of a select range is then a word smaller.
    // 0 when the edge passes no branch point; otherwise shared by the
    // alternatives of one probabilistic branch.
    int32_t branchGroup : 28 = 0;
    // Every edge of a transition must be controllable for the transition to
    // be.
    bool controllable : 1 = false;

private:
    // The discrete guard, the update or the clock part of the guard is
    // shared with the other copies of the select range, and reads the
    // copy's value, which each evaluation passes in (Expression::evaluateAt).
    // Only an edge of one select record of one value shares them.
    bool guardShared : 1 = false;
    bool updateShared : 1 = false;
    bool clockShared : 1 = false;

public:
    // One record per model edge this edge stands for, the record added last
    // first; the compiler adds them directly.
    SelectRecords selects;

    Edge() = default;
    // Given alike, a copy of the same model edge for another select value:
    // the new edge starts with its shared part (locations, process,
    // synchronisation and its values, weight, clock bits), which the setters keep
    // while they set the same values; the other expressions, the texts and
    // the records start empty.
    explicit Edge(const Edge* alike)
    {
        if (alike != nullptr) shared = alike->shared;
    }
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;
    ~Edge();

    void incRef() noexcept { ++refCount; }
    void decRef()
    {
        if (--refCount == 0) delete this;
    }
    int32_t getRefCount() const noexcept { return refCount; }

    void accept(ModelVisitor& visitor);

    // Not owned (the location table owns locations).
    Location* source() const noexcept { return shared ? shared->source : nullptr; }
    Location* target() const noexcept { return shared ? shared->target : nullptr; }
    // Owning process, not counted; null until Process::analyseClocks (the
    // compiler sets it at once).
    Process* process() const noexcept { return shared ? shared->process : nullptr; }
    // Evaluates to c to send on channel c, -c to receive; the constant 0 for
    // an edge without synchronisation. Shared with the copies alike: where
    // it differs from copy to copy, so do the synchronisation values.
    const ExpressionRef& sync() const noexcept { return shared ? shared->sync : noExpression(); }
    // The weight among the alternatives of a branch point; the constant 1
    // on other edges, null until set. Shared with the copies alike while it
    // is the same expression.
    const ExpressionRef& probability() const noexcept
    {
        return shared ? shared->probability : noExpression();
    }
    void setSource(Location* location);
    void setTarget(Location* location);
    void setProcess(Process* owner);

    // The discrete guard (the whole guard, compiled without its clock
    // constraints) and the clock part of the guard, whose evaluation applies
    // its clock constraints.
    void setGuard(ExpressionRef discrete, ExpressionRef clocks, std::string_view text);
    void setSync(ExpressionRef expression, const std::set<int32_t>& values, std::string_view text);
    void setUpdate(ExpressionRef expression, std::string_view text);
    void setProbability(ExpressionRef expression, std::string_view text);

    // The label texts as written; the synchronisation's is "tau" for an
    // edge without one.
    std::string guardText() const { return text(Label::Guard); }
    std::string syncText() const { return text(Label::Sync); }
    std::string updateText() const { return text(Label::Update); }
    std::string probabilityText() const { return text(Label::Probability); }
    void setGuardText(std::string_view text) { setText(Label::Guard, text); }
    void setSyncText(std::string_view text) { setText(Label::Sync, text); }
    void setUpdateText(std::string_view text) { setText(Label::Update, text); }
    void setProbabilityText(std::string_view text) { setText(Label::Probability, text); }
    // The four at once (guard, synchronisation, update, probability).
    void setTexts(std::string_view guard, std::string_view sync, std::string_view update,
                  std::string_view probability);
    // The same for a copy of a select range whose one select record of one
    // value is set already, given the copy made before it (or null): the
    // texts of the copies differ in the value only, so where they are the
    // copy alike's texts with this value in place of its, the copy keeps
    // none of its own but shares the pattern of them.
    void setCopyTexts(std::string_view guard, std::string_view sync, std::string_view update,
                      std::string_view probability, const Edge* alike);
    // Whether the texts come from a pattern shared with other copies.
    bool sharesTexts(const Edge& other) const noexcept
    {
        return (texts & 1) != 0 && texts == other.texts;
    }

    // Every value the synchronisation can take; empty without one.
    const IdRanges& syncValues() const noexcept
    {
        return shared ? shared->syncValueSet.get() : noSyncValues();
    }
    // Takes the other edge's set of synchronisation values when it holds the
    // same values, so that the edges of one select range keep one set.
    void shareSyncValues(const Edge& other);
    // Whether both share their locations, process, synchronisation and its
    // values, and clock bits.
    bool sharesWith(const Edge& other) const noexcept
    {
        return shared && shared.get() == other.shared.get();
    }

    // One bit per static clock the edge reads or writes; empty until
    // computeClockUsage.
    const std::vector<uint32_t>& clockUsage() const noexcept
    {
        return shared && shared->clockBits ? shared->clockBits->words : noClockBits();
    }

    // The clock part of this copy's guard: the guard itself, or, for a copy
    // that shares it with its select range, a guard of its own with the
    // bounds of its value. Null without one.
    ExpressionRef clockGuard() const
    {
        if (clockShared) return sharedClockGuard();
        return clocks;
    }
    // The clock part as the edge holds it, maybe shared with its select
    // range: its facts (trivial, convex, reads, position) are this copy's,
    // but a shared one refuses to be evaluated, negated or visited without
    // a value (Bug). Null without one.
    const Expression* clockGuardFacts() const noexcept { return clocks.get(); }
    // Evaluates the clock part of the guard as this copy has it; unlike
    // evaluateGuard, an evaluation error leaves with the position where it
    // arose.
    int32_t evaluateClockGuard(PublicState* state) const
    {
        if (clockShared) return evaluateShared(clocks, state);
        return clocks->evaluate(state);
    }

    // The discrete guard and the update as the edge holds them, maybe code
    // shared with its select range: their facts (reads, writes, position)
    // are this copy's, but shared code runs only through the edge, with the
    // copy's value (evaluateDiscreteGuard, evaluateUpdate; a plain evaluate
    // of it is a Bug). A reader of the instructions reads them at
    // codeValue(). Null when unset.
    const Expression* discreteGuard() const noexcept { return discrete.get(); }
    const Expression* update() const noexcept { return effect.get(); }
    bool hasUpdate() const noexcept { return static_cast<bool>(effect); }
    // Shows the update to visitor (nothing without one). Shared code is
    // compiled code, which shows a visitor nothing, whatever the copy.
    void acceptUpdate(ExpressionVisitor& visitor) const
    {
        if (effect) effect->accept(visitor);
    }
    // Whether the discrete guard, the update or the clock part is shared
    // with the other copies of the select range.
    bool selectGuard() const noexcept { return guardShared; }
    bool selectUpdate() const noexcept { return updateShared; }
    bool selectClock() const noexcept { return clockShared; }
    // The select value that the code shared by this copy reads; 0 for an
    // edge without shared code, whose instructions read none.
    int32_t codeValue() const { return guardShared || updateShared ? copyValue() : 0; }
    // For the compiler: a label's expression and whether the copies of the
    // select range share it (the edge's one select record of one value,
    // added after, is the value it reads); the texts stay.
    void setDiscreteGuardCode(ExpressionRef code, bool shared);
    void setUpdateCode(ExpressionRef code, bool shared);
    void setClockGuard(ExpressionRef guard, bool shared);

    // Runs the update (nothing without one).
    void evaluateUpdate(PublicState* state) const
    {
        if (!effect) return;
        if (updateShared)
            evaluateShared(effect, state);
        else
            effect->evaluate(state);
    }
    // The discrete guard's value; unlike evaluateDiscreteGuard, an
    // evaluation error leaves with the position where it arose.
    int32_t evaluateDiscreteGuardCode(PublicState* state) const
    {
        if (guardShared) return evaluateShared(discrete, state);
        return discrete->evaluate(state);
    }

    // Whether the clock part of the guard holds, constraining the clock
    // part of the state, and whether the discrete guard holds. A
    // CannotEvaluateExpression leaves with the guard's source position. An
    // edge without a guard holds.
    bool evaluateGuard(PublicState* state) const;
    bool evaluateDiscreteGuard(PublicState* state) const;

    // Ids of the variables the guards, the synchronisation and the update
    // read (not the probability), and those the update writes.
    IdRanges getReads() const;
    IdRanges getWrites() const;

    // Shares the bits of the previous edge when they are the same.
    void computeClockUsage(const System* system, const Edge* previous = nullptr);

    // "<process id> <edge number> <value> ... ; " per select record.
    void printSelectValues(std::ostream& os) const;
    // "P.A->P.B { guard, sync, update }" after indent tabs, without a line
    // end.
    void print(std::ostream& os, int indent = 0) const;

private:
    enum class Label : uint8_t { Guard, Sync, Update, Probability };
    // Out of line, so that the edges without shared code pay one test.
    __attribute__((noinline)) bool evaluateSharedGuard(PublicState* state) const;
    // A shared part's value for this copy.
    __attribute__((noinline)) int32_t evaluateShared(const ExpressionRef& part,
                                                     PublicState* state) const;
    ExpressionRef sharedClockGuard() const;
    // The value of the one select record of one value that shared code and
    // guards are read with.
    int32_t copyValue() const;
    static const std::vector<uint32_t>& noClockBits();
    static const IdRanges& noSyncValues();
    static const ExpressionRef& noExpression();

    // The clock part of the guard (shared where clockShared is set), the
    // guard without its clock constraints, and the update.
    ExpressionRef clocks;
    ExpressionRef discrete;
    ExpressionRef effect;

    struct TextPattern;
    std::string text(Label label) const;
    std::string_view packedText(Label label) const noexcept
    {
        const char* block = reinterpret_cast<const char*>(texts);
        const bool wide = static_cast<unsigned char>(block[0]) == wideTexts;
        const auto end = [block, wide](size_t i) -> uint32_t {
            if (!wide) return static_cast<unsigned char>(block[i]);
            uint32_t at;
            std::memcpy(&at, block + 1 + i * sizeof at, sizeof at);
            return at;
        };
        const auto k = static_cast<size_t>(label);
        const uint32_t from = k == 0 ? 0 : end(k - 1);
        return std::string_view(block + (wide ? 17 : 4) + from, end(k) - from);
    }
    void setText(Label label, std::string_view text);
    static std::unique_ptr<char[]> packTexts(const std::string_view (&parts)[4]);
    // Drops the texts, owned block or shared pattern.
    void releaseTexts() noexcept;
    const TextPattern* pattern() const noexcept
    {
        return (texts & 1) != 0 ? reinterpret_cast<const TextPattern*>(texts & ~uintptr_t{1})
                                : nullptr;
    }

    struct ClockBits : base::Object {
        std::vector<uint32_t> words;
        explicit ClockBits(std::vector<uint32_t> words) : words(std::move(words)) {}
    };
    struct Shared : base::Object {
        Location* source = nullptr;
        Location* target = nullptr;
        Process* process = nullptr;
        ExpressionRef sync;
        ExpressionRef probability;
        // Shared among edges with the same values; clockBits is null when
        // empty.
        IdSet syncValueSet;
        base::ref<ClockBits> clockBits;

        // Every field but the clock bits: an edge may take over a part only
        // when nothing it holds differs, the branch weight least of all.
        bool sameButForClockBits(const Shared& other) const noexcept
        {
            return source == other.source && target == other.target && process == other.process &&
                   sync == other.sync && probability == other.probability &&
                   syncValueSet == other.syncValueSet;
        }
    };
    // The shared part to change, made first when there is none and copied
    // first when another edge shares it.
    Shared& own();

    base::ref<Shared> shared;
    // The four label texts in one block: where each of guard,
    // synchronisation, update and probability ends, then their characters
    // one after the other; 0 when all are empty. The ends take a byte each
    // when the texts are shorter than wideTexts together, which saves the
    // copies of a select range a size class of the allocator each;
    // otherwise the byte wideTexts comes first and each end takes four.
    // With bit 0 set instead, the counted pattern the texts of a select
    // range's copies share (see setCopyTexts).
    static constexpr unsigned char wideTexts = 255;
    uintptr_t texts = 0;
};

using EdgeRef = base::ref<Edge>;
