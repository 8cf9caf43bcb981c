#ifndef CARGOHOLD_ENGINE_TESTS_WXTESTENVIRONMENT_H
#define CARGOHOLD_ENGINE_TESTS_WXTESTENVIRONMENT_H

#include <gtest/gtest.h>

#include <wx/init.h>

#include <memory>

// Initialises wxBase once for the whole engine test binary (threads, conversions, translations need it).
// Linking wxtestenvironment.cpp registers it; no display is needed.
class CWxTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<wxInitializer> m_initializer;
};

#endif
