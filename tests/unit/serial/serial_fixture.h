// Fresh fake line and clock for every test, with no port left open by the one before.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "serial/com_port.h"
#include "serial/receive.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_line.h"

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetSerial(); }
  void TearDown() override { EXPECT_TRUE(fake::Misuse().empty()) << fake::Misuse().front(); }

  // Opens COM1 on a scripted port and forgets the calls of the open.
  fake::FakePort& OpenCom1() {
    fake::FakePort& port = fake::Port("COM1");
    EXPECT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
    fake::ClearCalls();
    return port;
  }
};

// Names a parameterised case by its `label` field.
struct LabelOf {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
    return param.param.label;
  }
};
