#include "CfgPages.h"

const char* ContentTypeName(ContentKind kind) {
    static const char* const kTypes[] = {"text/html", "text/javascript", "text/css",
                                         "image/gif", "image/jpeg",      "image/png"};
    return kTypes[kind];
}

const char* const kFramesetHead =
    "<html>\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<title>ZYMHTTP Configuration</title>\r\n"
    "</head>\r\n"
    "<frameset rows=\"60,*\" frameborder=\"0\" border=\"0\" framespacing=\"0\">\r\n"
    "<frame name=\"title\" src=\"title.htm\" scrolling=\"no\" noresize>\r\n"
    "<frameset cols=\"260,*\" frameborder=\"1\" border=\"2\" framespacing=\"2\" bordercolor=\"#666666\">\r\n"
    "<frame name=\"contents\" src=\"cfgitem.htm\" scrolling=\"auto\" noresize target=\"main\">\r\n";

const char* const kMainFrameControllers = "<frame name=\"main\" src=\"ctrllist.htm\" target=\"_self\">\r\n";
const char* const kMainFrameGeneral = "<frame name=\"main\" src=\"gencfg.htm\" target=\"_self\">\r\n";

const char* const kFramesetTail =
    "</frameset>\r\n"
    "</frameset>\r\n"
    "<noframes>\r\n"
    "<body>\r\n"
    "<p>Sorry, your browser do not support frame</p>\r\n"
    "</body>\r\n"
    "</noframes>\r\n"
    "</html>\r\n";

const char* const kTitlePage =
    "<html>\r\n"
    "<head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n"
    "<title>NoTitle</title>\r\n"
    "</head>\r\n"
    "<body style=\"background: #F0F0F0 url(zym-4400.jpg) no-repeat; margin: 0\">\r\n"
    "<table width=\"1280\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
    "<tr>\r\n"
    "<td width=\"260\" height=\"55\">&nbsp;</td>\r\n"
    "<td height=\"55\" valign=\"bottom\" style=\"font: italic bold 28px Verdana; color: #5C9AC2\">"
    "ZymHTTP Configurations</td>\r\n"
    "</tr>\r\n"
    "</table>\r\n"
    "</body>\r\n"
    "</html>\r\n";

const char* const kNotConfirmedText = "You Did Not Confirm The Operation, Action Aborted";
