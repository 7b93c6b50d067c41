// The project's serial, modem and protocol code on COM1, mapped to the simulator's pty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/string_table.h"
#include "modem/at_command.h"
#include "protocol/device_packet.h"
#include "serial/com_port.h"
#include "serial/line_posix.h"
#include "serial/receive.h"
#include "tests/support/sim_process.h"

namespace simtest {

class SimHost : public ::testing::Test {
 protected:
  // Starts the simulator and opens COM1 on it as the run does.
  void Start(const std::vector<std::string>& args) {
    sim = std::make_unique<SimProcess>(args);
    ASSERT_FALSE(sim->SlavePath().empty()) << "first line: " << sim->FirstLine();
    ASSERT_TRUE(LineMapPort("COM1", sim->SlavePath().c_str()));
    ASSERT_EQ(OpenComPort(115200, 0), COM_OPEN_OK);
  }
  void TearDown() override {
    CloseComPort();
    LineClearPortMap();
  }
  // Closes the port and waits for the simulator to end on its own.
  int CloseAndWait() {
    CloseComPort();
    return sim->WaitExit(std::chrono::seconds(5));
  }
  static void SendText(const std::string& text) {
    WriteBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
               static_cast<std::int32_t>(text.size()));
  }

  std::unique_ptr<SimProcess> sim;
};

// The build's access code, never shown.
inline std::string BuildAccessCode() {
  char text[TEXT_CAPACITY];
  LoadText(STR_CMD_DOWNLOAD_MODE, text, TEXT_CAPACITY);
  return std::string(text).substr(5);
}

}  // namespace simtest
