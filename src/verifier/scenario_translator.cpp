/*
 * Ties a translator to the document, the chart and the executable model, which may be null. The
 * observer pointer starts null because no observer has been declared yet.
 */
#include "verifier/scenario_translator.h"

#include "base/exceptions.h"
#include "compiler/compiler.h"
#include "model/system.h"

using namespace VORN;

Translator::Translator(TimedAutomataSystem& document, Compiler* compiler, base::ref<System> system,
                       instdecl_t* scenario)
    : SystemBuilder(document),
      compiler(compiler),
      scenario(scenario),
      observer(nullptr),
      system(std::move(system))
{}

Translator::~Translator() = default;

Composer::~Composer() = default;

void Translator::translate() { throw RuntimeException("not yet built"); }
