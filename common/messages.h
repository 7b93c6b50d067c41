// Private window messages, all posted with wParam 0 and lParam 0.
#pragma once

constexpr unsigned WMA_START = 0x8200;         // main window: start a run; result dialogs: set-up
constexpr unsigned WMA_STEP = 0x8202;          // progress dialog: run one step
constexpr unsigned WMA_SHOW_FAILURE = 0x8203;  // main window: show the failure dialog
constexpr unsigned WMA_SHOW_SUCCESS = 0x8205;  // main window: show the success dialog
constexpr unsigned WMA_EXIT_SUCCESS = 0x8206;  // main window: end with exit code 0
constexpr unsigned WMA_EXIT_FAILURE = 0x8207;  // main window: end with exit code 1
