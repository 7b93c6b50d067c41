// Test-only Win32 probe: reads the windows of the running tool (captions, control texts, progress
// bar positions, positions on screen, the owning process's priority class) and prints them as
// one JSON document. Runs under Wine beside the tool.
//
//   probe snapshot
//   probe wait TIMEOUT_MS CONDITION...   conditions (all must hold):
//     title=TEXT          a visible top-level window with exactly this caption
//     class=NAME          a top-level window of this class, visible or not
//     noclass=NAME        no top-level window of this class
//     control=ID          a visible top-level window with a child of this id
//     text=ID:TEXT        a visible top-level window whose child ID shows exactly TEXT
//     pos=ID:MIN          a visible top-level window whose progress bar ID stands at MIN or more
//   probe post CLASS MESSAGE WPARAM   posts MESSAGE (a number) to the top-level window of CLASS,
//                                     as the task manager or a log-off does from outside
// Exit code 0 when the conditions held (the snapshot is of that moment) or the message was posted,
// 2 on time-out (the last snapshot) or when no such window exists, 3 on bad arguments.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Control {
  HWND handle;
  int id;
  std::wstring className;
  std::wstring text;
  bool visible;
  RECT rect;
  long position;  // progress bars: PBM_GETPOS, -1 when the owner did not answer
};

struct TopWindow {
  HWND handle;
  DWORD processId;
  std::wstring className;
  std::wstring title;
  bool visible;
  RECT rect;
  long priorityClass;  // 0 when it cannot be read
  unsigned long style;
  std::vector<Control> controls;
};

// The window's text as UTF-16, exactly as the tool's wide calls stored it (an ANSI call would
// have stored it through the system's code page). GetWindowTextW does not read the controls of
// another process; this reads them without sending the busy tool a message.
std::wstring TextOf(HWND window) {
  wchar_t buffer[1024];
  const int length = InternalGetWindowText(window, buffer, 1024);
  return std::wstring(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[256];
  const int length = GetClassNameW(window, buffer, 256);
  return std::wstring(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

BOOL CALLBACK CollectChild(HWND child, LPARAM parameter) {
  auto* top = reinterpret_cast<TopWindow*>(parameter);
  Control control{};
  control.handle = child;
  control.id = GetDlgCtrlID(child);
  control.className = ClassOf(child);
  control.text = TextOf(child);
  control.visible = IsWindowVisible(child) != FALSE;
  GetWindowRect(child, &control.rect);
  control.position = -1;
  if (_wcsicmp(control.className.c_str(), L"msctls_progress32") == 0) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(child, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 200, &result) != 0) {
      control.position = static_cast<long>(result);
    }
  }
  top->controls.push_back(control);
  return TRUE;
}

BOOL CALLBACK CollectTop(HWND window, LPARAM parameter) {
  auto* windows = reinterpret_cast<std::vector<TopWindow>*>(parameter);
  TopWindow top{};
  top.handle = window;
  GetWindowThreadProcessId(window, &top.processId);
  if (top.processId == GetCurrentProcessId()) return TRUE;
  top.className = ClassOf(window);
  top.title = TextOf(window);
  top.visible = IsWindowVisible(window) != FALSE;
  GetWindowRect(window, &top.rect);
  top.style = static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE));
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, top.processId);
  if (process != nullptr) {
    top.priorityClass = static_cast<long>(GetPriorityClass(process));
    CloseHandle(process);
  }
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&top));
  windows->push_back(top);
  return TRUE;
}

