// Coded exception, random generator, crash logger, job pool, calculation
// thread, run-time library registry and the profiler report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Unit_CalculationThread.h"
#include "Unit_CrashLogger.h"
#include "Unit_DynamicLibraryManager.h"
#include "Unit_FastMemoryStream.h"
#include "Unit_Profiler.h"
#include "Unit_Qlo2dPolygonTools.h"
#include "Unit_RandomGeneratorCMWC.h"
#include "Unit_System.h"
#include "Unit_TempFileStream.h"
#include "Unit_ThreadPool.h"

// These tests set up state by hand or start worker threads, wait, and then check results, states
// and exact messages. WaitForAll and WaitFor are the hand-over points: job states and thread
// results are read after they return. The crash logger and the library registry are process-wide
// and outlast a single statement, so their tests depend on order: the empty state is checked
// before anything is installed or registered. Objects that threads or the logger point to are kept
// alive until the waiting or uninstalling is done.
TEST(RandomGeneratorCMWC, StepVectors) {
  auto g = std::make_unique<TRandomGeneratorCMWC>();
  // Clearing the lags and the carry replaces the random start state, so the next step has one
  // known result.
  std::fill(std::begin(g->Lags), std::end(g->Lags), 0u);
  g->Carry = 0;
  // The last index: the step moves on first and wraps to 0, so the lag used is the one at the new
  // index.
  g->Index = 4095;
  EXPECT_EQ(g->Next(), 0xFFFFFFFEu);
  EXPECT_EQ(g->Carry, 0u);
  EXPECT_EQ(g->Index, 0u);
  // The index is 0 now, so the next step uses lag 1. The expected pair agrees with 18705 *
  // 0xFFFFFFFF: the high word 18704 is the carry, and the low word 0xFFFFB6EF taken from
  // 0xFFFFFFFE leaves 18703.
  g->Lags[1] = 0xFFFFFFFFu;
  g->Carry = 0;
  EXPECT_EQ(g->Next(), 18703u);
  EXPECT_EQ(g->Carry, 18704u);
  const std::uint32_t index = g->Index;
  EXPECT_EQ(g->Random(1), 0);
  EXPECT_EQ(g->Random(0), 0);
  EXPECT_EQ(g->Index, index);  // no step below 2
  // The result lies below the argument, so 2 allows 0 or 1, and it costs exactly one step.
  const std::int32_t r = g->Random(2);
  EXPECT_TRUE(r == 0 || r == 1);
  EXPECT_EQ(g->Index, index + 1);
}

TEST(CrashLogger, LineFormatAndInstalledLogger) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 prints as 03.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  // Milliseconds are padded to three digits, 45 to 045. The message goes in unchanged, so a
  // semicolon or line break in it stays, and a reader cannot simply split on them.
  EXPECT_EQ(TCrashLogger::FormatLine(4711, 3, t, 45, 16384, "a;b\nc"),
            "4711;3;2024-03-05 14:05:09:045;16384;a;b\nc;\r\n");

  std::runtime_error e("job failed");
  CrashLogException(&e, 1, 3);  // no logger: nothing happens
  TFastMemoryStream out(64);
  auto logger = std::make_unique<TCrashLogger>(&out, 3);
  // Ownership moves to the installed logger below; this pointer stays usable until the logger is
  // uninstalled at the end.
  TCrashLogger* raw = logger.get();
  int announced = 0;
  raw->AddListener([&](TCrashLogger&) { ++announced; });
  InstallCrashLogger(std::move(logger));
  TCrashLogger::Log("step", 7, false, 4);  // above the level: neither stored nor written
  EXPECT_EQ(out.Size(), 0);
  // Level 3 equals the logger's level and is still logged; only higher ones are dropped.
  CrashLogException(&e, 0x4000, 3);
  // A null exception is ignored: it writes no entry, calls no listener and uses up no index, so
  // the next entry gets index 1.
  CrashLogException(nullptr, 1, 1);
  CrashLogException(&e, 9, 2);
  EXPECT_EQ(announced, 2);
  auto warnings = raw->WarningsCopy();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].Index, 0);
  EXPECT_EQ(warnings[1].Index, 1);
  out.SetPosition(0);
  std::string text(static_cast<std::size_t>(out.Size()), '\0');
  out.ReadBuffer(text.data(), out.Size());
  const std::string prefix = std::to_string(TSystemInformation::GetProcessID()) + ";3;";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The code 0x4000 appears in decimal.
  EXPECT_NE(text.find(";16384;job failed;\r\n"), std::string::npos) << text;
  // The logger points to out and its listener refers to announced, both locals, so it must be gone
  // before they are.
  InstallCrashLogger(nullptr);
  EXPECT_GE(TSystemInformation::NumberOfProcessors(), 1);
}

