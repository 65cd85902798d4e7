#pragma once
// Outside input (an option, a file's content, a path) as a message may repeat
// it on a terminal: nothing in it can move the cursor, change colours or
// retitle the window.
#include <string>
#include <string_view>

// text with each control byte (C0, DEL, and C1 as UTF-8 encodes it) and each
// byte that is no part of valid UTF-8 written as \xHH; the rest unchanged.
std::string PrintableText(std::string_view text);
