// The one shape of the C++ calls the host and the tests make into the layer and the
// host's own module calls: a value, or a one-line text saying why there is none.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ombrel {

// Why a call failed, in words for the user or a test log.
struct Failure {
    std::string message;
};

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
    Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The reason; empty when the call succeeded.
    const std::string& error() const {
        static const std::string kNone;
        return has_value() ? kNone : std::get<1>(state_).message;
    }

private:
    std::variant<T, Failure> state_;
};

// For calls without a value: success, or why not.
template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Failure failure) : error_(std::move(failure.message)) {}  // NOLINT

    bool has_value() const { return error_.empty(); }
    explicit operator bool() const { return has_value(); }
    // The reason; empty when the call succeeded.
    const std::string& error() const { return error_; }

private:
    std::string error_;  // every failure says why, so an empty text is success
};

}  // namespace ombrel
