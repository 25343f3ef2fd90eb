#pragma once

// The progression of MITL formulas as it was before pending copies of one
// until or release were joined into window groups: every copy is progressed
// on its own, at quadratic cost in fine steps. Kept for the tests alone, as
// the reference that the grouped progression must match verdict for
// verdict: it differs in the connectives alone, which never join copies, so
// it never makes a group.

#include "smc/mitl_progression.h"

class ReferenceAlterator : public Alterator {
protected:
    MitlRef connect(MitlRef left, MitlRef right, bool disjunctive) override;
};
