// Text placed into HTML pages.
#pragma once

#include <string>
#include <string_view>

// Escapes &, <, >, " and ' so a value can stand in element text and in quoted
// attributes without changing the page's structure.
std::string HtmlEscape(std::string_view text);
