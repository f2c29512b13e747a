/*
 * Registers a gtest global environment that, before any test runs, picks Qt's offscreen platform
 * and builds one QApplication from a fixed one-word command line, then destroys it after the last
 * test. WaitInLoop polls a condition while letting that application's event loop run.
 */
#include "QtTestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>

namespace qttest {
namespace {

// These are globals because QApplication keeps references to argc and argv for its whole life.
int gArgc = 1;
char gName[] = "kestivar_tests";
char* gArgv[] = {gName, nullptr};

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Set before the application is built, because Qt chooses the platform when the
        // application is constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(gArgc, gArgv);
    }
    void TearDown() override { FApp.reset(); }

  private:
    std::unique_ptr<QApplication> FApp;
};

[[maybe_unused]] ::testing::Environment* const gQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

int& Argc() {
    return gArgc;
}
char** Argv() {
    return gArgv;
}

bool WaitInLoop(const std::function<bool()>& done, const testwait::Progress& progress) {
    return testwait::Until(done, progress, testwait::kStall, [] { QTest::qWait(1); });
}

}  // namespace qttest
