// The Windows shell's state and procedures, shared between its files.
#pragma once

#include <windows.h>

// The instance every string, icon and dialog is loaded with; kept by start-up.
extern HINSTANCE gInstance;
// The hidden main window, fixed receiver of the private messages; recorded when its creation
// returns, so it is still null while the main window handles WM_CREATE.
extern HWND gMainWindow;
// Loaded once at start-up, 128 bytes each: string 6 and string 200.
extern char gProductName[128];
extern char gFailureSuffix[128];

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FailureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SuccessDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK OkButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
