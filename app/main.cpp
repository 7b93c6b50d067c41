// Start-up and the hidden main window: single instance, raised priority, the download prompt,
// and the private messages that move a run from stage to stage.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>

#include "app/prompt.h"
#include "app/shell.h"
#include "app/text_win32.h"
#include "common/messages.h"
#include "common/shared_buffers.h"
#include "common/string_table.h"
#include "image/firmware_image.h"
#include "image/image_reader.h"
#include "run/run.h"
#include "run/run_state.h"
#include "serial/com_port.h"

HINSTANCE gInstance = nullptr;
HWND gMainWindow = nullptr;
char gProductName[128];
char gFailureSuffix[128];

namespace {

constexpr wchar_t kClassName[] = L"X5MZDWL";
constexpr wchar_t kWindowTitle[] = L"Q57TM3 Download Main Window";
constexpr int kIconId = 105;
constexpr int kProgressDialogId = 106;
constexpr int kFailureDialogId = 107;
constexpr int kSuccessDialogId = 108;
constexpr int kExitSuccess = 0;  // a confirmed success, or the prompt declined
constexpr int kExitFailure = 1;
// The own process's rights as the 32-bit era's PROCESS_ALL_ACCESS: the newer toolchain value
// (0x1FFFFF) is refused by older 64-bit Windows.
constexpr DWORD kOwnProcessAccess = 0x1F0FFF;

HANDLE gProcess = nullptr;
char gCaptionFormat[128];
// Set when the user declines the prompt: the one expected way for the creation to fail.
bool gPromptDeclined = false;
// A process performs at most one run and shows at most one result dialog, whoever posts.
bool gRunStarted = false;
bool gResultShown = false;
// The first decided exit code stands: a close request after a confirmed success changes nothing.
bool gExitDecided = false;
int gExitCode = kExitFailure;

void EndProgram(int exitCode) {
  if (gExitDecided) return;
  gExitDecided = true;
  gExitCode = exitCode;
  PostQuitMessage(exitCode);
}

// A run stopped from outside (close request, end of session, main window destroyed) ends as a
// failure: the port is closed at once, so the device sees the line drop, and any step still
// queued finds the run over.
void StopRun() {
  gRunState.failed = true;
  if (IsImageOpen()) CloseImage();
  if (IsComPortOpen()) CloseComPort();
}

// A message box with the program's code page 932 texts shown as UTF-16.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  wchar_t wideText[kWideTextCapacity];
  wchar_t wideCaption[kWideTextCapacity];
  WideFromText(text, wideText, kWideTextCapacity);
  WideFromText(caption, wideCaption, kWideTextCapacity);
  return MessageBoxW(owner, wideText, wideCaption, type);
}

void FormatFailureCaption() {
  std::snprintf(gScratchBuffer, sizeof gScratchBuffer, "%s%s", gProductName, gFailureSuffix);
}

// The own process opened with all rights, and its class raised from normal or idle to high.
bool RaisePriority() {
  gProcess = OpenProcess(kOwnProcessAccess, FALSE, GetCurrentProcessId());
  if (gProcess == nullptr) return false;
  const DWORD priority = GetPriorityClass(gProcess);
  if (priority == NORMAL_PRIORITY_CLASS || priority == IDLE_PRIORITY_CLASS) {
    if (!SetPriorityClass(gProcess, HIGH_PRIORITY_CLASS)) return false;
  }
  return true;
}

void CloseProcessHandle() {
  if (gProcess != nullptr) CloseHandle(gProcess);
  gProcess = nullptr;
}

int StartUpFailure() {
  FormatFailureCaption();
  LoadText(STR_NO_RIGHTS, gTextBuffer, TEXT_BUFFER_SIZE);
  ShowMessageBox(nullptr, gTextBuffer, gScratchBuffer, MB_OK | MB_ICONERROR);
  CloseProcessHandle();
  return kExitFailure;
}