std::vector<TopWindow> Snapshot() {
  std::vector<TopWindow> windows;
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (char c : Utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json(const RECT& r) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
  return buffer;
}

// Seconds since 1970 with sub-millisecond resolution, comparable with the harness's clock.
double UnixNow() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

void Print(const std::vector<TopWindow>& windows, bool met, double seenAt) {
  std::printf("{\"met\": %s, \"time\": %.6f, \"windows\": [\n", met ? "true" : "false", seenAt);
  for (size_t i = 0; i < windows.size(); ++i) {
    const TopWindow& w = windows[i];
    std::printf(
        " {\"hwnd\": %llu, \"pid\": %lu, \"class\": %s, \"title\": %s, \"visible\": %s, "
        "\"rect\": %s, \"priority\": %ld, \"style\": %lu, \"controls\": [",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w.handle)),
        static_cast<unsigned long>(w.processId), Json(w.className).c_str(), Json(w.title).c_str(),
        w.visible ? "true" : "false", Json(w.rect).c_str(), w.priorityClass, w.style);
    for (size_t j = 0; j < w.controls.size(); ++j) {
      const Control& c = w.controls[j];
      std::printf(
          "%s\n   {\"id\": %d, \"class\": %s, \"text\": %s, \"visible\": %s, \"rect\": %s, "
          "\"position\": %ld}",
          j == 0 ? "" : ",", c.id, Json(c.className).c_str(), Json(c.text).c_str(),
          c.visible ? "true" : "false", Json(c.rect).c_str(), c.position);
    }
    std::printf("]}%s\n", i + 1 == windows.size() ? "" : ",");
  }
  std::printf("]}\n");
  std::fflush(stdout);
}

bool Holds(const std::vector<TopWindow>& windows, const std::wstring& condition) {
  const size_t equals = condition.find(L'=');
  if (equals == std::wstring::npos) return false;
  const std::wstring key = condition.substr(0, equals);
  const std::wstring value = condition.substr(equals + 1);
  if (key == L"noclass") {
    for (const TopWindow& w : windows) {
      if (w.className == value) return false;
    }
    return true;
  }
  for (const TopWindow& w : windows) {
    if (key == L"class" && w.className == value) return true;
    if (!w.visible) continue;
    if (key == L"title" && w.title == value) return true;
    for (const Control& c : w.controls) {
      if (key == L"control" && c.id == _wtoi(value.c_str())) return true;
      if (key == L"pos") {
        const size_t colon = value.find(L':');
        if (colon != std::wstring::npos && c.id == _wtoi(value.substr(0, colon).c_str()) &&
            c.position >= _wtol(value.substr(colon + 1).c_str())) {
          return true;
        }
      }
      if (key == L"text") {
        const size_t colon = value.find(L':');
        if (colon != std::wstring::npos && c.id == _wtoi(value.substr(0, colon).c_str()) &&
            c.text == value.substr(colon + 1)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"snapshot") {
    Print(Snapshot(), true, UnixNow());
    return 0;
  }
  if (argc >= 4 && std::wstring(argv[1]) == L"wait") {
    std::fprintf(stderr, "ready\n");
    std::fflush(stderr);
    const DWORD timeout = static_cast<DWORD>(_wtoi(argv[2]));
    const DWORD start = GetTickCount();
    for (;;) {
      const double seenAt = UnixNow();
      const std::vector<TopWindow> windows = Snapshot();
      bool met = true;
      for (int i = 3; i < argc && met; ++i) met = Holds(windows, argv[i]);
      if (met || GetTickCount() - start >= timeout) {
        Print(windows, met, seenAt);
        return met ? 0 : 2;
      }
      Sleep(20);
    }
  }
  if (argc == 5 && std::wstring(argv[1]) == L"post") {
    HWND window = FindWindowW(argv[2], nullptr);
    if (window == nullptr) return 2;
    const UINT message = static_cast<UINT>(wcstoul(argv[3], nullptr, 0));
    const WPARAM parameter = static_cast<WPARAM>(wcstoul(argv[4], nullptr, 0));
    return PostMessageW(window, message, parameter, 0) != FALSE ? 0 : 2;
  }
  std::fprintf(stderr,
               "usage: probe snapshot | probe wait TIMEOUT_MS CONDITION... | "
               "probe post CLASS MESSAGE WPARAM\n");
  return 3;
}
