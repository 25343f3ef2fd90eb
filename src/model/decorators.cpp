#include "model/decorators.h"

#include "base/exceptions.h"

namespace {

[[noreturn]] void forbidden(const char* message) { throw Bug(message); }

constexpr const char* INT_VALUES = "ConstStateDecorator::getIntValues is not supposed to be called";
constexpr const char* FP_VALUES = "ConstStateDecorator::getFPValues is not supposed to be called";
constexpr const char* META_VALUES =
    "ConstStateDecorator::getMetaValues is not supposed to be called";

} // namespace

std::vector<int32_t>& ConstStateDecorator::getIntValues() { forbidden(INT_VALUES); }
const std::vector<int32_t>& ConstStateDecorator::getIntValues() const { forbidden(INT_VALUES); }
std::vector<double>& ConstStateDecorator::getFPValues() { forbidden(FP_VALUES); }
const std::vector<double>& ConstStateDecorator::getFPValues() const { forbidden(FP_VALUES); }
std::vector<int32_t>& ConstStateDecorator::getMetaValues() { forbidden(META_VALUES); }
const std::vector<int32_t>& ConstStateDecorator::getMetaValues() const { forbidden(META_VALUES); }

ModestState::ModestState(PublicState* wrapped, std::vector<int32_t>& buffer)
    : StateDecorator(wrapped), count(0), savedInts(buffer)
{
    // assign reuses the buffer's capacity: no allocation once it has grown
    // to the size of the integer vector.
    const std::vector<int32_t>& values = wrapped->getIntValues();
    savedInts.assign(values.begin(), values.end());
    count = savedInts.size();
}

void ModestState::commit()
{
    // The copy may have grown (a process spawned during the update appends
    // its slots), so the whole copy is written back.
    wrapped->getIntValues() = savedInts;
    count = savedInts.size();
}
