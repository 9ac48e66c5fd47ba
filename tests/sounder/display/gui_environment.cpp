#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>

#include "sounder/display/picture.h"

// Text needs a QGuiApplication (the offscreen platform is set by CTest).
// Every test starts from the same fixed desktop colours.
namespace {

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "display_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
        SetPictureDefaults({0xFFD4D0C8u, 0xFF000000u, 96});
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace
