// The run's view on Windows: the progress dialog 106 and the thread's message loop.
#include <windows.h>
#include <commctrl.h>

#include "app/shell.h"
#include "app/text_win32.h"
#include "common/messages.h"
#include "run/view.h"

namespace {

constexpr int kProgressBarId = 1001;
constexpr int kPercentLabelId = 1014;

HWND AsWindow(ViewHandle dialog) {
  return static_cast<HWND>(dialog);
}

}  // namespace

void ViewPostStep(ViewHandle dialog) {
  // Posted rather than sent: the call returns at once, and ProgressDialogProc runs the step on a
  // later turn of the message loop.
  PostMessageW(AsWindow(dialog), WMA_STEP, 0, 0);
}

// The bar setters below ignore a missing control, so this is the way to find out.
bool ViewHasProgressBar(ViewHandle dialog) {
  return GetDlgItem(AsWindow(dialog), kProgressBarId) != nullptr;
}

void ViewSetBarPos(ViewHandle dialog, int position) {
  SendDlgItemMessageW(AsWindow(dialog), kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(position),
                      0);
}

// Both limits travel as 16-bit words in one LPARAM, so each must lie in 0 to 65535; 65536 would
// arrive as 0.
void ViewSetBarRange(ViewHandle dialog, int low, int high) {
  SendDlgItemMessageW(AsWindow(dialog), kProgressBarId, PBM_SETRANGE, 0,
                      MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
}

// Sets only the increment used by PBM_STEPIT; the bar does not move.
void ViewSetBarStep(ViewHandle dialog, int step) {
  SendDlgItemMessageW(AsWindow(dialog), kProgressBarId, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void ViewSetPercentText(ViewHandle dialog, const char* text) {
  wchar_t label[kWideTextCapacity];
  WideFromText(text, label, kWideTextCapacity);
  SetDlgItemTextW(AsWindow(dialog), kPercentLabelId, label);
}

// Paints now, as WM_PAINT otherwise waits until no posted message is left.
void ViewUpdate(ViewHandle dialog) {
  UpdateWindow(AsWindow(dialog));
}

void ViewEndDialog(ViewHandle dialog) {
  EndDialog(AsWindow(dialog), 0);
}

void ViewPostToMain(unsigned message) {
  PostMessageW(gMainWindow, message, 0, 0);
}

// Blocks until dismissed, yet the box's own loop still dispatches queued messages, steps included.
void ViewShowError(ViewHandle dialog, const char* text, const char* caption) {
  wchar_t wideText[kWideTextCapacity];
  wchar_t wideCaption[kWideTextCapacity];
  WideFromText(text, wideText, kWideTextCapacity);
  WideFromText(caption, wideCaption, kWideTextCapacity);
  MessageBoxW(AsWindow(dialog), wideText, wideCaption, MB_OK | MB_ICONERROR);
}
