// The floating-point settings check on Windows, where it matters: Windows starts every thread
// (CreateThread) with 53-bit x87 precision, and corefit's own checks put it right. Built by the
// windows preset and run under wine by the wine tests (GoogleTest is not there for Windows);
// exits 0 when every check holds, else 1 with the failures on standard error.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "search/pool.h"
#include "search/search.h"
#include "tests/support/fpu_probe.h"

namespace corefit::testing {
namespace {

struct Checks {
  std::atomic<int> failures = 0;
  void Expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
};

bool Precision64() {
  return (ReadFpuControl().x87 & kX87PrecisionBits) == kX87Precision64;
}

// On a thread of its own, as Windows starts it: at 53 bits (set here, should a system start it
// otherwise) the candidate comes out differently, and after the check as with 64 bits.
DWORD WINAPI OnNewThread(void* argument) {
  Checks& checks = *static_cast<Checks*>(argument);
  if (Precision64()) WriteFpuControl(WithX87Precision53(ReadFpuControl()));
  checks.Expect(SensitiveFitErrorNow() != kSensitiveFitError,
                "with 53 bits the candidate comes out differently");
  checks.Expect(EnsureExactArithmetic(), "the check sets 64 bits on a new thread");
  checks.Expect(Precision64(), "64 bits after the check");
  checks.Expect(SensitiveFitErrorNow() == kSensitiveFitError,
                "after the check the candidate comes out as with 64 bits");

  // Worker threads started from a thread at 53 bits run their jobs at 64 bits.
  WriteFpuControl(WithX87Precision53(ReadFpuControl()));
  WorkerPool pool(2);
  std::atomic<int> entered = 0;
  std::atomic<bool> all_exact = true;
  pool.Start([&] {
    if (!Precision64()) all_exact = false;
    ++entered;
  });
  while (entered.load() == 0) Sleep(1);
  pool.Finish();
  checks.Expect(all_exact.load(), "the worker threads' jobs run at 64 bits");
  return 0;
}

int Run() {
  Checks checks;
  checks.Expect(Precision64(), "the program starts with 64 bits");
  checks.Expect(SensitiveFitErrorNow() == kSensitiveFitError, "the candidate with 64 bits");
  const HANDLE thread = CreateThread(nullptr, 0, OnNewThread, &checks, 0, nullptr);
  checks.Expect(thread != nullptr, "a thread can be made");
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (checks.failures == 0) std::printf("the floating-point settings check holds\n");
  return checks.failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corefit::testing

int main() {
  return corefit::testing::Run();
}
