#pragma once

// Scenario queries (model_checker_scenario.cpp). A chart is checked by
// turning it into an observer automaton composed with the processes; that
// changes the model, so the change is made on a private copy loaded from the
// model's XML text and checked by a model checker of its own. The loaded
// document stays as it was, whatever way the query ends.

#include <memory>
#include <string>

#include "verifier/checker/job.h"

class ModelChecker;

class ScenarioQueries {
public:
    // The XML text the document was loaded from and its syntax flag; without
    // it scenario queries fail.
    void setModelText(std::shared_ptr<const std::string> xml, bool newSyntax);

    // Whether check takes the job: a scenario query, except on the private
    // copy, which checks the translated formula like any leads-to query.
    bool handles(const AbstractJob& job) const noexcept
    {
        return job.kind == PK_SCENARIO && !onCopy;
    }

    // Translates and checks the scenario query on a private copy of the
    // owner's model; the verdict and text come back (no trace: it runs over
    // the copy's states), and the owner, whose process-wide tables the copy
    // displaced, is built again.
    QueryResult check(ModelChecker& owner, AbstractJob& job);

    // Turns the current job's chart into an observer automaton composed
    // with the checker's document and makes the job's formula the pair of
    // observer locations "lmin" and "lmax". Only ever run on the private
    // copy that check makes.
    static void translate(ModelChecker& copy);

private:
    std::shared_ptr<const std::string> modelText;
    bool newSyntax = true;
    // Set on the private copy's own part.
    bool onCopy = false;
};