namespace {

// A job of steps of about 5 ms each that asks for cancellation before every step, so a cancel
// takes effect within one step. The step count sets how long a worker stays busy.
class TSleepJob : public TJob {
 public:
  TSleepJob(int steps, bool raise, std::atomic<int>* destroyed = nullptr)
      : _steps(steps), _raise(raise), _destroyed(destroyed) {}
  ~TSleepJob() override {
    // The counter tells a test that the pool deleted the job. It is atomic because jobs may be
    // deleted on different threads, and it must outlive the job.
    if (_destroyed) ++*_destroyed;
  }
  void Execute() override {
    for (int i = 0; i < _steps; ++i) {
      RaiseIfCancelled(CancelQuery());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ProgressHandler->SetProgress((i + 1) * 100 / _steps, "step");
      // Thrown after the second step, so a job meant to fail needs at least two steps.
      if (_raise && i == 1) throw std::runtime_error("job 13 broke");
    }
  }
  std::atomic<int> started{0};

 private:
  int _steps;
  bool _raise;
  std::atomic<int>* _destroyed;
};

}  // namespace

TEST(ThreadPool, FiftyJobsOneFailing) {
  // Declared before the pool and kept with FreeOnFinish off, so the jobs outlive it and their
  // final states can be read.
  std::vector<std::unique_ptr<TSleepJob>> jobs;
  std::vector<int> reports;
  TProgressHandler progress([&](std::int32_t p, const std::string&) { reports.push_back(p); });
  // Drops anything the handler reported while it was being built.
  reports.clear();
  {
    TThreadPool pool(4, 200);
    for (int i = 0; i < 50; ++i) {
      jobs.push_back(std::make_unique<TSleepJob>(4, i == 13));
      jobs.back()->FreeOnFinish = false;
      EXPECT_EQ(pool.AddJob(jobs.back().get()), i);
    }
    // Returns normally although job 13 throws: a failure stays in that job's State and ErrorText
    // and does not stop the others.
    pool.WaitForAll(&progress, TCancelQuery());
    EXPECT_EQ(pool.RunningCount(), 0);
  }
  ASSERT_FALSE(reports.empty());
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
  for (int i = 0; i < 50; ++i) {
    if (i == 13) {
      EXPECT_EQ(jobs[i]->State.load(), jsFailed);
      EXPECT_EQ(jobs[i]->ErrorText, "job 13 broke");
    } else {
      EXPECT_EQ(jobs[i]->State.load(), jsDone) << i;
      // Progress is a fraction here, while SetProgress takes a percentage: 100 becomes 1.0.
      EXPECT_DOUBLE_EQ(jobs[i]->Progress.load(), 1.0);
    }
  }
  // With no jobs the wait must neither report progress nor sleep noticeably.
  TThreadPool empty(2, 200);
  const auto t0 = std::chrono::steady_clock::now();
  reports.clear();
  empty.WaitForAll(&progress, TCancelQuery());
  EXPECT_TRUE(reports.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
}

TEST(ThreadPool, JobCancelledWhileQueuedDoesNotBlockTheQueue) {
  // One worker: the first job holds it for at least 50 ms, which leaves time to cancel the second
  // while it is still queued.
  TThreadPool pool(1, 200);
  TSleepJob running(10, false), cancelled(1, false), after(1, false);
  for (TSleepJob* j : {&running, &cancelled, &after}) {
    // The jobs live on the stack, so the pool must not delete them.
    j->FreeOnFinish = false;
    pool.AddJob(j);
  }
  cancelled.SetState(jsCancelled);
  pool.WaitForAll(nullptr, TCancelQuery());
  EXPECT_EQ(running.State.load(), jsDone);
  EXPECT_EQ(cancelled.State.load(), jsCancelled);
  EXPECT_EQ(after.State.load(), jsDone);
}

TEST(ThreadPool, CancelStopsQueuedAndRunningJobs) {
  for (bool withProgress : {true, false}) {
    std::vector<std::unique_ptr<TSleepJob>> jobs;
    std::atomic<int> freed{0};
    TProgressHandler progress;
    TThreadPool pool(2, 200);
    for (int i = 0; i < 20; ++i) {
      // A thousand steps take at least 5 seconds, so the jobs end through the cancel and not by
      // finishing.
      jobs.push_back(std::make_unique<TSleepJob>(1000, false));
      jobs.back()->FreeOnFinish = false;
      pool.AddJob(jobs.back().get());
    }
    // Jobs the pool owns: the queued ones are freed at shutdown.
    for (int i = 0; i < 5; ++i) pool.AddJob(new TSleepJob(1000, false, &freed));
    int asked = 0;
    // The query says no once and then yes, so the wait has to ask repeatedly. The exception leaves
    // WaitForAll after the shutdown, which is why the checks below can read final states at once.
    EXPECT_THROW(pool.WaitForAll(withProgress ? &progress : nullptr, [&] { return ++asked >= 2; }),
                 ECalculationTerminated);
    EXPECT_EQ(asked, 2);  // asked also without a progress handler
    for (auto& j : jobs) EXPECT_EQ(j->State.load(), jsCancelled);
    EXPECT_EQ(freed.load(), 5);
    EXPECT_EQ(pool.RunningCount(), 0);
    // After a cancel the pool takes no more jobs and answers -1 instead of an index.
    EXPECT_EQ(pool.AddJob(jobs[0].get()), -1);
  }
}

// Every job ended before the wait began: the cancel query is still asked,
// so a cancel given before the wait is never lost.
TEST(ThreadPool, CancelIsAskedAlsoWhenEveryJobEndedBeforeTheWait) {
  TThreadPool pool(2, 200);
  for (int i = 0; i < 4; ++i) pool.AddJob(new TSleepJob(1, false));
  while (pool.RunningCount() > 0 || pool.QueuedCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int asked = 0;
  // The query says yes on its first call, and one call is enough.
  EXPECT_THROW(pool.WaitForAll(nullptr, [&] { return ++asked > 0; }), ECalculationTerminated);
  EXPECT_EQ(asked, 1);
}

namespace {

class TStatusThread : public TCalculationThread {
 public:
  TStatusThread() : TCalculationThread(true) {}
  // The thread must end before this class is torn down, because Execute is virtual and runs on
  // this object; stopping in the base destructor would be too late.
  ~TStatusThread() override { StopAndWait(); }

 protected:
  void Execute() override {
    SetProgress(0, "");
    SetProgress(0, "");  // dropped
    // The text and percentage are joined to "S 40%". An empty text keeps the last one, so (40, "")
    // changes nothing and is dropped, while (41, "") gives "S 41%".
    SetStatus(40, "S");
    SetStatus(40, "");  // dropped
    SetStatus(41, "");
    Finish(1, "done");
    SetProgress(90, "late");  // no callback after Finish
  }
};

std::vector<std::pair<int, std::string>> RunStatusThread(std::thread::id& callbackThread, int& finished) {
  std::vector<std::pair<int, std::string>> got;
  TStatusThread t;
  t.Start([&](std::int32_t p, const std::string& s) {
            got.emplace_back(p, s);
            callbackThread = std::this_thread::get_id();
          },
          [&](std::uint8_t state) { finished = state; });
  // The callbacks run inside this call, on the waiting thread. That lets them fill plain locals
  // without a lock.
  t.WaitFor();
  // The late SetProgress still stores its value; only the callback is left out after Finish.
  EXPECT_EQ(t.Percent, 90);
  EXPECT_EQ(t.ResultText, "done");
  return got;
}

}  // namespace

TEST(CalculationThread, HandsOverToTheWaitingThread) {
  const std::vector<std::pair<int, std::string>> expected = {{0, ""}, {40, "S 40%"}, {41, "S 41%"}};
  std::thread::id cbThread;
  int finished = -1;
  EXPECT_EQ(RunStatusThread(cbThread, finished), expected);
  EXPECT_EQ(cbThread, std::this_thread::get_id());
  EXPECT_EQ(finished, 1);
  // Waiting on a thread that did not load the library must not deadlock.
  std::vector<std::pair<int, std::string>> got;
  std::thread::id waiter, cb2;
  int finished2 = -1;
  std::thread other([&] {
    waiter = std::this_thread::get_id();
    got = RunStatusThread(cb2, finished2);
  });
  // Joining first makes the results written by the other thread visible here.
  other.join();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(cb2, waiter);
  EXPECT_EQ(finished2, 1);
  // Neither thread is started, so destruction must also cope with a suspended one.
  TStatusThread a, b;
  EXPECT_EQ(b.ID, a.ID + 1);
  EXPECT_TRUE(a.IsSuspended());
}

namespace {
struct TTestLib3MF : TDynamicLibraryWrapper {
  // The base loads the file first, then the member gets its null default, and only then does
  // Resolve fill it.
  explicit TTestLib3MF(const std::string& fileName) : TDynamicLibraryWrapper(fileName) {
    Resolve(GetSpecVersion, "lib3mf_getspecversion");
  }
  // The number under which the registry finds this class; a second registration with the same
  // number is refused.
  static std::int32_t LibraryID() { return 23; }
  void* GetSpecVersion = nullptr;
};
const char* kInstalledLib3MF = "/usr/lib/x86_64-linux-gnu/lib3MF.so.1";
}  // namespace

TEST(DynamicLibraries, RegistryLoadsOnFirstUseAndKeepsThePath) {
  try {
    // Works only while the registry does not exist yet, so no test that runs earlier in the
    // process may register a library.
    SetDynamicLibraryPath(23, "x");  // nothing registered yet in this process
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "library manager singleton not found");
  }
  const std::string folder = ::testing::TempDir();
  const std::string missing = folder + "lib3MF.so.1";
  RegisterDynamicLibrary(LibraryClassOf<TTestLib3MF>(), missing);
  try {
    RegisterDynamicLibrary(LibraryClassOf<TTestLib3MF>(), missing);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "library class 23 already registered");
  }
  try {
    // Registering accepted a path with no file behind it, because loading waits for the first
    // request. The failed load leaves the entry usable: its path is changed further down.
    GetDynamicLibrary(23);
    FAIL();
  } catch (const EGeneralException& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind("could not load dll file: " + missing + "(", 0), 0u) << msg;
    EXPECT_NE(msg.find("No such file"), std::string::npos) << msg;
    EXPECT_EQ(msg.back(), ')');
  }
  try {
    SetDynamicLibraryPath(99, "y");
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "library not registered: 99");
  }
  try {
    GetDynamicLibrary(99);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "library class 99 not found");
  }
  // The checks above need no installed library, so skipping starts here.
  if (access(kInstalledLib3MF, R_OK) != 0) GTEST_SKIP() << "lib3mf1 is not installed";
  SetDynamicLibraryPath(23, kInstalledLib3MF);
  auto* lib = dynamic_cast<TTestLib3MF*>(GetDynamicLibrary(23));
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(lib->GetSpecVersion, nullptr);
  EXPECT_EQ(GetDynamicLibrary(23), lib);
  SetDynamicLibraryPath(23, kInstalledLib3MF);  // the same path is accepted
  try {
    // Once loaded, the path is fixed: another one is refused, since callers may already hold the
    // loaded object.
    SetDynamicLibraryPath(23, missing);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_EQ(std::string(e.what()), "library has already been loaded: " + missing);
  }
  // The flag decides between a null result and an exception for a missing function.
  EXPECT_EQ(lib->GetFunction("no_such_function", false), nullptr);
  try {
    lib->GetFunction("no_such_function", true);
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "could not find function no_such_function");
  }
}

