/*
 * Checks what the platform layer reports about the host: zone name, raw TZ text, abbreviation,
 * system, CPU and device model. While TZ is set, localZoneName stays empty; the machine's own zone
 * name is examined in the block that unsets TZ.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "service/scoped_tz.h"

namespace kelvaro::platform {
namespace {

TEST(MachineTest, ZoneFollowsTz) {
  struct {
    const char* tz;
    const char* abbr;  // "" when any
  } cases[] = {{"Asia/Tokyo", "JST"}, {"UTC", "UTC"}, {"Europe/Berlin", ""}, {" Asia/Shanghai ", ""}};
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(localZoneName(), "") << "TZ decides: " << c.tz;
    // The blanks around " Asia/Shanghai " have to come back as they were set: tzVariable hands
    // over the raw text, untrimmed.
    EXPECT_EQ(tzVariable(), std::optional<std::string>(c.tz));
    if (*c.abbr) {
      EXPECT_EQ(localZoneAbbreviation(), c.abbr) << c.tz;
    }
  }
  {
    ScopedTz tz("");
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(tzVariable(), std::nullopt);
    const std::string name = localZoneName();
    EXPECT_EQ(std::string(trimSpace(name)), name);
    EXPECT_FALSE(startsWith(name, "posix/") || startsWith(name, "right/")) << name;
  }
}

TEST(MachineTest, WhatTheMachineIs) {
  EXPECT_EQ(systemName(), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(cpuArch(), "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(cpuArch(), "arm64");
#else
  EXPECT_FALSE(cpuArch().empty());
#endif
  const std::string model = deviceModel();
  EXPECT_LE(model.size(), 256u);
  EXPECT_TRUE(isValidUtf8(model));
  EXPECT_EQ(std::string(trimSpace(model)), model);
}

}  // namespace
}  // namespace kelvaro::platform
