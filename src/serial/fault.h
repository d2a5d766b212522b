// What goes wrong on a serial HART link: one list for the frame reader, the
// link and the tools that show them, with one text for each.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace serial {

enum class LinkFault {
  kNoAnswer,            // no reply started within the time-out
  kCharacter,           // parity or framing error inside a frame
  kChecksum,            // a frame's check byte differs from its XOR
  kGap,                 // the sender stopped before the byte count was in
  kCommunicationError,  // the device reported a communication error in the request
  kEcho,                // the modem's echo differs from what was sent (a collision)
  kBusBusy,             // the bus never fell quiet for the host to send
};
std::string_view LinkFaultName(LinkFault fault);

class SerialError : public std::runtime_error {
 public:
  SerialError(LinkFault fault, const std::string& detail)
      : std::runtime_error(std::string(LinkFaultName(fault)) + ": " + detail), fault_(fault) {}
  LinkFault fault() const { return fault_; }

 private:
  LinkFault fault_;
};

}  // namespace serial
