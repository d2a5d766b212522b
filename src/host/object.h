// Base of every host object and the error type kernel objects raise.
//
// Ownership: host objects are reference counted through std::shared_ptr; a null
// pointer is the "Nothing" reference. The component keeps no object after a call
// returns; the kernel owns what it is handed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

using Long = std::int32_t;     // 32-bit signed
using Integer = std::int16_t;  // 16-bit signed
using Byte = std::uint8_t;

// Automation Boolean as it travels by reference: True is -1, False is 0.
inline constexpr Integer kTrue = -1;
inline constexpr Integer kFalse = 0;

template <class T>
using Ptr = std::shared_ptr<T>;

// Every host object derives from Object (virtually, so that one kernel object
// can offer several views, e.g. a Variable that is also a DDItem).
class Object {
 public:
  virtual ~Object() = default;
};

// Error numbers used by the host layer.
inline constexpr Long kErrInvalidArg = static_cast<Long>(0x80070057);    // E_INVALIDARG
inline constexpr Long kErrObjectNotSet = static_cast<Long>(0x800A005B);  // object variable not set
inline constexpr Long kErrTypeMismatch = static_cast<Long>(0x800A000D);  // type mismatch
inline constexpr Long kErrKeyExists = static_cast<Long>(0x800A01C9);    // key already in collection
inline constexpr Long kErrInvalidCall = static_cast<Long>(0x800A0005);  // invalid procedure call
inline constexpr Long kErrClassNotAvailable = static_cast<Long>(0x80040111);  // class not available

// An error raised by a host object: number, source and description, as the
// kernel reports a failed call.
class KernelError : public std::runtime_error {
 public:
  KernelError(Long number, std::string source, std::string description)
      : std::runtime_error(source + ": " + description),
        number_(number),
        source_(std::move(source)),
        description_(std::move(description)) {}

  Long Number() const { return number_; }
  const std::string& Source() const { return source_; }
  const std::string& Description() const { return description_; }

 private:
  Long number_;
  std::string source_;
  std::string description_;
};

// Dereferences an object reference the way the component's run time does: a
// call on Nothing raises "object variable not set" instead of crashing.
template <class T>
T& Use(const Ptr<T>& object, std::string_view what) {
  if (!object) {
    throw KernelError(kErrObjectNotSet, std::string(what),
                      "Object variable or With block variable not set");
  }
  return *object;
}

}  // namespace host
