#include "modellib/declarations.h"

#include "modellib/statement.h"

namespace VORN {

namespace {

// One floating-point test may reach a function again through recursion or
// through several call sites. The answer is an "or" over every function body
// reachable from where the test started, so walking each body once per test
// gives the same answer, ends on recursive functions and stays linear.
uint64_t fpTestMark = 0; // identifies the test under way
int32_t fpTestDepth = 0; // nesting of function bodies being walked

class FPTestScope {
public:
    FPTestScope()
    {
        if (fpTestDepth++ == 0) ++fpTestMark;
    }
    ~FPTestScope() { --fpTestDepth; }
    FPTestScope(const FPTestScope&) = delete;
    FPTestScope& operator=(const FPTestScope&) = delete;
};

} // namespace

funcdecl_t::funcdecl_t() : SymbolData(SymbolDataKind::Function) {}

funcdecl_t::~funcdecl_t() = default;

bool funcdecl_t::bodyUsesFP() const
{
    if (!body) return false;
    FPTestScope test;
    if (fpVisitMark == fpTestMark) return false; // already walked in this test
    fpVisitMark = fpTestMark;
    return expression_t::functionBodyUsesFP(*body);
}

vardecl_t* asVariable(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Variable) ? static_cast<vardecl_t*>(data) : nullptr;
}

const vardecl_t* asVariable(const SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Variable) ? static_cast<const vardecl_t*>(data)
                                                       : nullptr;
}

funcdecl_t* asFunction(SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Function) ? static_cast<funcdecl_t*>(data) : nullptr;
}

const funcdecl_t* asFunction(const SymbolData* data) noexcept
{
    return data && data->isA(SymbolDataKind::Function) ? static_cast<const funcdecl_t*>(data)
                                                       : nullptr;
}

} // namespace VORN
