#include "internal/windows_path.h"

#include <cwctype>

#include <windows.h>

#include "internal/machine.h"

namespace win32 {
namespace {

constexpr size_t kPrefixLength = 4;         // "\\?\"
constexpr size_t kMaxLiteralPath = 32767;   // what an NT path name holds

bool Fail(DWORD* error, DWORD code) {
  if (error) *error = code;
  return false;
}

bool IsDriveLetter(wchar_t c) { return c < 128 && iswalpha(static_cast<wint_t>(c)); }

// "\\?\X:\a\b": every name as given; a "." or ".." is no step here and an
// empty name (a doubled backslash) no name, only a last backslash may end it.
bool ReadLiteral(const std::wstring& path, WindowsPath* out, DWORD* error) {
  if (path.size() > kMaxLiteralPath) return Fail(error, ERROR_FILENAME_EXCED_RANGE);
  const std::wstring rest = path.substr(kPrefixLength);
  if (rest.size() >= 4 && EqualsNoCase(rest.substr(0, 4), L"UNC\\")) return Fail(error, ERROR_BAD_NETPATH);
  if (rest.size() < 3 || !IsDriveLetter(rest[0]) || rest[1] != L':' || rest[2] != L'\\')
    return Fail(error, ERROR_INVALID_NAME);
  out->drive = rest[0];
  out->literal = true;
  out->length = rest.size();
  out->trailingSeparator = rest.size() > 3 && rest.back() == L'\\';
  for (size_t start = 3; start < rest.size();) {
    size_t end = rest.find(L'\\', start);
    if (end == std::wstring::npos) end = rest.size();
    std::wstring name = rest.substr(start, end - start);
    if (name.empty() || name == L"." || name == L"..") return Fail(error, ERROR_INVALID_NAME);
    out->components.push_back(std::move(name));
    start = end + 1;
  }
  return true;
}

// Windows trims a name of a plain path: the last one, with no separator
// after it, loses all its trailing periods and blanks; one followed by a
// separator loses one trailing period, unless it is periods only ("..." is
// a name).
void TrimName(std::wstring* name, bool last) {
  if (last) {
    while (!name->empty() && (name->back() == L'.' || name->back() == L' ')) name->pop_back();
  } else if (name->back() == L'.' && name->find_first_not_of(L'.') != std::wstring::npos) {
    name->pop_back();
  }
}

}  // namespace

bool IsLiteralPath(const std::wstring& path) { return path.compare(0, kPrefixLength, L"\\\\?\\") == 0; }

bool ReadWindowsPath(const std::wstring& path, WindowsPath* out, DWORD* error) {
  *out = WindowsPath();
  if (IsLiteralPath(path)) return ReadLiteral(path, out, error);
  std::wstring p = path;
  for (auto& ch : p)
    if (ch == L'/') ch = L'\\';
  if (IsLiteralPath(p)) p = p.substr(kPrefixLength);  // "//?/" is an ordinary path
  if (p.empty()) return Fail(error, ERROR_PATH_NOT_FOUND);
  if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') return Fail(error, ERROR_BAD_NETPATH);
  if (p.size() < 2 || p[1] != L':') {
    std::wstring cwd = ToWindowsPath(HostCurrentDirectory());
    if (p[0] == L'\\') {
      p = cwd.substr(0, 2) + p;  // root of the current drive
    } else {
      if (cwd.back() != L'\\') cwd += L'\\';
      p = cwd + p;
    }
  }
  if (!IsDriveLetter(p[0])) return Fail(error, ERROR_INVALID_NAME);
  out->drive = p[0];
  // "C:foo" is relative to that drive's root, as there is one current
  // directory per process here.
  const std::wstring rest = p.substr(2);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(L'\\', start);
    const bool last = end == std::wstring::npos;
    if (last) end = rest.size();
    std::wstring name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (!out->components.empty()) out->components.pop_back();
      continue;
    }
    TrimName(&name, last);
    if (!name.empty()) out->components.push_back(std::move(name));
  }
  out->trailingSeparator = !out->components.empty() && !rest.empty() && rest.back() == L'\\';
  out->length = out->components.empty() ? 3 : 2 + (out->trailingSeparator ? 1 : 0);
  for (const auto& name : out->components) out->length += 1 + name.size();
  return true;
}

}  // namespace win32
