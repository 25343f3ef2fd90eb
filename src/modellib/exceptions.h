#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <boost/format.hpp>

namespace VORN {

// A fault in a type or a declaration of a model. Whoever drives a builder
// catches it and records what() as an error at the current position.
class TypeException : public std::runtime_error {
public:
    explicit TypeException(const std::string& message) : std::runtime_error(message) {}
    explicit TypeException(const char* message) : std::runtime_error(message) {}
    explicit TypeException(const boost::format& message) : std::runtime_error(message.str()) {}
    ~TypeException() override = default;
};

// Asked for the parent of a scope that has none.
class NoParentException : public std::exception {
public:
    ~NoParentException() override = default;
};

} // namespace VORN
