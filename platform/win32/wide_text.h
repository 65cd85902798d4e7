#pragma once
// The portable code speaks UTF-8; the wide window and file functions UTF-16.
#include <string>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
