#include "model/polyhedron.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

// The library's automatic start-up object switches the process's
// floating-point rounding to upward and leaves it so; every double the
// server computes (statistics, concrete clocks, double variables) would then
// round differently. The library is started by hand instead, on first use,
// and the rounding is put back at once: polyhedra with integer coefficients
// do no floating-point arithmetic.
#ifndef PPL_NO_AUTOMATIC_INITIALIZATION
#define PPL_NO_AUTOMATIC_INITIALIZATION
#endif
#include <ppl.hh>

#include "base/exceptions.h"

namespace PPL = Parma_Polyhedra_Library;

namespace {

void startLibrary()
{
    // Never torn down (no heap, no destructor): a static object may still
    // hold a polyhedron at exit.
    static const bool started = [] {
        alignas(PPL::Init) static unsigned char storage[sizeof(PPL::Init)];
        new (storage) PPL::Init();
        PPL::restore_pre_PPL_rounding();
        return true;
    }();
    (void)started;
}

// Runs a library call; its failures (logic errors on misuse, length errors)
// become Bug, exhausted memory stays what it is.
template <class Call>
auto guarded(const char* operation, Call&& call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Bug&) {
        throw;
    } catch (const std::exception& e) {
        throw Bug(std::string("Polyhedron::") + operation + ": " + e.what());
    }
}

// x_i - x_j <= v, or < v for a strict bound, as x_j - x_i + v >= 0 (> 0).
PPL::Constraint toConstraint(uint32_t i, uint32_t j, dbm::bound_t bound)
{
    PPL::Linear_Expression e = PPL::Variable(j) - PPL::Variable(i);
    e += PPL::Coefficient(dbm::boundValue(bound));
    if (dbm::boundIsWeak(bound)) return PPL::Constraint(e >= 0);
    return PPL::Constraint(e > 0);
}

} // namespace

Polyhedron::Polyhedron(size_t n) : dimension(n)
{
    startLibrary();
    value =
        guarded("Polyhedron", [n] { return std::make_unique<PPL::NNC_Polyhedron>(n, PPL::EMPTY); });
}

Polyhedron::Polyhedron(const Polyhedron& other) : dimension(other.dimension)
{
    value = guarded("Polyhedron",
                    [&other] { return std::make_unique<PPL::NNC_Polyhedron>(*other.value); });
}

Polyhedron& Polyhedron::operator=(const Polyhedron& other)
{
    if (this != &other) {
        Polyhedron copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// A moved-from polyhedron has no value; it may only be destroyed or
// assigned to.
Polyhedron::Polyhedron(Polyhedron&& other) noexcept = default;
Polyhedron& Polyhedron::operator=(Polyhedron&& other) noexcept = default;
Polyhedron::~Polyhedron() = default;

void Polyhedron::checkClock(uint32_t clock) const
{
    // Checked here rather than left to the library, which would first build
    // an expression as wide as the clock number.
    if (clock >= dimension) throw Bug("Polyhedron: clock outside the polyhedron");
}

bool Polyhedron::isEmpty() const
{
    return guarded("isEmpty", [this] { return value->is_empty(); });
}

void Polyhedron::setZero()
{
    guarded("setZero", [this] {
        PPL::NNC_Polyhedron zero(dimension, PPL::UNIVERSE);
        for (size_t i = 0; i < dimension; ++i) zero.add_constraint(PPL::Variable(i) == 0);
        value->m_swap(zero);
    });
}

void Polyhedron::delayWith(const uint32_t* stopped)
{
    guarded("delay", [this, stopped] {
        // The library refuses a ray on an empty polyhedron and a zero ray.
        if (value->is_empty()) return;
        PPL::Linear_Expression direction;
        bool moves = false;
        for (size_t i = 1; i < dimension; ++i) {
            if (stopped != nullptr && (stopped[i >> 5] >> (i & 31) & 1u) != 0) continue;
            direction += PPL::Variable(i);
            moves = true;
        }
        if (moves) value->add_generator(PPL::ray(direction));
    });
}

void Polyhedron::delay(const uint32_t* stopped) { delayWith(stopped); }

void Polyhedron::delayAll() { delayWith(nullptr); }

void Polyhedron::resetClock(uint32_t clock, int32_t v)
{
    checkClock(clock);
    guarded("resetClock", [this, clock, v] {
        value->affine_image(PPL::Variable(clock), PPL::Linear_Expression(v));
    });
}

void Polyhedron::copyClock(uint32_t destination, uint32_t source)
{
    checkClock(destination);
    checkClock(source);
    guarded("copyClock", [this, destination, source] {
        value->affine_image(PPL::Variable(destination), PPL::Variable(source));
    });
}

bool Polyhedron::satisfies(uint32_t i, uint32_t j, dbm::bound_t bound) const
{
    checkClock(i);
    checkClock(j);
    if (!dbm::boundIsFinite(bound)) return true;
    return guarded("satisfies", [this, i, j, bound] {
        return value->relation_with(toConstraint(i, j, bound))
            .implies(PPL::Poly_Con_Relation::is_included());
    });
}

bool Polyhedron::constrain(const dbm::clockcons_t& c)
{
    checkClock(c.i);
    checkClock(c.j);
    return guarded("constrain", [this, &c] {
        if (dbm::boundIsFinite(c.value)) value->add_constraint(toConstraint(c.i, c.j, c.value));
        return !value->is_empty();
    });
}

bool Polyhedron::constrainAll(const dbm::clockcons_t* constraints, size_t count)
{
    for (size_t k = 0; k < count; ++k) {
        if (!constrain(constraints[k])) return false;
    }
    return true;
}