TEST(DynamicLibraries, ListsAndPolygonTools) {
  // The names are tried in order and the first that loads wins; if none does, the message lists
  // them all.
  TDynamicLibraryWrapper second(std::vector<std::string>{"libdoes-not-exist.so", "libz.so.1"});
  EXPECT_EQ(second.LoadedFileName, "libz.so.1");
  EXPECT_NE(second.GetFunction("deflate", true), nullptr);
  try {
    TDynamicLibraryWrapper none(std::vector<std::string>{"liba-missing.so", "libb-missing.so"});
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("could not load dll files: liba-missing.so / libb-missing.so(", 0), 0u);
  }
  // Here 1 means success and 0 is an error, the reverse of the common convention.
  TQlo2dPolygonToolsLibrary::CheckResult(1);
  try {
    TQlo2dPolygonToolsLibrary::CheckResult(0);
    FAIL();
  } catch (const EPolygonToolsException& e) {
    EXPECT_EQ(e.Code, 0);
    EXPECT_STREQ(e.what(), "polygon tools error: #0");
  }
  // A missing file does not raise in this constructor; InitState tells the outcome, 0 here and -1
  // after a successful start.
  TQlo2dPolygonToolsLibrary missing("libqlo_2d_polygon_tools-missing.so");
  EXPECT_EQ(missing.InitState, 0);
  {
    TQlo2dPolygonToolsLibrary standIn(POLYGON_TOOLS_STANDIN_PATH);
    ASSERT_EQ(standIn.InitState, -1);
    EXPECT_EQ(standIn.zir_get_version_info(), 1);  // zir_init ran
  }
  TDynamicLibraryWrapper partial(POLYGON_TOOLS_STANDIN_PATH);  // same library, its own reference
  EXPECT_NE(partial.GetFunction("zir_clip_paths", true), nullptr);
  try {
    // Instances built locally do not become the shared one, so this getter still raises.
    GetPolygonToolsLibrary();
    FAIL();
  } catch (const EGeneralException& e) {
    EXPECT_STREQ(e.what(), "singleton handler has not been initialized");
  }
}

