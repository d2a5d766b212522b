// KernelInformation answers with the component's constants, its own location
// and its icons.
#include "component/kernel_information.h"

#include <gtest/gtest.h>

#include <vector>

#include "component/resources.h"

namespace {

using tvx::component::KernelInformation;

// All texts are compared exactly: the version keeps its leading space, and extended menu entries
// for id 0 and for a negative id are empty.
TEST(KernelInformationTest, IdentityTexts) {
  KernelInformation info;
  EXPECT_EQ(info.DeviceName(), "Vantrel / 33 / V2.04.00");
  EXPECT_EQ(info.DeviceDescription(), "Flow (Electromagnetic)");
  EXPECT_EQ(info.ManufacturerName(), "Tarvenholt");
  EXPECT_EQ(info.ServerName(), "TVXQNL_Z11320201.dll");
  EXPECT_EQ(info.GetLocalVersion(), " 1.4.188.39");
  EXPECT_EQ(info.ExtMenuEntry(0), "");
  EXPECT_EQ(info.ExtMenuEntry(-7), "");
}

TEST(KernelInformationTest, ServerPathIsAFolderWithoutTrailingSeparator) {
  KernelInformation info;
  const std::string path = info.ServerPath();
  ASSERT_FALSE(path.empty());
  // Only a trailing '/' is checked, so a path ending in another separator would still pass.
  EXPECT_NE(path.back(), '/');
  // No help file, so the help file is empty even though the path is not.
  EXPECT_EQ(info.ExternalHelpFile(), "");
}

TEST(KernelInformationTest, StandardMenuEntries) {
  KernelInformation info;
  // Ids 1 and 2 share one menu name, as do 4 and 5. The gaps 7 to 10 and 13, and ids out of range
  // on either side, give an empty string.
  const std::vector<std::pair<host::Long, std::string>> expected = {
      {-1, ""},
      {0, ""},
      {1, "UPLOAD_MENU_DTM"},
      {2, "UPLOAD_MENU_DTM"},
      {3, "menu_Print_Online"},
      {4, "menuObserveTrend"},
      {5, "menuObserveTrend"},
      {6, "__TVX__status_display"},
      {7, ""},
      {8, ""},
      {9, ""},
      {10, ""},
      {11, "menu_Simulation"},
      {12, "__TVX__connection_menu"},
      {13, ""},
      {1000, ""},
  };
  for (const auto& [id, name] : expected) EXPECT_EQ(info.StdMenuEntry(id), name) << id;
}

TEST(KernelInformationTest, ExtendedMenuDescriptionLeavesArgumentsAsPassed) {
  KernelInformation info;
  host::Long application = 4711;
  std::string name = "keep";
  std::string description = "me";
  // With id 3 every out-parameter keeps the caller's value, so the method writes nothing into
  // them.
  info.GetExtMenuDescription(3, application, name, description);
  EXPECT_EQ(application, 4711);
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(description, "me");
}

TEST(KernelInformationTest, IconsAreNewPicturesOfTheRightSize) {
  KernelInformation info;
  auto m1 = info.ManufacturerIcon();
  auto m2 = info.ManufacturerIcon();
  auto d = info.DeviceIcon();
  ASSERT_TRUE(m1 && m2 && d);
  // The pointers are compared, not the pixels, to show each call builds a new picture; the next
  // check shows the contents are the same.
  EXPECT_NE(m1, m2) << "loaded anew on each call";
  EXPECT_EQ(m1->Pixels(), m2->Pixels());
  EXPECT_EQ(m1->Width(), 32);
  EXPECT_EQ(m1->Height(), 32);
  EXPECT_EQ(m1->BitsPerPixel(), 24);
  // At 24 bits per pixel each pixel takes three bytes. Rows of 32 * 3 = 96 and 48 * 3 = 144 bytes
  // are already multiples of four, so BMP row padding would not change these counts.
  EXPECT_EQ(m1->Pixels().size(), 32u * 32u * 3u);
  EXPECT_EQ(d->Width(), 48);
  EXPECT_EQ(d->Height(), 48);
  EXPECT_EQ(d->Pixels().size(), 48u * 48u * 3u);
  // Comparing against a vector of the first byte repeated rules out a uniform image.
  EXPECT_NE(m1->Pixels(), std::vector<host::Byte>(m1->Pixels().size(), m1->Pixels()[0]))
      << "the icon is not a blank square";
}

TEST(KernelInformationTest, MalformedIconResourcesAreRefusedWithTheReason) {
  auto good = tvx::component::IconBytes(tvx::component::IconResource::Manufacturer);
  std::vector<unsigned char> bytes(good.begin(), good.end());
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
    const char* reason;
  };
  // Each case copies the good resource and changes a single byte, so only that one fault is
  // present.
  auto with = [&](std::size_t at, unsigned char value) {
    auto copy = bytes;
    copy[at] = value;
    return copy;
  };
  // Offset 0 holds the BMP "BM" signature, and offset 28 holds the bits-per-pixel field of the
  // info header, so writing 8 there turns 24 into 8. Cutting 100 bytes keeps the headers but
  // leaves the pixels short.
  const Case cases[] = {
      {"empty", {}, "shorter than its headers"},
      {"signature", with(0, 'X'), "missing the BM signature"},
      {"depth", with(28, 8), "bits per pixel is 8"},
      {"truncated", std::vector<unsigned char>(bytes.begin(), bytes.end() - 100),
       "pixel data truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the load returns, the case fails. The error's description must contain the expected
    // reason, and an exception of any other type escapes the loop and fails the test.
    try {
      tvx::component::LoadIcon(c.data);
      FAIL() << "accepted";
    } catch (const host::KernelError& e) {
      EXPECT_NE(e.Description().find(c.reason), std::string::npos) << e.Description();
    }
  }
}

}  // namespace
