/*
 * Holds the fixed markup of the configuration site: the start page's frameset in pieces, the title
 * banner, the page for unknown paths and a form answer text. It also maps each content kind to its
 * MIME type name. The frameset goes out as kFramesetHead, then one of the two main frame lines,
 * then kFramesetTail. BuildTitlePage works on kTitlePage, adding warnings inside it.
 */
#include "CfgPages.h"

// Indexes the table by the enum's value, so kind must be one of the six enumerators, whose values
// 0 to 5 follow the table's order.
const char* ContentTypeName(ContentKind kind) {
    static const char* const kTypes[] = {"text/html", "text/javascript", "text/css",
                                         "image/gif", "image/jpeg",      "image/png"};
    return kTypes[kind];
}

// The head stops inside the inner frameset; the main frame line appended to it completes that
// frameset, and the tail closes both. In the script, index [1] picks the inner frameset, the one
// holding the 260-pixel menu column.
const char* const kFramesetHead =
    "<html lang=\"en\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>ZYMHTTP Configuration</title>\r\n"
    // On a phone the fixed-width menu would leave the pages a sliver; it gets a share instead.
    "<script type=\"text/javascript\">\r\n"
    "window.addEventListener('DOMContentLoaded', function () {\r\n"
    "  if (window.innerWidth < 600) { document.getElementsByTagName('frameset')[1].cols = '35%,*'; }\r\n"
    "});\r\n"
    "</script>\r\n"
    "</head>\r\n"
    "<frameset rows=\"60,*\" frameborder=\"0\" border=\"0\" framespacing=\"0\">\r\n"
    "<frame name=\"title\" title=\"ZymHTTP Configurations\" src=\"title.htm\" scrolling=\"no\" noresize>\r\n"
    "<frameset cols=\"260,*\" frameborder=\"1\" border=\"2\" framespacing=\"2\" bordercolor=\"#666666\">\r\n"
    "<frame name=\"contents\" title=\"Configuration Menu\" src=\"cfgitem.htm\" scrolling=\"auto\" noresize "
    "target=\"main\">\r\n";

// Both main frame lines name the frame "main", the target of the menu frame's links; they differ
// only in the first page shown there.
const char* const kMainFrameControllers =
    "<frame name=\"main\" title=\"Configuration Page\" src=\"ctrllist.htm\" target=\"_self\">\r\n";
const char* const kMainFrameGeneral =
    "<frame name=\"main\" title=\"Configuration Page\" src=\"gencfg.htm\" target=\"_self\">\r\n";

const char* const kFramesetTail =
    "</frameset>\r\n"
    "</frameset>\r\n"
    "<noframes>\r\n"
    "<body>\r\n"
    "<p>Sorry, your browser do not support frame</p>\r\n"
    "</body>\r\n"
    "</noframes>\r\n"
    "</html>\r\n";

// BuildTitlePage inserts its warnings before this page's "</body>", so the page must keep that
// tag.
const char* const kTitlePage =
    "<html lang=\"en\">\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>ZymHTTP Configurations</title>\r\n"
    "</head>\r\n"
    "<body style=\"background: #F0F0F0 url(zym-4400.jpg) no-repeat; margin: 0\">\r\n"
    "<table width=\"1280\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
    "<tr>\r\n"
    "<td width=\"260\" height=\"55\">&nbsp;</td>\r\n"
    "<td height=\"55\" valign=\"bottom\" style=\"font: italic bold 28px Verdana; color: #2F6B94\">"
    "ZymHTTP Configurations</td>\r\n"
    "</tr>\r\n"
    "</table>\r\n"
    "</body>\r\n"
    "</html>\r\n";

const char* const kNotConfirmedText = "You Did Not Confirm The Operation, Action Aborted";

// Any path the site does not have: says so and leads back to the start page, out of
// whatever frame it was opened in.
const char* const kNotFoundPage =
    "<!DOCTYPE html>\r\n"
    "<html lang=\"en\">\r\n"
    "<head>\r\n"
    "<meta charset=\"utf-8\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>Page Not Found</title>\r\n"
    "</head>\r\n"
    "<body style=\"background-color: #b1d7ea; color: #000000; font-family: Verdana, Geneva, Arial, "
    "Helvetica, "
    "sans-serif; font-size: 13px; margin: 12px\">\r\n"
    "<h1 style=\"font-size: 18px\">Page Not Found</h1>\r\n"
    "<p>The page you asked for is not on this site.</p>\r\n"
    "<p><a href=\"/\" target=\"_top\" style=\"color: #1F3F66\">Go to the start page</a></p>\r\n"
    "</body>\r\n"
    "</html>\r\n";
