/*
 * Maps the status codes this system's own answers use to their reason phrases with one switch; any
 * other code, 403 for example, gets the generic "Error".
 */
#include "HttpStatusText.h"

const char* HttpReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "Error";
    }
}
