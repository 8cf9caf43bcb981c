#include "wxtestenvironment.h"

#ifdef ENGINE_TESTS_EVENT_LOOP
#include "eventloop.h"
#endif

#include <wx/log.h>

void CWxTestEnvironment::SetUp() {
    m_initializer = std::make_unique<wxInitializer>();
    ASSERT_TRUE(m_initializer->IsOk()) << "wxBase failed to initialise";
    // Keep the toolkit's own log messages out of test output.
    wxLog::EnableLogging(false);
#ifdef ENGINE_TESTS_EVENT_LOOP
    MakeEventLoop(); // before any test starts a thread that wakes it (see eventloop.h)
#endif
}

void CWxTestEnvironment::TearDown() {
    m_initializer.reset();
}

namespace {
::testing::Environment* const wxEnvironment = ::testing::AddGlobalTestEnvironment(new CWxTestEnvironment);
}
