// Whether a request that changes state comes from the site's own pages. Browsers name the
// page a request comes from in Origin (every POST in current browsers) or, failing that, in
// Referer; a page of another site cannot forge either. Scripts and older tools send
// neither, and they keep working while the site has no login.
#pragma once

#include <string>

struct RequestOrigin {
    std::string host;     // the Host header; empty when absent
    std::string origin;   // the Origin header; empty when absent
    std::string referer;  // the Referer header; empty when absent
};

enum class OriginVerdict {
    kSameOrigin,  // Origin (or, without it, Referer) names this site's scheme and Host
    kUnnamed,     // neither header: the request does not say where it comes from
    kForeign,     // another site, another scheme, "null", or no Host to compare with
};

OriginVerdict JudgeOrigin(const RequestOrigin& request, bool siteUsesTls);

// Same origin always passes, a foreign one never; an unnamed one only while login is off.
bool MayChangeState(OriginVerdict verdict, bool loginOn);