TEST(Profiler, ReportLinesAndDurations) {
  // Durations are fractions of a day, so seconds are divided by this.
  const double day = 24.0 * 3600.0;
  EXPECT_EQ(TProfiler::DurationText(2.5 / day), "2500 ms");
  // Below 5 seconds the text is in milliseconds, above that in whole seconds. A half goes to the
  // even number: 7.5 gives 8 and 6.5 gives 6.
  EXPECT_EQ(TProfiler::DurationText(7.5 / day), "8 sec");
  EXPECT_EQ(TProfiler::DurationText(6.5 / day), "6 sec");
  EXPECT_EQ(TProfiler::DurationText(4.999 / day), "4999 ms");
  std::string file;
  {
    TTempFileStream temp;
    // Borrows the unique temp name; the added ending keeps the report when the temp file is
    // deleted.
    file = temp.TempFileName + ".html";
  }
  {
    // No call writes the report: it is produced when p is destroyed at the end of this block, so
    // the file can be opened only after it.
    TProfiler p;
    p.ReportFileName = file;
    auto t = std::make_unique<TThreadProfiler>();
    t->Root = std::make_unique<TCallStack>();
    t->Root->Name = "Slice";
    t->Root->Duration = 7.5 / day;
    auto child = std::make_unique<TCallStack>();
    child->Name = "Layer";
    child->Duration = 2.5 / day;
    // Children are nested inside the content block of their parent, as the expected markup below
    // shows.
    t->Root->Children.push_back(std::move(child));
    p.ThreadProfilers.push_back(std::move(t));
  }
  TUniCodeFileStream f(file, fmOpenRead);
  std::string text(static_cast<std::size_t>(f.Size()), '\0');
  f.ReadBuffer(text.data(), f.Size());
  DeleteFileUTF8Name(file);
  EXPECT_EQ(text.rfind("<html>\r\n<head>\r\n<style>\r\n.collapsible {\r\n", 0), 0u);
  EXPECT_NE(text.find("<button class=\"collapsible\">Slice<span class=\"right\">8 sec</span></button>\r\n"
                      "<div class=\"content\">\r\n"
                      "<button class=\"collapsible\">Layer<span class=\"right\">2500 ms</span></button>\r\n"
                      "<div class=\"content\">\r\n</div>\r\n</div>\r\n<script>\r\n"),
            std::string::npos)
      << text;
  // The three closing lines have 11 + 9 + 9 = 29 characters, including their line ends.
  EXPECT_EQ(text.substr(text.size() - 29), "</script>\r\n</body>\r\n</html>\r\n");
}
