#pragma once
// The portable code speaks UTF-8; the wide window and file functions UTF-16.
#include <string>
#include <vector>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// A wide main's arguments after the program's own name, as UTF-8: the
// 8-bit ones would hold only what the ANSI code page can spell.
std::vector<std::string> ArgumentsAsUtf8(int count, const wchar_t* const* arguments);
