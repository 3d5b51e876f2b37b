// Exception classes of the platform layer: the general error type and the
// dataset framework's error class that the engine's errors derive from.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace platform {

// The general error type (raised for "file not found" and other OS-level
// failures that are not the engine's own).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // Class name as a user would see it in an error box ("EDbfError", ...).
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

// Base of every database error (EDbfError derives from it).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

// A text that is not a number where one is expected ("'%s' is not a valid
// integer value").
class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EConvertError"; }
};

// printf-style formatting into a std::string (messages with %s / %d / %x).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

}  // namespace platform
