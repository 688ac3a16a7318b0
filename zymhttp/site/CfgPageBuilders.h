// Pages of the configuration site that carry current values: the tree menu, the
// controller list and the three settings forms. Every value placed into a page is
// escaped for where it lands (HTML text, attribute, or a script string).
#pragma once

#include <string>
#include <vector>

#include "CBaseHttpProxyServer.h"

// What a page is built from besides the configuration file.
struct SiteView {
    bool running = false;  // only a running server lists controllers
    std::vector<ControllerPtr> controllers;
    LocalAddressList addresses;  // "0.0.0.0", "127.0.0.1", then the adapters
    bool proxyTls = false;       // the proxy ports speak HTTPS
};

SiteView TakeSiteView(CBaseHttpProxyServer& server);

std::string BuildTreeMenuPage(const SiteView& view);
std::string BuildControllerListPage(const SiteView& view);
std::string BuildGeneralForm(const SiteView& view);
std::string BuildMailForm();
std::string BuildSnmpTrapForm();

// Confirmation forms, sent as written.
extern const char* const kRescanPage;
extern const char* const kSupportDataPage;

// The host that links to controller proxy ports name, from BindingIp and the address list.
std::string LinkHost(const LocalAddressList& addresses);

// Replaces each "%s" of the template with the next value in order and "%%" with "%".
// Values are inserted as given; callers escape them.
std::string FillTemplate(const std::string& pageTemplate, const std::vector<std::string>& values);