// WM_CREATE: asks whether to download the embedded version. true on Yes.
bool AskToDownload() {
  LoadText(STR_PROMPT, gScratchBuffer, TEXT_CAPACITY);
  FormatDownloadPrompt(gTextBuffer, TEXT_BUFFER_SIZE, gScratchBuffer, gProductName,
                       kEmbeddedFirmwareImage.version);
  LoadText(STR_PROMPT_CAPTION, gCaptionFormat, sizeof gCaptionFormat);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(gScratchBuffer, sizeof gScratchBuffer, gCaptionFormat, gProductName);
#pragma GCC diagnostic pop
  // No owner: the main window is still being created.
  const int answer = ShowMessageBox(nullptr, gTextBuffer, gScratchBuffer,
                                    MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON1);
  return answer == IDYES;
}

// Creates a modeless dialog owned by the main window; a dialog that cannot be created ends the
// program with exit code 1 rather than leaving it waiting with no window.
void ShowDialog(HWND window, int id, DLGPROC procedure) {
  if (CreateDialogParamW(gInstance, MAKEINTRESOURCEW(id), window, procedure, 0) == nullptr) {
    EndProgram(kExitFailure);
  }
}

// Only one result dialog exists in a process, whoever posts a second result.
void ShowResultDialog(HWND window, int id, DLGPROC procedure) {
  if (gResultShown) return;
  gResultShown = true;
  ShowDialog(window, id, procedure);
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      if (!AskToDownload()) {
        gPromptDeclined = true;
        return -1;
      }
      PostMessageW(window, WMA_START, 0, 0);
      return 0;
    case WM_DESTROY:
      // A declined prompt destroys the window being created and ends in WinMain. Otherwise this
      // comes from outside: a close request, or the window destroyed.
      if (gPromptDeclined) return 0;
      StopRun();
      EndProgram(kExitFailure);
      return 0;
    case WM_ENDSESSION:
      if (wParam == FALSE) return 0;
      // The session ends and the process may be ended at any moment after this returns: close
      // the port now and leave with the decided code, or 1.
      StopRun();
      CloseProcessHandle();
      ExitProcess(static_cast<UINT>(gExitDecided ? gExitCode : kExitFailure));
    case WMA_START:
      if (!gRunStarted) {
        gRunStarted = true;
        ShowDialog(window, kProgressDialogId, ProgressDialogProc);
      }
      return 0;
    case WMA_SHOW_FAILURE:
      ShowResultDialog(window, kFailureDialogId, FailureDialogProc);
      return 0;
    case WMA_SHOW_SUCCESS:
      ShowResultDialog(window, kSuccessDialogId, SuccessDialogProc);
      return 0;
    case WMA_EXIT_SUCCESS:
      EndProgram(kExitSuccess);
      return 0;
    case WMA_EXIT_FAILURE:
      EndProgram(kExitFailure);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  MarkComPortClosed();
  MarkImageClosed();
  gRunState.failureCode = 0;

  if (FindWindowW(kClassName, nullptr) != nullptr) return kExitFailure;

  gInstance = instance;
  SetRunInstance(instance);
  LoadText(STR_FAILURE_SUFFIX, gFailureSuffix, sizeof gFailureSuffix);
  LoadText(STR_PRODUCT_NAME, gProductName, sizeof gProductName);

  if (!RaisePriority()) return StartUpFailure();

  // Dialog 106 holds a progress bar: its class must exist before the dialog is created.
  INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);

  gMainWindow = CreateWindowExW(0, kClassName, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                instance, nullptr);
  if (gMainWindow == nullptr) {
    // Declined: no run was started, the one ending besides a success with exit code 0. A close
    // request while the prompt waited is no answer (its WM_DESTROY decided 1). Any other failure
    // to create the window leaves nothing to drive a run.
    CloseProcessHandle();
    if (gExitDecided) return gExitCode;
    return gPromptDeclined ? kExitSuccess : kExitFailure;
  }
  ShowWindow(gMainWindow, SW_HIDE);
  UpdateWindow(gMainWindow);

  MSG message = {};
  int exitCode = kExitFailure;
  for (;;) {
    const BOOL fetched = GetMessageW(&message, nullptr, 0, 0);
    if (fetched == 0) {
      exitCode = static_cast<int>(message.wParam);
      break;
    }
    if (fetched == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  CloseProcessHandle();
  return exitCode;
}
