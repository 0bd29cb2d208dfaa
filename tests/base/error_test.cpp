/*
 * Checks that an error keeps its kind when wrapped, and that Result and Status tell success from
 * failure.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

const ErrorKind kStopped{"stopped"};
const ErrorKind kOther{"other"};

TEST(Error, KindSurvivesWrapping) {
  Error base(kStopped, "上传已中断");
  Error wrapped = Error::wrap("upload", base);
  // Wraps the wrapped error again, so the kind has to pass through two layers.
  Error twice = Error::withCause("任务失败: " + wrapped.message(), wrapped);
  EXPECT_TRUE(base.is(kStopped));
  EXPECT_TRUE(twice.is(kStopped));
  EXPECT_FALSE(twice.is(kOther));
  EXPECT_EQ(twice.message(), "任务失败: upload: 上传已中断");
  // Same text, no kind: not the same error.
  EXPECT_FALSE(Error("上传已中断").is(kStopped));
}

TEST(Result, ValueAndError) {
  Result<int> ok = 7;
  Result<int> bad = Error("x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "x");
  // A default-made Status means success.
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = Error("y");
  EXPECT_EQ(f.error().message(), "y");
}

}  // namespace
}  // namespace kelvaro
