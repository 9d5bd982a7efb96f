// Library context: status forwarding and the cancel check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Unit_QCContext.h"

namespace {

// Each status callback is kept as one entry in gReports, in call order. The list is global because
// Record is passed as a plain function pointer and has no other place to store to, so a test must
// clear it before counting.
struct Report {
  double progress;
  // nullopt stands for a null pointer, which keeps "no text" distinct from an empty string.
  std::optional<std::string> message;
};
std::vector<Report> gReports;

void Record(double progress, const char* message) {
  gReports.push_back({progress, message ? std::optional<std::string>(message) : std::nullopt});
}
void WritesOne(uint8_t* abort) { *abort = 1; }
void WritesZero(uint8_t* abort) { *abort = 0; }
// Leaves the flag as the caller set it, so a false result shows that the flag starts at zero.
void WritesNothing(uint8_t*) {}

}  // namespace

TEST(LibraryContext, NoStatusCallbackCallsNothingUntilOneIsSet) {
  gReports.clear();
  TQCContext context;
  context.ProgressHandler->SetProgress(50, "half");
  EXPECT_TRUE(gReports.empty());
  // Progress made before this call is dropped, not queued: only "more" arrives, never "half".
  context.SetStatusCallback(&Record);
  context.ProgressHandler->SetProgress(60, "more");
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].message, "more");
  context.SetStatusCallback(nullptr);
  context.ProgressHandler->SetProgress(70, "gone");
  EXPECT_EQ(gReports.size(), 1u);
}

// The percentage is divided in single precision and then widened, so 7 gives 0.07f, which differs
// from the double 0.07. An empty message arrives as null, while a single space is passed on.
TEST(LibraryContext, ProgressArrivesAsTheSingleQuotient) {
  gReports.clear();
  TQCContext context;
  context.SetStatusCallback(&Record);
  context.ReportProgress(42, "x");
  context.ReportProgress(43, "");
  context.ReportProgress(7, " ");
  context.ReportProgress(100, "");
  ASSERT_EQ(gReports.size(), 4u);
  EXPECT_EQ(gReports[0].progress, static_cast<double>(0.42f));
  EXPECT_EQ(gReports[0].message, "x");
  EXPECT_EQ(gReports[1].progress, static_cast<double>(0.43f));
  EXPECT_FALSE(gReports[1].message.has_value());
  EXPECT_EQ(gReports[2].progress, static_cast<double>(0.07f));
  EXPECT_NE(gReports[2].progress, 0.07);
  EXPECT_EQ(gReports[2].message, " ");
  EXPECT_EQ(gReports[3].progress, 1.0);
}

// Halves go to the even percent: 42.5 is reported as 0.42, 42.6 as 0.43. SetProgress(0) lands on
// the start of the pushed interval.
TEST(LibraryContext, HandlerPositionsRoundToEvenPercent) {
  gReports.clear();
  TQCContext context;
  context.SetStatusCallback(&Record);
  TProgressHandler& progress = *context.ProgressHandler;
  progress.Position = 42.5f;
  progress.PushInterval(100.0f);  // a range 42.5..100 starting at 42.5
  progress.SetProgress(0, "");
  progress.PopInterval();
  progress.Position = 42.6f;
  progress.PushInterval(100.0f);
  progress.SetProgress(0, "text");
  ASSERT_EQ(gReports.size(), 3u);
  EXPECT_EQ(gReports[0].progress, static_cast<double>(0.42f));
  EXPECT_FALSE(gReports[0].message.has_value());
  EXPECT_EQ(gReports[2].progress, static_cast<double>(0.43f));
  EXPECT_EQ(gReports[2].message, "text");
  gReports.clear();
  progress.Reset();
  ASSERT_FALSE(gReports.empty());
  // Reset may report more than once; only the last report is fixed.
  EXPECT_EQ(gReports.back().progress, 0.0);
  EXPECT_EQ(gReports.back().message, " ");
}

TEST(LibraryContext, CancelCheck) {
  struct Case {
    LumetraCore_CancelCallback callback;
    bool cancelled;
  };
  for (const Case& c : {Case{nullptr, false}, Case{&WritesOne, true}, Case{&WritesZero, false},
                        Case{&WritesNothing, false}}) {
    TQCContext context;
    context.SetCancelCallback(c.callback);
    EXPECT_EQ(context.IsCancelled(), c.cancelled);
    // The query object must agree with the direct call, also without a callback.
    EXPECT_EQ(context.CancelQuery()(), c.cancelled);
  }
}

TEST(LibraryContext, SliceFilesLiveAsLongAsTheContext) {
  TQCContext context;
  ASSERT_NE(context.SliceManager, nullptr);
  EXPECT_EQ(context.SliceManager->GetEntryCount(), 0);
}
