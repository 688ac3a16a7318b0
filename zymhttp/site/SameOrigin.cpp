#include "SameOrigin.h"

#include <string_view>

#include "CStrUtil.h"

namespace {

// "host[:port]" with the scheme's default port left out, so "Host: a" and "http://a:80"
// name the same site (compared without regard to case).
std::string_view WithoutDefaultPort(std::string_view authority, std::string_view scheme) {
    std::string_view defaultPort = CStrUtil::EqualsNoCase(scheme, "https") ? ":443" : ":80";
    if (authority.ends_with(defaultPort)) {
        authority.remove_suffix(defaultPort.size());
    }
    return authority;
}

// Scheme and authority of an absolute URL ("https://h:1/x?y" -> "https", "h:1"); false for
// anything that is not one (including "null").
bool SplitUrl(std::string_view url, std::string_view& scheme, std::string_view& authority) {
    size_t separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return false;
    }
    scheme = url.substr(0, separator);
    std::string_view rest = url.substr(separator + 3);
    size_t end = rest.find_first_of("/?#");
    rest = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    // Credentials in the URL are no part of the origin.
    size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    if (rest.empty()) {
        return false;
    }
    authority = rest;
    return true;
}

bool NamesThisSite(std::string_view url, std::string_view host, bool siteUsesTls) {
    std::string_view scheme;
    std::string_view authority;
    if (host.empty() || !SplitUrl(url, scheme, authority)) {
        return false;
    }
    return CStrUtil::EqualsNoCase(scheme, siteUsesTls ? "https" : "http") &&
           CStrUtil::EqualsNoCase(WithoutDefaultPort(authority, scheme), WithoutDefaultPort(host, scheme));
}

}  // namespace

OriginVerdict JudgeOrigin(const RequestOrigin& request, bool siteUsesTls) {
    // Origin speaks for the request when present, even where Referer says otherwise.
    const std::string& named = !request.origin.empty() ? request.origin : request.referer;
    if (named.empty()) {
        return OriginVerdict::kUnnamed;
    }
    return NamesThisSite(named, request.host, siteUsesTls) ? OriginVerdict::kSameOrigin
                                                           : OriginVerdict::kForeign;
}

bool MayChangeState(OriginVerdict verdict, bool loginOn) {
    switch (verdict) {
        case OriginVerdict::kSameOrigin:
            return true;
        case OriginVerdict::kUnnamed:
            return !loginOn;
        case OriginVerdict::kForeign:
            return false;
    }
    return false;
}
