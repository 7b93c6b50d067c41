// What the download run needs of its window. One implementation per host: the Win32 progress
// dialog (app/), the terminal front end (cli/), and the recording view of the unit tests.
#pragma once

#include <cstdint>

using ViewHandle = void*;  // the progress dialog (HWND on Windows)
using InstanceHandle = void*;

void ViewPostStep(ViewHandle dialog);                          // post WMA_STEP to the dialog
bool ViewHasProgressBar(ViewHandle dialog);                    // control 1001 exists
void ViewSetBarPos(ViewHandle dialog, int position);           // PBM_SETPOS
void ViewSetBarRange(ViewHandle dialog, int low, int high);    // PBM_SETRANGE
void ViewSetBarStep(ViewHandle dialog, int step);              // PBM_SETSTEP
void ViewSetPercentText(ViewHandle dialog, const char* text);  // WM_SETTEXT to control 1014
void ViewUpdate(ViewHandle dialog);                            // UpdateWindow
void ViewEndDialog(ViewHandle dialog);                         // EndDialog(dialog, 0)
void ViewPostToMain(unsigned message);                         // post to the main window
// Modal error message box owned by the dialog, one OK button; returns when it is closed.
void ViewShowError(ViewHandle dialog, const char* text, const char* caption);
