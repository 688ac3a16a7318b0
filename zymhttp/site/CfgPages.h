// Fixed pages of the configuration site and the content types it serves.
#pragma once

#include <string>
#include <vector>

enum ContentKind { kHtml = 0, kJavascript = 1, kCss = 2, kGif = 3, kJpeg = 4, kPng = 5 };

const char* ContentTypeName(ContentKind kind);

// The frameset served for "/": head, one main frame line, tail.
extern const char* const kFramesetHead;
extern const char* const kFramesetTail;
extern const char* const kMainFrameControllers;
extern const char* const kMainFrameGeneral;

extern const char* const kTitlePage;

// The body of every 404 answer.
extern const char* const kNotFoundPage;

// The page that answers every form post, around one message text; notes follow it, each
// in a paragraph of its own.
std::string FormatMessagePage(const std::string& message, const std::vector<std::string>& notes = {});

// Texts of the form answers.
extern const char* const kNotConfirmedText;
