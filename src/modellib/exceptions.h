#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <boost/format.hpp>

#include "base/exceptions.h"

namespace VORN {

// A fault in a type or a declaration of a model. Whoever drives a builder
// catches it and records what() as an error at the current position.
class TypeException : public ClientError {
public:
    explicit TypeException(const std::string& message) : ClientError(message) {}
    explicit TypeException(const char* message) : ClientError(message) {}
    explicit TypeException(const boost::format& message) : ClientError(message.str()) {}
    ~TypeException() override = default;
};

// Asked for the parent of a scope that has none: a fault of the program.
class NoParentException : public std::exception {
public:
    ~NoParentException() override = default;
};

} // namespace VORN
