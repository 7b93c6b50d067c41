// The run's view on Windows: the progress dialog 106 and the thread's message loop.
#include <windows.h>
#include <commctrl.h>

#include "app/shell.h"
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
  PostMessageA(AsWindow(dialog), WMA_STEP, 0, 0);
}

bool ViewHasProgressBar(ViewHandle dialog) {
  return GetDlgItem(AsWindow(dialog), kProgressBarId) != nullptr;
}

void ViewSetBarPos(ViewHandle dialog, int position) {
  SendDlgItemMessageA(AsWindow(dialog), kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(position),
                      0);
}

void ViewSetBarRange(ViewHandle dialog, int low, int high) {
  SendDlgItemMessageA(AsWindow(dialog), kProgressBarId, PBM_SETRANGE, 0,
                      MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high)));
}

void ViewSetBarStep(ViewHandle dialog, int step) {
  SendDlgItemMessageA(AsWindow(dialog), kProgressBarId, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void ViewSetPercentText(ViewHandle dialog, const char* text) {
  SendDlgItemMessageA(AsWindow(dialog), kPercentLabelId, WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>(text));
}

void ViewUpdate(ViewHandle dialog) {
  UpdateWindow(AsWindow(dialog));
}

void ViewEndDialog(ViewHandle dialog) {
  EndDialog(AsWindow(dialog), 0);
}

void ViewPostToMain(unsigned message) {
  PostMessageA(gMainWindow, message, 0, 0);
}

void ViewShowError(ViewHandle dialog, const char* text, const char* caption) {
  MessageBoxA(AsWindow(dialog), text, caption, MB_OK | MB_ICONERROR);
}
