// The progress dialog's procedure and the two result dialogs with their subclassed OK button.
#include <windows.h>

#include <cstdio>

#include "app/shell.h"
#include "app/text_win32.h"
#include "common/messages.h"
#include "common/shared_buffers.h"
#include "run/run.h"
#include "run/run_state.h"

namespace {

constexpr int kReasonCodeId = 1010;

// The result dialog now shown, and the OK button's procedure before the subclass.
HWND gCurrentResultDialog = nullptr;
WNDPROC gOkPreviousProc = nullptr;

// Puts OkButtonProc on the dialog's OK button. false when the button is missing.
bool SubclassOkButton(HWND dialog) {
  HWND button = GetDlgItem(dialog, IDOK);
  if (button == nullptr) return false;
  const LONG_PTR previous =
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OkButtonProc));
  gOkPreviousProc = reinterpret_cast<WNDPROC>(previous);
  return true;
}

// The staged set-up message, posted by a result dialog to itself.
void PostSetUp(HWND dialog) {
  PostMessageW(dialog, WMA_START, 0, 0);
}

// Shows the failure code and the failure caption. false when control 1010 is missing.
bool ShowFailureReason(HWND dialog) {
  HWND reason = GetDlgItem(dialog, kReasonCodeId);
  if (reason == nullptr) return false;
  std::snprintf(gTextBuffer, sizeof gTextBuffer, "%03d", static_cast<int>(gRunState.failureCode));
  std::snprintf(gScratchBuffer, sizeof gScratchBuffer, "%s%s", gProductName, gFailureSuffix);
  wchar_t text[kWideTextCapacity];
  WideFromText(gScratchBuffer, text, kWideTextCapacity);
  SetWindowTextW(dialog, text);
  WideFromText(gTextBuffer, text, kWideTextCapacity);
  SetWindowTextW(reason, text);
  MessageBeep(MB_ICONHAND);
  return true;
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return RunOnInitDialog(dialog);
    case WMA_STEP:
      return RunOnStep(dialog);
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK FailureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      PostSetUp(dialog);
      gRunState.step = 0;
      gCurrentResultDialog = dialog;
      return TRUE;  // the dialog manager puts the focus on OK
    case WMA_START:
      if (gRunState.step == 0) {
        if (ShowFailureReason(dialog)) gRunState.step = 1;
      } else if (gRunState.step == 1) {
        if (SubclassOkButton(dialog)) gRunState.step = 2;
      } else {
        return TRUE;  // set-up complete
      }
      PostSetUp(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDOK) return FALSE;
      EndDialog(dialog, 0);
      PostMessageW(gMainWindow, WMA_EXIT_FAILURE, 0, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK SuccessDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ShowWindow(dialog, SW_SHOWNORMAL);
      PostSetUp(dialog);
      gRunState.step = 0;
      gCurrentResultDialog = dialog;
      return TRUE;
    case WMA_START:
      if (gRunState.step != 0) return TRUE;  // set-up complete
      if (SubclassOkButton(dialog)) gRunState.step = 1;
      PostSetUp(dialog);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDOK) return FALSE;
      EndDialog(dialog, 0);
      PostMessageW(gMainWindow, WMA_EXIT_SUCCESS, 0, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The message loop gives modeless dialogs no keyboard handling: Enter on OK is done here.
LRESULT CALLBACK OkButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR && wParam == VK_RETURN) {
    PostMessageW(gCurrentResultDialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
    return 1;
  }
  return CallWindowProcW(gOkPreviousProc, window, message, wParam, lParam);
}
