// Message texts, the singleton handler, number texts and the progress handler.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_Conversions.h"
#include "Unit_Progress.h"
#include "Unit_SingletonHandler.h"
#include "Unit_StringResources.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

// Runs this test binary again with QV_I18N_CODES set to `value` before the
// library loads, running only the named child test; returns its exit status.
int RunChildWithCodes(const char* value, const char* filter) {
  std::string exe(4096, '\0');
  // readlink adds no terminator and returns the length, so the string is cut to that length
  // afterwards.
  ssize_t len = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
  if (len <= 0) return -1;
  exe.resize(static_cast<std::size_t>(len));
  std::string filterArg = std::string("--gtest_filter=") + filter;
  std::vector<std::string> envStrings = {std::string("QV_I18N_CODES=") + value, "LUMETRA_I18N_CHILD=1"};
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    // Inherited copies of the two variables are dropped, so the child sees exactly one definition
    // of each, the one set above.
    if (s.rfind("QV_I18N_CODES=", 0) != 0 && s.rfind("LUMETRA_I18N_CHILD=", 0) != 0) envStrings.push_back(s);
  }
  std::vector<char*> envp;
  // The pointers are taken only once envStrings is complete. Adding another string could move the
  // earlier ones and leave these pointers dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {exe.data(), filterArg.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so it cannot be mistaken for a passing run with status 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The marker separates the two roles: the child test is skipped in a normal run, and the test that
// starts children is skipped inside a child.
bool IsChild() { return std::getenv("LUMETRA_I18N_CHILD") != nullptr; }

}  // namespace

TEST(MessageTexts, KeysWithoutTextGiveThePercentForm) {
  // With the variable set to 1 the texts are the bare keys, and the expectations below would not
  // hold.
  if (std::getenv("QV_I18N_CODES") && std::string(std::getenv("QV_I18N_CODES")) == "1") GTEST_SKIP();
  EXPECT_EQ(GetResourceText(" abc "), "%%%% abc ");
  EXPECT_EQ(GetResourceText("GENERAL_X"), "%%%%GENERAL_X");
  EXPECT_STREQ(ECalculationTerminated().what(), "%%%%GENERAL_CALCULATIONTHREAD_TERMINATE");
}

TEST(MessageTextsChild, ReportsWhatTheLoadTimeEnvironmentAsked) {
  if (!IsChild()) GTEST_SKIP() << "runs only in the child process";
  // getenv cannot return null here, because RunChildWithCodes sets the variable even when the
  // value is empty.
  const std::string codes = std::getenv("QV_I18N_CODES");
  const bool keys = codes == "1";
  EXPECT_EQ(StringResourceHandler().ReturnKeys(), keys);
  EXPECT_EQ(GetResourceText(" abc "), keys ? " abc " : "%%%% abc ");
  EXPECT_STREQ(ECalculationTerminated().what(),
               keys ? "GENERAL_CALCULATIONTHREAD_TERMINATE" : "%%%%GENERAL_CALCULATIONTHREAD_TERMINATE");
  // Changing the variable after load has no effect.
  setenv("QV_I18N_CODES", keys ? "0" : "1", 1);
  EXPECT_EQ(GetResourceText("k"), keys ? "k" : "%%%%k");
}

TEST(MessageTexts, OnlyExactlyOneReturnsKeys) {
  if (IsChild()) GTEST_SKIP();
  // "01" and " 1" would equal 1 as numbers, so they show that the text itself is compared. The
  // child exits with 0 when its own expectations held.
  for (const char* v : {"1", "01", " 1", "yes", ""})
    EXPECT_EQ(RunChildWithCodes(v, "MessageTextsChild.*"), 0) << "QV_I18N_CODES='" << v << "'";
}

namespace {
struct TService : TObject {};
struct TServiceFactory : TSingletonFactory {
  // Mutable because CreateInstance is const. It is a plain int without a lock, so the handler has
  // to keep threads from creating at the same time.
  mutable int created = 0;
  std::int32_t id;
  explicit TServiceFactory(std::int32_t i) : id(i) {}
  std::int32_t GetID() const override { return id; }
  TObject* CreateInstance() const override {
    ++created;
    return new TService;
  }
};
}  // namespace

