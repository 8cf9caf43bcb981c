#include "wxtestenvironment.h"

#include <wx/log.h>

void CWxTestEnvironment::SetUp() {
    m_initializer = std::make_unique<wxInitializer>();
    ASSERT_TRUE(m_initializer->IsOk()) << "wxBase failed to initialise";
    // Keep the toolkit's own log messages out of test output.
    wxLog::EnableLogging(false);
}

void CWxTestEnvironment::TearDown() {
    m_initializer.reset();
}

namespace {
::testing::Environment* const wxEnvironment = ::testing::AddGlobalTestEnvironment(new CWxTestEnvironment);
}
