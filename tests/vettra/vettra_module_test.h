// Test base that loads the Vettra module into the stand-in host once per
// suite (VETTRA_MODULE_PATH) and starts every test on an empty scene.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <orb_host.h>

class VettraModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(OrbSDK::Host::Host::Get().LoadPlugin(VETTRA_MODULE_PATH, &error)) << error;
  }
  static void TearDownTestSuite() {
    OrbSDK::Host::Host::Get().ResetScene();
    OrbSDK::Host::Host::Get().UnloadPlugins();
  }
  void SetUp() override { OrbSDK::Host::Host::Get().ResetScene(); }
};