TEST(SingletonHandler, FailsWithoutHandlerAndCreatesOnceWithOne) {
  TServiceFactory factory(5);
  try {
    TSingletonHandler::GetInstance(&factory);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "singleton handler has not been initialized");
  }
  InstallSingletonHandler(std::make_unique<TSingletonHandler>());
  std::vector<std::thread> threads;
  std::vector<TObject*> got(8);
  // i is captured by value because the loop goes on changing it. Each thread writes its own
  // element of a vector sized beforehand, so the results need no lock.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = TSingletonHandler::GetInstance(&factory); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(factory.created, 1);
  for (auto* p : got) EXPECT_EQ(p, got[0]);
  TServiceFactory bad(32);
  EXPECT_THROW(TSingletonHandler::GetInstance(&bad), EAssertionFailed);
  InstallSingletonHandler(nullptr);  // frees the handler and its service
  EXPECT_THROW(TSingletonHandler::GetInstance(&factory), EGeneralException);
}

TEST(NumberTexts, WriteAndReadIndependentOfLocale) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases mark where the notation changes: 15 digits stay plain but 1e15 gets an exponent, and
  // 0.00001 stays plain but 1e-6 does not. 0.1 + 0.2 is slightly above 0.3 as a double and is
  // rounded to "0.3".
  for (auto c : std::vector<Case>{{2.5, "2.5"}, {100, "100"}, {0.0001, "0.0001"}, {0, "0"}, {1e-6, "1E-6"},
                                  {1.5e20, "1.5E20"}, {-2.25e-7, "-2.25E-7"}, {0.1 + 0.2, "0.3"},
                                  {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {0.00001, "0.00001"}})
    EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
  // The double nearest to 1.005 lies just below it, so two decimals give 1.00 and not 1.01.
  EXPECT_EQ(FloatToStrFixed(1.005, 2), "1.00");
  EXPECT_EQ(FloatToStrFixed(-0.25, 2), "-0.25");
  EXPECT_EQ(StrToInt("  \t-42"), -42);
  EXPECT_EQ(StrToInt("$ff"), 255);
  // Hexadecimal input fills the 32 bits as a pattern, so all ones is -1. Decimal input is checked
  // against the signed range, which is why 2147483648 fails below.
  EXPECT_EQ(StrToInt("$FFFFFFFF"), -1);
  EXPECT_DOUBLE_EQ(StrToFloat(" 1.5e3\n"), 1500.0);
  EXPECT_DOUBLE_EQ(StrToFloatDef("1,5", 7.0), 7.0);
  for (const char* bad : {"", "12a", "2147483648", "- 1", "$", "1.0"}) {
    try {
      StrToInt(bad);
      // Reached only if nothing was thrown. It records the failure and lets the loop go on to the
      // remaining texts.
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("\"") + bad + "\" is an invalid integer");
    }
  }
  for (const char* bad : {"", "1,5", "inf", "nan", "1e", "1.2.3", "1e999"}) {
    try {
      StrToFloat(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("\"") + bad + "\" is an invalid float");
    }
  }
}

namespace {
struct Recorder {
  std::vector<std::pair<int, std::string>> reports;
  TProgressEvent Event() {
    // The callback holds a pointer to this recorder, so the recorder must outlive the handler and
    // stay in place. The tests declare it first for that reason.
    return [this](std::int32_t p, const std::string& t) { reports.emplace_back(p, t); };
  }
  std::pair<int, std::string> Last() const { return reports.back(); }
};
}  // namespace

TEST(Progress, NestedRangesAndReports) {
  Recorder r;
  TProgressHandler h(r.Event());
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.Last(), std::make_pair(0, std::string()));
  h.PushInterval(60);
  h.PushInterval(50);
  // A nested range is a share of the one around it: 50 % of [0, 60] ends at 30.
  EXPECT_FLOAT_EQ(h.CurrentInterval()->End, 30.0f);
  EXPECT_EQ(r.reports.size(), 1u);  // pushing reports nothing
  h.SetProgress(100, "inner");
  EXPECT_EQ(r.Last(), std::make_pair(30, std::string("inner")));
  // Popping moves the position to the end of the range and reports it with an empty text, while
  // the stored Text stays as it was.
  h.PopInterval();
  EXPECT_EQ(r.Last(), std::make_pair(30, std::string()));
  h.PopInterval();
  EXPECT_EQ(r.Last(), std::make_pair(60, std::string()));
  EXPECT_EQ(h.Text, "inner");
  h.SetProgress(150, "x");
  EXPECT_EQ(r.Last().first, 100);
  h.SetProgress(-5, "");
  EXPECT_EQ(r.Last().first, 0);
  EXPECT_EQ(h.Text, "");
  // A range never ends before it starts.
  h.SetProgress(40, "a");
  // 10 % would end at 10, before the current position 40. The range becomes [40, 40], so even 80 %
  // inside it reports 40.
  h.PushInterval(10);
  h.SetProgress(80, "b");
  EXPECT_EQ(r.Last().first, 40);
  h.PopInterval();
  // Strict variant: empty text keeps the stored one but is reported as empty.
  h.SetProgressChecked(40, "");
  EXPECT_EQ(r.Last(), std::make_pair(40, std::string()));
  EXPECT_EQ(h.Text, "b");
  EXPECT_THROW(h.SetProgressChecked(101, "z"), EAssertionFailed);
}

TEST(Progress, RoundsTiesToEven) {
  TProgressHandler h;
  // Ties go to the even neighbour. Rounding halves up would give 13 for 12.5 and 1 for 0.5.
  for (auto [pos, expected] : std::vector<std::pair<float, int>>{{12.5f, 12}, {13.5f, 14}, {12.4f, 12}, {0.5f, 0}}) {
    h.Position = pos;
    EXPECT_EQ(h.GetPercent(), expected) << pos;
  }
  // Reached through a range: [0, 25] at 50 % is 12.5.
  Recorder r;
  TProgressHandler g(r.Event());
  g.PushInterval(25);
  g.SetProgress(50, "");
  EXPECT_EQ(r.Last().first, 12);
}

TEST(Progress, FinishAndReset) {
  Recorder r;
  TProgressHandler h(r.Event());
  h.PushInterval(50);
  h.PushInterval(50);
  // Counted here so that the report made by the constructor is left out of the comparison.
  std::size_t before = r.reports.size();
  h.Finish();
  ASSERT_EQ(r.reports.size(), before + 4);  // three pops and the final report
  EXPECT_EQ(r.Last(), std::make_pair(100, std::string()));
  EXPECT_EQ(h.CurrentInterval(), nullptr);
  h.PushInterval(50);  // after Finish every range is [100, 100]
  h.SetProgress(10, "");
  EXPECT_EQ(r.Last().first, 100);
  h.Reset();
  EXPECT_EQ(r.Last(), std::make_pair(0, std::string(" ")));
  EXPECT_EQ(h.IntervalCount(), 0u);
  h.SetProgress(25, "");
  EXPECT_EQ(r.Last().first, 25);
  h.PopInterval();  // empty stack: nothing
  EXPECT_EQ(r.Last().first, 25);
}

TEST(Progress, CancelAnsweredByCallbackRaisesAtNextPoll) {
  bool cancel = false;
  TCancelQuery query = [&] { return cancel; };
  TProgressHandler h([&](std::int32_t p, const std::string&) {
    // Setting the flag does not interrupt SetProgress. The exception comes from the next
    // RaiseIfCancelled.
    if (p >= 50) cancel = true;  // the client asks to stop from its status callback
  });
  int done = 0;
  try {
    for (int i = 0; i < 100; ++i) {
      RaiseIfCancelled(query);
      h.SetProgress(i, "");
      ++done;
    }
    FAIL();
  } catch (const ECalculationTerminated&) {
  }
  // At i = 50 the callback sets the flag, but that step still completes. The poll at i = 51
  // throws, so steps 0 to 50 are counted, which makes 51.
  EXPECT_EQ(done, 51);
  RaiseIfCancelled(TCancelQuery());  // an empty query never stops anything
}
