// The device a method or an action talks to: a change goes out only when it
// can be recorded first; reads pass, and a script's answers (no device) take
// changes unrecorded.
#include <gtest/gtest.h>

#include "session/audit.h"
#include "session/session.h"

namespace {

// Counts what reaches it and answers every command with success.
class CountingDevice final : public kernel::MethodDevice {
 public:
  kernel::Exchange Send(host::Long, const std::function<host::Variant(const std::string&)>&) override {
    ++sent;
    kernel::Exchange x;
    x.status = {0, 0};
    return x;
  }
  int sent = 0;
};

TEST(RecordedDevice, AChangeWithoutATrailIsNotSent) {
  ddhost::Session session(TVX_COMPONENT_LIBRARY);
  auto& k = session.kernel();
  const auto value_of = [&k](const std::string& name) { return k.Value(name); };
  constexpr host::Long kWriteDamping = 34;
  constexpr host::Long kReadPrimaryVariable = 1;
  ASSERT_TRUE(ddhost::ChangesDevice(k, kWriteDamping));
  ASSERT_FALSE(ddhost::ChangesDevice(k, kReadPrimaryVariable));

  CountingDevice device;
  ddhost::RecordedMethodDevice unattended(device, k, nullptr);
  const kernel::Exchange refused = unattended.Send(kWriteDamping, value_of);
  EXPECT_EQ(device.sent, 0) << "a change with nowhere to record it";
  EXPECT_NE(refused.result, 0);
  EXPECT_EQ(unattended.Send(kReadPrimaryVariable, value_of).result, 0);
  EXPECT_EQ(device.sent, 1) << "reads pass";

  ddhost::RecordedMethodDevice script(device, k, nullptr, ddhost::WithoutTrail::kSend);
  EXPECT_EQ(script.Send(kWriteDamping, value_of).result, 0);
  EXPECT_EQ(device.sent, 2);
}

}  // namespace
